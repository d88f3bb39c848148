# The Windows layer: the system's own kernel32, and standard output as the inherited handle.
target_sources(cputopo_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/system_platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win32.cpp
)
target_compile_definitions(cputopo_core PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

# The version resource and the application manifest, built by the resource compiler.
enable_language(RC)
set(CPUTOPO_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/cputopo.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cputopo.rc.in ${PROJECT_BINARY_DIR}/cputopo.rc @ONLY)
set_property(SOURCE ${PROJECT_BINARY_DIR}/cputopo.rc APPEND PROPERTY OBJECT_DEPENDS
             ${CPUTOPO_MANIFEST})
set(CPUTOPO_RESOURCES ${PROJECT_BINARY_DIR}/cputopo.rc)
