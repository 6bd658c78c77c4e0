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
