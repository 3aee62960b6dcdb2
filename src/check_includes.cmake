# Run before each of Tevarro's libraries is archived, with FILES its sources
# (separated by "|"):
# every include in quotes names a header by its path under src/
# ("joblist/job_list.h"). A bare name or a path with ".." is looked up beside
# the including file first, where it would slip past the include roots that
# keep the layers apart.
string(REPLACE "|" ";" FILES "${FILES}")
set(bad)
foreach(file IN LISTS FILES)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "include[ \t]*\"[A-Za-z0-9_]+/[^\"]*\"" OR line MATCHES "\\.\\.")
            string(APPEND bad "\n  ${file}: ${line}")
        endif()
    endforeach()
endforeach()
if(bad)
    message(FATAL_ERROR "Include Tevarro's headers by their path under src/, as \"folder/file.h\":${bad}")
endif()
