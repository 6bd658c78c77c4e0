# Builds tests/consumer/project against the library and runs its programs.
#   MODE=install:      cmake --install CORVAL_BUILD into a prefix of its own, run
#                      the installed tool there when TOOL is set, then find_package
#   MODE=subdirectory: add_subdirectory(CORVAL_SOURCE)
# Every program runs without LD_LIBRARY_PATH, as from a user's shell: binaries
# must find the libraries on their own.
# A cross build also passes TOOLCHAIN, where the target's dependencies are
# (OPENCV_DIR for MODE=install, PREFIX_PATH for MODE=subdirectory), EMULATOR,
# which runs the programs, and EXE_SUFFIX.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}")
  endif()
endfunction()

function(run_without_library_path)
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${EMULATOR} ${ARGN})
endfunction()

set(configure_args -S "${CMAKE_CURRENT_LIST_DIR}/project" -B "${WORK}/build"
                   -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release)
if(TOOLCHAIN)
  list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCORVAL_BUILD_TESTS=OFF
       -DCORVAL_BUILD_TOOLS=OFF -DCORVAL_BUILD_BENCHMARKS=OFF)
endif()
if(MODE STREQUAL "install")
  run(${CMAKE_COMMAND} --install "${CORVAL_BUILD}" --prefix "${WORK}/prefix")
  # The headers in the package's own folder, none loose in include/.
  file(GLOB loose "${WORK}/prefix/include/*.h")
  if(loose OR NOT EXISTS "${WORK}/prefix/include/CorvalCodecs/CorvalCodecs.h"
     OR NOT EXISTS "${WORK}/prefix/include/CorvalCodecs/Journal.h")
    message(FATAL_ERROR "headers not installed in include/CorvalCodecs/ alone: ${loose}")
  endif()
  if(TOOL)
    run_without_library_path("${WORK}/prefix/bin/corval${EXE_SUFFIX}" --help)
  endif()
  list(APPEND configure_args -DCMAKE_PREFIX_PATH=${WORK}/prefix)
  if(OPENCV_DIR)
    list(APPEND configure_args -DOpenCV_DIR=${OPENCV_DIR})
  endif()
elseif(PREFIX_PATH)
  list(APPEND configure_args -DCMAKE_PREFIX_PATH=${PREFIX_PATH})
endif()
if(MODE STREQUAL "subdirectory")
  list(APPEND configure_args -DCORVAL_SOURCE_DIR=${CORVAL_SOURCE})
endif()
run(${CMAKE_COMMAND} ${configure_args})
run(${CMAKE_COMMAND} --build "${WORK}/build" -j 4)
run_without_library_path("${WORK}/build/consumer${EXE_SUFFIX}")
run_without_library_path("${WORK}/build/codecs_only${EXE_SUFFIX}")
