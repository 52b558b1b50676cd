# kalvo_embed(<target> <file> <namespace> <symbol>): compiles <file> into
# <target> as the byte array <namespace>::<symbol> with its size
# <namespace>::<symbol>Size. The array is rebuilt when the file changes.
function(kalvo_embed target file ns symbol)
    set(_out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${ns}_${symbol}.cpp)
    add_custom_command(OUTPUT ${_out}
        COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${_out} -DNS=${ns} -DSYMBOL=${symbol}
                -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
        DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
        COMMENT "Embedding ${file}"
        VERBATIM)
    target_sources(${target} PRIVATE ${_out})
endfunction()
