# What a Windows build needs beyond the portable CMake: the static library the
# tests link must not ask for DLL imports, and programs run on the build machine
# (ctest, test discovery) go through Wine with every DLL they need on its PATH.
if(NOT WIN32)
  return()
endif()

# Included before the targets are made, so that they all get the emulator
# below; what needs the targets runs at the end of the top folder.
function(corval_windows_after_targets)
  # The tests' own objects see the headers undecorated; the library's objects
  # inside corval_internal were built with the export decoration, which only
  # adds the symbols to the test program's exports.
  if(TARGET corval_internal)
    target_compile_definitions(corval_internal INTERFACE CORVAL_STATIC)
  endif()
  # Windows applications load CorvalCodecs.dll and Journal.dll, whatever the
  # toolchain's habit ("lib" before the name for MinGW).
  set_target_properties(CorvalCodecs Journal PROPERTIES PREFIX "")
  foreach(dll IN ITEMS CorvalCodecs Journal)
    corval_add_msvc_import_library(${dll})
  endforeach()
endfunction()

# Beside MinGW's lib<name>.dll.a: the linker's list of the DLL's exports
# (<name>.def) and the import library that MSVC's link.exe and lld-link take
# (<name>.lib), made from that list by LLVM's dlltool.
find_program(CORVAL_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14
             DOC "LLVM's dlltool, which makes the .lib import libraries for MSVC-style linkers")
function(corval_add_msvc_import_library target)
  if(NOT CORVAL_DLLTOOL)
    message(STATUS "llvm-dlltool not found: no ${target}.lib for MSVC-style linkers")
    return()
  endif()
  get_target_property(dir ${target} BINARY_DIR)
  set(def "${dir}/${target}.def")
  set(lib "${dir}/${target}.lib")
  target_link_options(${target} PRIVATE "LINKER:--output-def,${def}")
  add_custom_command(OUTPUT "${lib}"
    COMMAND "${CORVAL_DLLTOOL}" -m i386:x86-64 -d "${def}" -D "$<TARGET_FILE_NAME:${target}>" -l "${lib}"
    DEPENDS ${target} COMMENT "Making ${target}.lib for MSVC-style linkers" VERBATIM)
  add_custom_target(${target}_msvc_import_library ALL DEPENDS "${lib}")
  if(CORVAL_INSTALL)
    install(FILES "${def}" "${lib}" DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL corval_windows_after_targets)

if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()
set(corval_wine "${CMAKE_CROSSCOMPILING_EMULATOR}")

# Paths of the build machine that are compiled into Windows programs (test
# data, the tool under test) are reached through Wine's drive Z:, since a
# rooted path without a drive means the current drive, which may be C:.
set(CORVAL_BUILD_MACHINE_DRIVE "Z:")

# The folders Wine looks for DLLs in: ours, the dependencies' bin folders and
# the cross compiler's runtime (libstdc++, libgcc, libgomp, winpthread).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE corval_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(corval_gcc_runtime_dir "${corval_libgcc}" DIRECTORY)
set(corval_dll_dirs
  "$<TARGET_FILE_DIR:CorvalCodecs>" "$<TARGET_FILE_DIR:Journal>")
foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND corval_dll_dirs "${prefix}/bin")
endforeach()
list(APPEND corval_dll_dirs "${corval_gcc_runtime_dir}" "/usr/${CORVAL_MINGW_TRIPLET}/lib")
# Wine reads Windows paths; its drive Z: is the build machine's root.
list(TRANSFORM corval_dll_dirs PREPEND "Z:")
list(JOIN corval_dll_dirs ";" corval_winepath)

# A prefix of the build's own, made once here so that parallel test discovery
# never races to create it; WINEPREFIX set outside wins.
if(DEFINED ENV{WINEPREFIX})
  set(CORVAL_WINEPREFIX "$ENV{WINEPREFIX}")
else()
  set(CORVAL_WINEPREFIX "${PROJECT_BINARY_DIR}/wineprefix")
endif()
# Seconds for one try at listing a test program's cases; the tests give the
# whole discovery time for three.
set(CORVAL_WINE_LISTING_TIMEOUT 60)
set(corval_wine_run "${PROJECT_BINARY_DIR}/wine-run")
file(GENERATE OUTPUT "${corval_wine_run}" CONTENT "#!/bin/sh
# Runs a Windows program of this build under Wine.
export WINEPREFIX=\"\${WINEPREFIX:-${CORVAL_WINEPREFIX}}\"
export WINEDEBUG=\"\${WINEDEBUG:--all}\"
export WINEPATH='${corval_winepath}'
# Listing a test program's cases (ctest's test discovery) changes nothing, so
# a start that a loaded Wine fails now and then (status 1, no output) or that
# never ends is tried again; only the listing that succeeded is printed.
case \" $* \" in
*' --gtest_list_tests '*)
  for try in 1 2 3; do
    if list=\"$(timeout ${CORVAL_WINE_LISTING_TIMEOUT} '${corval_wine}' \"$@\")\"; then
      printf '%s\\n' \"$list\"
      exit 0
    else
      status=$?
    fi
    echo \"wine-run: listing the cases of $1 failed (status $status), try $try of 3\" >&2
  done
  exit $status;;
esac
exec '${corval_wine}' \"$@\"
" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${corval_wine_run}")
if(NOT EXISTS "${CORVAL_WINEPREFIX}")
  message(STATUS "Creating the Wine prefix ${CORVAL_WINEPREFIX}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${CORVAL_WINEPREFIX} WINEDEBUG=-all
                          ${corval_wine} wineboot --init
                  RESULT_VARIABLE corval_wineboot OUTPUT_QUIET ERROR_QUIET)
  if(NOT corval_wineboot EQUAL 0)
    message(WARNING "wineboot --init failed (${corval_wineboot}); tests may not run")
  endif()
endif()
