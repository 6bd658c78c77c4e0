# The shared library asks the logging library for exactly what it imports:
# the names of Journal that `nm -D --undefined-only` lists must match the
# EXPECTED list.
#   cmake -DLIBRARY=libCorvalCodecs.so -DEXPECTED=list.txt -P this
include("${CMAKE_CURRENT_LIST_DIR}/compare_exports.cmake")
execute_process(COMMAND nm -D --undefined-only -C "${LIBRARY}" OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(imported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ +[A-Za-z] (.*Journal.*)$")
    list(APPEND imported "${CMAKE_MATCH_1}")
  endif()
endforeach()
get_filename_component(name "${LIBRARY}" NAME)
compare_exports("${imported}" "the names of Journal that ${name} imports")
