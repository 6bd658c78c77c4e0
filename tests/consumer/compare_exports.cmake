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
