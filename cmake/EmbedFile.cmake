# Writes a C++ source holding one file as a byte array:
#   cmake -DIN=<file> -DOUT=<source> -DNS=<namespace> -DSYMBOL=<name> -P EmbedFile.cmake
# gives <NS>::<SYMBOL> (const unsigned char[]) and <NS>::<SYMBOL>Size (std::size_t).
file(READ "${IN}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
# Twenty bytes to a line.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){20})" "\\1\n    " _bytes "${_bytes}")
file(WRITE "${OUT}.tmp"
"// Generated from ${IN}; do not edit.\n#include <cstddef>\n\nnamespace ${NS}\n{\nextern const unsigned char ${SYMBOL}[];\nextern const std::size_t ${SYMBOL}Size;\n\nconst unsigned char ${SYMBOL}[] = {\n    ${_bytes}\n};\nconst std::size_t ${SYMBOL}Size = ${_size};\n} // namespace ${NS}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
