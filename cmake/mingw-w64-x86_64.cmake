# Cross-builds KVX for 64-bit Windows with Debian's MinGW-w64 (the compilers
# with POSIX threads, for std::thread and std::mutex), and runs the built
# programs under Wine, so that ctest runs the tests on this machine:
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(kvx_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${kvx_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kvx_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${kvx_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${kvx_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Each test runs under Wine in a prefix of the build's own (see wine-run).
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
endif()
