# Writes the corval manual page from the tool's own help texts: the overview
# from `corval --help`, then each command's `--help`, the commands as the
# tool lists them.
#   cmake -DCORVAL=<tool> -DHELP2MAN=<help2man> -DSECTIONS=<corval.h2m>
#         -DWORK=<folder> -DOUTPUT=<corval.1> -P GenerateManPage.cmake
foreach(variable CORVAL HELP2MAN SECTIONS WORK OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "GenerateManPage.cmake needs -D${variable}=...")
  endif()
endforeach()

function(tool_help output)
  execute_process(COMMAND "${CORVAL}" ${ARGN} --help
    OUTPUT_VARIABLE text RESULT_VARIABLE status WORKING_DIRECTORY "${WORK}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "corval ${ARGN} --help failed: ${status}")
  endif()
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

# Text set as it is, in roff: backslashes escaped, no line read as a request.
function(verbatim output text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${output} ".nf\n${text}\n.fi\n" PARENT_SCOPE)
endfunction()

tool_help(overview)
string(REGEX REPLACE ".*\nSubcommands:\n" "" listing "${overview}")
string(REGEX MATCHALL "(^|\n)  [a-z]+ " commands "${listing}")

file(READ "${SECTIONS}" include)
string(APPEND include "\n[COMMANDS]\n")
foreach(command IN LISTS commands)
  string(STRIP "${command}" command)
  tool_help(help ${command})
  verbatim(text "${help}")
  string(APPEND include ".SS ${command}\n${text}")
endforeach()
file(WRITE "${WORK}/corval.h2m" "${include}")

execute_process(COMMAND "${HELP2MAN}" --no-info --no-discard-stderr
    --name "sharded parallel image containers"
    --include "${WORK}/corval.h2m" --output "${OUTPUT}" "${CORVAL}"
  RESULT_VARIABLE status WORKING_DIRECTORY "${WORK}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed: ${status}")
endif()
