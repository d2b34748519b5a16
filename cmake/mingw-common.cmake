# Shared part of the MinGW-w64 toolchain files (mingw-i686.cmake,
# mingw-x86_64.cmake): set MINGW_TRIPLET before including this file.
#
# Compilers: Debian's posix-threading MinGW-w64 GCC (packages
# g++-mingw-w64-{i686,x86-64}-posix, installed by scripts/wine-setup.sh).
# Libraries: only from /usr/${MINGW_TRIPLET} (Debian's MinGW sysroot, where
# libz-mingw-w64-dev puts zlib.h and libz.a).
#
# Everything is linked statically (-static): the DLLs and EXEs built with
# these files import only KERNEL32.dll and msvcrt.dll — no libgcc_s_*.dll,
# libstdc++-6.dll, libwinpthread-1.dll or zlib1.dll.  scripts/check-pe.sh
# checks that.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1) # Windows 7 and later

set(CMAKE_C_COMPILER   ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${MINGW_TRIPLET}-windres)
set(CMAKE_AR           /usr/bin/${MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP      /usr/bin/${MINGW_TRIPLET}-objdump CACHE FILEPATH "")

# Search headers, libraries and CMake packages only in the MinGW sysroot;
# programs (build tools) only on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# find_package(ZLIB) must take libz.a, not the import library libz.dll.a
# (which would make the DLL import zlib1.dll).  CMake >= 3.24 honours this.
set(ZLIB_USE_STATIC_LIBS ON)
# Note: for other libraries, find_library(... NAMES libfoo.a foo) — CMake's
# Windows-GNU platform file resets CMAKE_FIND_LIBRARY_SUFFIXES to
# .dll.a;.a;.lib after this file, so import libraries are found first.

# Link the whole C/C++ runtime (libgcc, libstdc++, winpthread) and every
# library statically.  -static-libgcc -static-libstdc++ alone still leave an
# import of libwinpthread-1.dll with the posix compilers.
set(_mingw_static "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT    "${_mingw_static}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_mingw_static}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_mingw_static}")
unset(_mingw_static)
