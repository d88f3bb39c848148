# Installation and packages: a .deb and a .tar.gz from a Linux build, a .zip from the Windows
# build, each with a SHA-256 checksum file beside it. The version is the project's.
include(GNUInstallDirs)

# What goes where: the program and its manual page to every installation; the licence as the
# archives' LICENSE; Debian's copyright, changelog and lintian override to the .deb alone (the
# generators pick their components in packaging-per-generator.cmake).
if(WIN32)
  install(TARGETS cputopo RUNTIME DESTINATION . COMPONENT program)
  # Windows' own line ends, for Notepad and every editor there; the source keeps LF.
  configure_file(doc/windows-readme.txt ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT program)
  install(FILES LICENSE DESTINATION . COMPONENT license)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME cputopo-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  # Debian's policy: manual pages and changelogs compressed with gzip -9n, so that the bytes
  # depend on nothing but the text.
  configure_file(doc/cputopo.1.in ${PROJECT_BINARY_DIR}/cputopo.1 @ONLY)
  configure_file(doc/debian/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
  foreach(document cputopo.1 changelog)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${document}.gz
                       COMMAND gzip -9n -c ${document} > ${document}.gz
                       DEPENDS ${PROJECT_BINARY_DIR}/${document}
                       WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  endforeach()
  add_custom_target(cputopo_documents ALL
                    DEPENDS ${PROJECT_BINARY_DIR}/cputopo.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)
  install(TARGETS cputopo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${PROJECT_BINARY_DIR}/cputopo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT program)
  install(FILES LICENSE DESTINATION . COMPONENT license EXCLUDE_FROM_ALL)
  install(FILES doc/debian/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  # The override of what lintian says of the program as it is linked: a static PIE, a plain
  # static program, or, linked against shared libraries, nothing to override.
  if(CPUTOPO_STATIC)
    set(overrides doc/debian/lintian-overrides.static)
    if(CPUTOPO_HAVE_STATIC_PIE)
      set(overrides doc/debian/lintian-overrides.static-pie)
    endif()
    install(FILES ${overrides} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
            RENAME cputopo COMPONENT debian EXCLUDE_FROM_ALL)
  endif()
  set(CPACK_GENERATOR DEB TGZ)
  # Debian's name for the compiler's target, as dpkg-architecture gives it.
  if(NOT CPUTOPO_DEB_ARCHITECTURE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE target
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND dpkg-architecture -t ${target} -qDEB_HOST_ARCH
                    OUTPUT_VARIABLE deb_architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT deb_architecture)
      message(FATAL_ERROR "No Debian architecture for ${target}: install dpkg-dev, or set "
                          "CPUTOPO_DEB_ARCHITECTURE")
    endif()
    set(CPUTOPO_DEB_ARCHITECTURE ${deb_architecture} CACHE STRING
        "Debian's name for the architecture the packages are built for")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CPUTOPO_DEB_ARCHITECTURE})
  set(CPACK_PACKAGE_FILE_NAME cputopo-${PROJECT_VERSION}-linux-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
endif()

set(CPACK_PACKAGE_NAME cputopo)
set(CPACK_PACKAGE_VENDOR "the cputopo authors")
set(CPACK_PACKAGE_CONTACT "cputopo maintainers <maintainers@cputopo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "report the processor topology: cores, caches, packages and NUMA nodes")
set(CPACK_PACKAGE_DESCRIPTION
    "cputopo prints every logical-processor relationship record of the machine
(processor cores, caches, physical packages and NUMA nodes) member by member
in the fixed layout of Windows' GetLogicalProcessorInformation, then a
summary of the counts. On Linux the records are built from sysfs.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The Windows program is stripped as it is linked; strip would write a time into its header.
if(NOT WIN32)
  set(CPACK_STRIP_FILES ON)
endif()
# The time the packages carry: SOURCE_DATE_EPOCH when the builder sets it, else the last
# commit's, else, in a source release away from git, that of its files as the release gave them.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                OUTPUT_VARIABLE source_date ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE git_status)
if(NOT git_status EQUAL 0 OR NOT source_date MATCHES "^[0-9]+$")
  file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt source_date "%s" UTC)
endif()
set(CPACK_CPUTOPO_SOURCE_DATE_EPOCH ${source_date})
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/packaging-per-generator.cmake)
include(CPack)
