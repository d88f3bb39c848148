# The Windows layer: the system's own kernel32, and standard output as the inherited handle.
target_sources(cputopo_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/system_platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win32.cpp
)
target_compile_definitions(cputopo_core PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
