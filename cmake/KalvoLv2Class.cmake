# Adds an LV2 plug-in class to the type of the plug-in's subject in a generated
# dsp.ttl: "a lv2:Plugin ;" becomes "a lv2:<class> , lv2:Plugin ;".
# cmake -DTTL_FILE=<bundle>/dsp.ttl -DLV2_URI=<plug-in URI> -DLV2_CLASS=<class> -P KalvoLv2Class.cmake
foreach(var TTL_FILE LV2_URI LV2_CLASS)
    if(NOT ${var})
        message(FATAL_ERROR "KalvoLv2Class: ${var} is not set")
    endif()
endforeach()

file(READ "${TTL_FILE}" ttl)

# The plug-in's own description: its subject line, an optional UI line, then its type.
set(subject "<${LV2_URI}>\n")
string(FIND "${ttl}" "${subject}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "KalvoLv2Class: no description of <${LV2_URI}> in ${TTL_FILE}")
endif()
string(SUBSTRING "${ttl}" 0 ${at} before)
string(SUBSTRING "${ttl}" ${at} -1 rest)

set(plain_type "\ta lv2:Plugin ;\n")
set(class_type "\ta lv2:${LV2_CLASS} , lv2:Plugin ;\n")
string(FIND "${rest}" "${class_type}" done)
string(FIND "${rest}" "${plain_type}" type_at)
string(FIND "${rest}" "\n\n" block_end)
if(NOT done EQUAL -1)
    return() # already classed
endif()
if(type_at EQUAL -1 OR (NOT block_end EQUAL -1 AND type_at GREATER block_end))
    message(FATAL_ERROR "KalvoLv2Class: the description of <${LV2_URI}> in ${TTL_FILE} has no plain \"a lv2:Plugin\" type")
endif()

string(LENGTH "${plain_type}" plain_length)
string(SUBSTRING "${rest}" 0 ${type_at} head)
math(EXPR tail_at "${type_at} + ${plain_length}")
string(SUBSTRING "${rest}" ${tail_at} -1 tail)
file(WRITE "${TTL_FILE}" "${before}${head}${class_type}${tail}")
