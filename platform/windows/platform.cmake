# The Windows layer: the system's own kernel32, and standard output as the inherited handle.
target_sources(cputopo_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/system_platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win32.cpp
)
target_compile_definitions(cputopo_core PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

# The version resource and the application manifest, built by the resource compiler.
enable_language(RC)
# Windows keeps each part of a file's or an assembly's version in 16 bits, and an assembly's
# identity needs all four parts: a three-part version fails the program's side-by-side start.
foreach(part MAJOR MINOR PATCH)
  if(PROJECT_VERSION_${part} GREATER 65535)
    message(FATAL_ERROR "Windows versions hold parts of 0 to 65535, not ${PROJECT_VERSION}")
  endif()
endforeach()
set(CPUTOPO_WINDOWS_VERSION
    ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
set(CPUTOPO_MANIFEST ${PROJECT_BINARY_DIR}/cputopo.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cputopo.manifest.in ${CPUTOPO_MANIFEST} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cputopo.rc.in ${PROJECT_BINARY_DIR}/cputopo.rc @ONLY)
set_property(SOURCE ${PROJECT_BINARY_DIR}/cputopo.rc APPEND PROPERTY OBJECT_DEPENDS
             ${CPUTOPO_MANIFEST})
set_property(SOURCE ${PROJECT_BINARY_DIR}/cputopo.rc APPEND PROPERTY INCLUDE_DIRECTORIES
             ${PROJECT_BINARY_DIR})
set(CPUTOPO_RESOURCES ${PROJECT_BINARY_DIR}/cputopo.rc)
