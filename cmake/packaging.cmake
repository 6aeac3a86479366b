# Release packages: the Windows zip (quibrel.exe, LEEME.txt and the exe's checksum side by
# side) with its checksum file quibrel-<version>-sha256.txt beside it, and the Linux install
# tree (bin/quibrel, share/doc/quibrel/).
#
# Included after add_subdirectory(src): install(TARGETS) may name a target of
# another directory.

include(GNUInstallDirs)

if(WIN32)
  # The zip is part of every build, written by a script of ours rather than CPack: entry
  # order, times and modes are fixed, so two builds of one commit give the same bytes.
  find_program(QUIBREL_PYTHON NAMES python3 REQUIRED)
  set(QUIBREL_ZIP ${CMAKE_BINARY_DIR}/quibrel-${PROJECT_VERSION}-win64.zip)
  set(QUIBREL_LEEME ${PROJECT_SOURCE_DIR}/packaging/LEEME.txt)
  set(QUIBREL_SUMS ${CMAKE_BINARY_DIR}/quibrel-${PROJECT_VERSION}-sha256.txt)
  # Written at every build: its time comes from the source's last commit, which a new commit
  # changes without touching any file.
  add_custom_target(release_zip ALL
    COMMAND ${QUIBREL_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/release_zip.py
      --exe $<TARGET_FILE:quibrel> --leeme ${QUIBREL_LEEME} --source ${PROJECT_SOURCE_DIR}
      --zip ${QUIBREL_ZIP} --sums ${QUIBREL_SUMS}
    BYPRODUCTS ${QUIBREL_ZIP} ${QUIBREL_SUMS}
    DEPENDS quibrel
    COMMENT "Writing quibrel-${PROJECT_VERSION}-win64.zip and its checksums")
  # `cmake --build --preset windows --target package` writes the zip. CMake reserves the target
  # name `package` whenever a CPack configuration lies in the build tree; this build writes
  # none, so one found there is removed to keep the name free.
  file(REMOVE ${CMAKE_BINARY_DIR}/CPackConfig.cmake ${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake)
  add_custom_target(package DEPENDS release_zip)
  return()
endif()

install(TARGETS quibrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/LEEME.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)
set(CPACK_GENERATOR TGZ)

set(CPACK_PACKAGE_NAME quibrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR quibrel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Corrige el archivo del modelo 347 para que lo reconozca la AEAT")
set(CPACK_STRIP_FILES ON)
include(CPack)
