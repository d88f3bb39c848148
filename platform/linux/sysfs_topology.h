#pragma once

#include <cstdint>

#include "platform/linux/heap_array.h"

// The records that GetLogicalProcessorInformation gives on this platform, read from a sysfs
// tree: `/sys` for the running system, any copy of one in tests.
struct SysfsTopology {
  uint32_t error = 0;  // a Windows error code when no CPU could be determined; then no records
  HeapArray<uint8_t> records;

  explicit SysfsTopology(LayerHeap& heap = SystemLayerHeap()) : records(heap) {}
};

// The records describe the processor group that Windows would form around the lowest online
// CPU, at most 64 logical processors; logical processor k is its k-th CPU. Nothing in the tree can
// make this read outside `root`, on any kernel. When `heap` runs out, the error is
// ERROR_NOT_ENOUGH_MEMORY and there are no records.
SysfsTopology ReadSysfsTopology(const char* root, LayerHeap& heap = SystemLayerHeap());
