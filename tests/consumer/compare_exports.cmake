# Fails unless the list `exported` holds exactly the names in the file EXPECTED
# (order and repeats aside); `name` says which library in the message.
function(compare_exports exported name)
  list(REMOVE_DUPLICATES exported)
  list(SORT exported)
  file(STRINGS "${EXPECTED}" expected)
  list(REMOVE_DUPLICATES expected)
  list(SORT expected)
  if(NOT exported STREQUAL expected)
    string(REPLACE ";" "\n  " got "${exported}")
    message(FATAL_ERROR "exports of ${name} differ from ${EXPECTED}; it exports:\n  ${got}")
  endif()
endfunction()
