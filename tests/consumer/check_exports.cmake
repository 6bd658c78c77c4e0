# The shared library exports exactly the public API: the strong symbols that
# `nm -D --defined-only` lists must match expected_exports.txt (weak ones are
# the standard library's own template instances).
include("${CMAKE_CURRENT_LIST_DIR}/compare_exports.cmake")
execute_process(COMMAND nm -D --defined-only -C "${LIBRARY}" OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ T (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
get_filename_component(name "${LIBRARY}" NAME)
compare_exports("${exported}" "the exports of ${name}")
