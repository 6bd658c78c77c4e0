# Warnings every target of ours builds with; CI turns them into errors.
function(corval_set_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${CORVAL_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${CORVAL_WERROR}>:-Werror>)
  endif()
endfunction()

# Adds every sub-folder of the current source folder that has a CMakeLists.txt,
# so each area (tests, benchmarks, tools) owns its folder without editing ours.
function(corval_add_area_subdirectories)
  file(GLOB areas LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(area IN LISTS areas)
    if(IS_DIRECTORY "${area}" AND EXISTS "${area}/CMakeLists.txt")
      add_subdirectory("${area}")
    endif()
  endforeach()
endfunction()

# Installed binaries find the libraries installed with them wherever the prefix
# is: the search path is relative to the binary's own folder ($ORIGIN), the
# library folder itself for a library, the way from bin to lib for a program.
function(corval_set_install_rpath target)
  if(APPLE)
    set(origin "@loader_path")
  else()
    set(origin "$ORIGIN")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    file(RELATIVE_PATH to_libdir "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${origin}/${to_libdir}")
  else()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${origin}")
  endif()
endfunction()
