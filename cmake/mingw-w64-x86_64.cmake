# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (POSIX threads flavour,
# which carries libgomp) and runs the results under Wine.
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH=<prefix of the target's OpenCV, libpng, GoogleTest>
# scripts/build-windows does all of it, dependencies included.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CORVAL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${CORVAL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVAL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${CORVAL_MINGW_TRIPLET}-windres)

# Look for the target's libraries and headers only in the MinGW sysroot and in
# the prefixes given, never in the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${CORVAL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The prefixes given become roots too, so they are searched as they are
# instead of being re-rooted below the sysroot.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})

# ctest and gtest_discover_tests start every Windows program through Wine.
# Debian installs wine64 in Wine's library folder, not on the PATH.
find_program(CORVAL_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
if(NOT CORVAL_WINE64)
  find_program(CORVAL_WINE64 NAMES wine64 wine)
endif()
if(CORVAL_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CORVAL_WINE64}")
endif()
