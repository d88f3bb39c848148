# The Linux layer: kernel32's few functions built from sysfs, and standard output as a file
# descriptor.
target_sources(cputopo_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cache_agreement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/caches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cores_and_packages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpu_set.cpp
  ${CMAKE_CURRENT_LIST_DIR}/group_rule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/heap_array.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logical_processors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/numa_nodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processor_group.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reading_outcome.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reading_series.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record_order.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sysfs_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sysfs_parse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sysfs_topology.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sysfs_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_platform.cpp
)
