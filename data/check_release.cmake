# Fails unless the newest release the metainfo lists (the first) is VERSION,
# the project's version: software centres show it as the installed one.
file(READ ${METAINFO} text)
string(REGEX MATCH "<release version=\"([^\"]*)\"" found "${text}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(FATAL_ERROR "${METAINFO}: the newest release is \"${CMAKE_MATCH_1}\", "
        "the project's version is ${VERSION}: add a <release> for it")
endif()
