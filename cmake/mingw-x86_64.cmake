# CMake toolchain file: 64-bit Windows (x86_64) with Debian's MinGW-w64, posix
# threading, everything linked statically.  Use:
#   cmake -S . -B build-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
