#pragma once

#include <cstdint>
#include <vector>

// The records that GetLogicalProcessorInformation gives on this platform, read from a sysfs
// tree: `/sys` for the running system, any copy of one in tests.
struct SysfsTopology {
  uint32_t error = 0;  // a Windows error code when no CPU could be determined; then no records
  std::vector<uint8_t> records;
};

// Logical processor k is the k-th online CPU; like one Windows processor group, the records
// describe only the first 64. Nothing in the tree can make this read outside `root`.
SysfsTopology ReadSysfsTopology(const char* root);
