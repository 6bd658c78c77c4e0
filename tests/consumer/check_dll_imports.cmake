# A DLL asks another for exactly what it imports: the names that `objdump -p`
# lists under that DLL in the import tables, demangled with c++filt, must
# match the EXPECTED list.
#   cmake -DLIBRARY=x.dll -DFROM=Journal.dll -DEXPECTED=list.txt -DOBJDUMP=... -DCXXFILT=... -DWORK=dir -P this
include("${CMAKE_CURRENT_LIST_DIR}/compare_exports.cmake")
objdump_lines(lines)
set(in_table FALSE)
set(mangled "")
string(TOLOWER "${FROM}" wanted)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    if(dll STREQUAL wanted)
      set(in_table TRUE)
    else()
      set(in_table FALSE)
    endif()
  elseif(in_table AND line MATCHES "^[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+([^ \t]+)$")
    list(APPEND mangled "${CMAKE_MATCH_1}")
  endif()
endforeach()
get_filename_component(name "${LIBRARY}" NAME)
demangle_names("${mangled}" "${name}.imports" imported)
compare_exports("${imported}" "the names that ${name} imports from ${FROM}")
