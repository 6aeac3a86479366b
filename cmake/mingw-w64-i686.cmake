# Cross build for 32-bit Windows with MinGW-w64: the same sources, flags and resources as the
# 64-bit build, for offices whose Windows 7 or 10 is 32-bit. Its programs run under Wine's
# 32-bit loader, on a machine whose kernel runs 32-bit programs.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUIBREL_MINGW_TRIPLET i686-w64-mingw32)
set(QUIBREL_WINE_LOADER /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-target.cmake)
