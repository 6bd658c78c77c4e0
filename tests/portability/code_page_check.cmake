# corval.exe under the two code pages Windows may give it (run by ctest):
#   - with its manifest, UTF-8: a Cyrillic file name reaches the library;
#   - without the manifest (as where Windows does not honour it), the system's
#     ANSI code page: a name that code page holds (accents in the Western
#     one) still works, and one it cannot hold is refused with a message
#     instead of reaching another file or none.
# Arguments: -DTOOL= -DRUN= (the Wine runner) -DOBJCOPY= -DIMAGE= -DWORK=
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(ansi_tool "${WORK}/corval-ansi.exe")
execute_process(COMMAND "${OBJCOPY}" --remove-section=.rsrc "${TOOL}" "${ansi_tool}"
                RESULT_VARIABLE stripped)
if(NOT stripped EQUAL 0)
  message(FATAL_ERROR "objcopy could not remove the manifest from ${TOOL}")
endif()
file(COPY_FILE "${IMAGE}" "${WORK}/фото.png")
file(COPY_FILE "${IMAGE}" "${WORK}/café.png")

function(run_tool tool input output)
  # Wine reads the names of the build machine in its locale's encoding: UTF-8,
  # as CMake writes them, whatever locale the test runs in.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C.UTF-8 "${RUN}" "${tool}" encode "${input}" "${output}"
                  WORKING_DIRECTORY "${WORK}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status "${status}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
  message(STATUS "${input} -> ${output}: status ${status}\n${out}${err}")
endfunction()

run_tool("${TOOL}" "фото.png" "фото.qrvl")
if(NOT status EQUAL 0 OR NOT EXISTS "${WORK}/фото.qrvl")
  message(FATAL_ERROR "with its manifest, corval.exe did not encode a Cyrillic name")
endif()

run_tool("${ansi_tool}" "café.png" "café.qrvl")
if(NOT status EQUAL 0 OR NOT EXISTS "${WORK}/café.qrvl")
  message(FATAL_ERROR "under the ANSI code page, a name it holds was not encoded")
endif()

run_tool("${ansi_tool}" "фото.png" "фото-ansi.qrvl")
if(NOT status EQUAL 1 OR NOT err MATCHES "code page" OR EXISTS "${WORK}/фото-ansi.qrvl")
  message(FATAL_ERROR "under the ANSI code page, a name it cannot hold was not refused with a message")
endif()
