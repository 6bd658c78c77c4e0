# Fails unless the list `exported` holds exactly the names in the file EXPECTED
# (order and repeats aside); `what` says whose names they are in the message.
function(compare_exports exported what)
  list(REMOVE_DUPLICATES exported)
  list(SORT exported)
  file(STRINGS "${EXPECTED}" expected)
  list(REMOVE_DUPLICATES expected)
  list(SORT expected)
  if(NOT exported STREQUAL expected)
    string(REPLACE ";" "\n  " got "${exported}")
    message(FATAL_ERROR "${what} differ from ${EXPECTED}; they are:\n  ${got}")
  endif()
endfunction()

# The names of a PE file's tables as `objdump -p` prints them, demangled
# with c++filt (as nm -C shows ELF names), into `result`; `mangled` is the
# list read from the table, WORK a folder for the file c++filt reads.
function(demangle_names mangled file result)
  list(JOIN mangled "\n" mangled_text)
  file(MAKE_DIRECTORY "${WORK}")
  file(WRITE "${WORK}/${file}" "${mangled_text}\n")
  execute_process(COMMAND "${CXXFILT}" INPUT_FILE "${WORK}/${file}"
                  OUTPUT_VARIABLE demangled RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CXXFILT} failed")
  endif()
  string(STRIP "${demangled}" demangled)
  string(REPLACE "\n" ";" names "${demangled}")
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

# The lines `objdump -p` prints of the library, into `result`.
function(objdump_lines result)
  execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(${result} "${lines}" PARENT_SCOPE)
endfunction()
