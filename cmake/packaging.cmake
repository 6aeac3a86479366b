# Release packages: the Windows zip (quibrel.exe and LEEME.txt side by side)
# and the Linux install tree (bin/quibrel, share/doc/quibrel/).
#
# Included after add_subdirectory(src): install(TARGETS) may name a target of
# another directory.

include(GNUInstallDirs)

if(WIN32)
  install(TARGETS quibrel RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/LEEME.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  install(TARGETS quibrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/LEEME.txt
    DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)
  set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_PACKAGE_NAME quibrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR quibrel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Corrige el fichero del modelo 347 para que lo reconozca la AEAT")
# The zip opens straight onto quibrel.exe and LEEME.txt.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
# CPack writes the zip with its own archive library; no zip tool is needed.
include(CPack)
