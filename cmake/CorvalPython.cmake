# The Python module `corval` is built when this is the top-level project and a
# Python 3 with pybind11 is found. Debian's interpreter is preferred when it is
# there, since Debian's numpy, OpenCV and Dask live in it; a sanitized or
# cross build leaves the module out (an uninstrumented interpreter cannot load it).
set(corval_python_default OFF)
if(PROJECT_IS_TOP_LEVEL AND NOT CORVAL_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python the module is built for")
  endif()
  find_package(Python3 3.9 QUIET COMPONENTS Interpreter Development.Module)
  find_package(pybind11 2.10 CONFIG QUIET)
  if(Python3_FOUND AND pybind11_FOUND)
    set(corval_python_default ON)
  endif()
endif()
option(CORVAL_BUILD_PYTHON "Build the Python module corval" ${corval_python_default})

if(CORVAL_BUILD_PYTHON)
  find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter Development.Module)
  find_package(pybind11 2.10 CONFIG REQUIRED)
endif()
