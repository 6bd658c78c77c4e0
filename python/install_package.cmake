# Run by `cmake --install`: puts the files of the corval package into the folder
# where the interpreter it was built for looks for packages below the prefix of
# this install, unless CORVAL_PYTHON_INSTALL_DIR named a folder.
if(corval_python_install_dir STREQUAL "")
  execute_process(
    COMMAND "${corval_python_executable}" "${corval_python_site_dir_script}" "${CMAKE_INSTALL_PREFIX}"
    OUTPUT_VARIABLE corval_python_install_dir
    OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
endif()
cmake_path(ABSOLUTE_PATH corval_python_install_dir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
           OUTPUT_VARIABLE corval_python_site)
file(INSTALL ${corval_python_package_files} DESTINATION "${corval_python_site}/corval")
