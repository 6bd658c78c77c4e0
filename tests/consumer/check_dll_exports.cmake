# A DLL exports exactly its public API: the names in the export table that
# `objdump -p` prints, demangled with c++filt, must match the EXPECTED list.
#   cmake -DLIBRARY=x.dll -DEXPECTED=list.txt -DOBJDUMP=... -DCXXFILT=... -DWORK=dir -P this
include("${CMAKE_CURRENT_LIST_DIR}/compare_exports.cmake")
objdump_lines(lines)
set(in_table FALSE)
set(mangled "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_table TRUE)
  elseif(in_table AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] ([^ ]+)$")
    list(APPEND mangled "${CMAKE_MATCH_1}")
  elseif(in_table)
    set(in_table FALSE)
  endif()
endforeach()
get_filename_component(name "${LIBRARY}" NAME)
demangle_names("${mangled}" "${name}.exports" exported)
compare_exports("${exported}" "the exports of ${name}")
