# The 32-bit quibrel.exe of the release, beside the 64-bit one: the 64-bit build compiles it in
# a build tree of its own (win32/, the product alone, with the flags of the windows32 preset, so
# its bytes are those of build/windows32/quibrel.exe) and writes quibrel-<version>-win32.zip
# next to quibrel-<version>-win64.zip, both named in the one checksum file.
include(ExternalProject)
set(win32_dir ${CMAKE_BINARY_DIR}/win32)
set(win32_exe ${win32_dir}/quibrel.exe)
set(QUIBREL_WIN32_ZIP ${CMAKE_BINARY_DIR}/quibrel-${PROJECT_VERSION}-win32.zip)
# Built at every build of the release: the sub-build itself decides what changed. Its default
# build command shares the parallel jobs of this build.
ExternalProject_Add(quibrel_win32
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${win32_dir}
  STAMP_DIR ${CMAKE_BINARY_DIR}/win32-stamp
  TMP_DIR ${CMAKE_BINARY_DIR}/win32-stamp
  CMAKE_ARGS --toolchain ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-i686.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DQUIBREL_TESTS=OFF
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${win32_exe})
set(release_win32_commands
  COMMAND ${QUIBREL_PYTHON} ${release_zip_script} --exe ${win32_exe} ${release_inputs}
    --zip ${QUIBREL_WIN32_ZIP})
list(APPEND QUIBREL_ALSO_ZIPS ${QUIBREL_WIN32_ZIP})
set(release_also --also ${QUIBREL_WIN32_ZIP})
list(APPEND release_depends quibrel_win32)
