# Installation and packages: a .deb and a .tar.gz from the Linux build, a .zip from the Windows
# build. The version is the project's.
include(GNUInstallDirs)
if(WIN32)
  install(TARGETS cputopo RUNTIME DESTINATION .)
  install(FILES doc/windows-readme.txt DESTINATION . RENAME README.txt)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME cputopo-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(TARGETS cputopo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(doc/cputopo.1.in ${PROJECT_BINARY_DIR}/cputopo.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/cputopo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_PACKAGE_NAME cputopo)
set(CPACK_PACKAGE_VENDOR "cputopo developers")
set(CPACK_PACKAGE_CONTACT "cputopo maintainers <maintainers@cputopo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "report the processor topology: cores, caches, packages and NUMA nodes")
set(CPACK_PACKAGE_DESCRIPTION
    "cputopo prints every logical-processor relationship record of the machine
(processor cores, caches, physical packages and NUMA nodes) member by member
in the fixed layout of Windows' GetLogicalProcessorInformation, then a
summary of the counts. On Linux the records are built from sysfs.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
