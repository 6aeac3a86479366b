# What both Windows cross builds share (MinGW-w64, posix threads flavour), for the target that
# the including toolchain file names: QUIBREL_MINGW_TRIPLET (x86_64-w64-mingw32 or
# i686-w64-mingw32) and QUIBREL_WINE_LOADER, the Wine loader that runs its programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QUIBREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUIBREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUIBREL_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUIBREL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# ctest runs the Windows test programs under Wine; its loaders are not on PATH.
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUIBREL_WINE_LOADER})
# Windows 7 is the oldest supported system: a call newer than it fails to compile here
# instead of failing to load on a user's machine. The headers would default to Windows 10.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601)
