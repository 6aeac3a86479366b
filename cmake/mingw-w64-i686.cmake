# Cross build for 32-bit Windows with MinGW-w64 (posix threads flavour): the same sources,
# flags and resources as the 64-bit build (cmake/mingw-w64.cmake), for offices whose Windows
# 7 or 10 is 32-bit.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# ctest runs the Windows test programs under Wine's 32-bit loader, which is not on PATH.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
# Windows 7 is the oldest supported system, as in the 64-bit build.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601)
