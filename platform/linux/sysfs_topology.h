#pragma once

#include <cstdint>

#include "platform/linux/heap_array.h"
#include "platform/linux/sysfs_file.h"

// The records that GetLogicalProcessorInformation gives on this platform, read from a sysfs
// tree: `/sys` for the running system, any copy of one in tests.
struct SysfsTopology {
  uint32_t error = 0;  // a Windows error code when no CPU could be determined; then no records
  HeapArray<uint8_t> records;

  explicit SysfsTopology(LayerHeap& heap = SystemLayerHeap()) : records(heap) {}
};

// The records describe the processor group that Windows would form around the lowest online
// CPU, at most 64 logical processors; logical processor k is its k-th CPU. Nothing in the tree can
// make this read outside `root`, on any kernel. A file that is there but cannot be read fails
// the read with the Windows code of its cause, never passing for a missing one. A tree that
// changed while it was read (the online list differs afterwards, or a file went away as it was
// read) is read again, and so is one whose caches disagree as no settled machine's can, unless
// it gives the same records as the reading before it. Once a reading has changed or disagreed,
// a later one stands only where the kernel says no CPU is between states before it and after
// it; while one is, the tree is read again after pauses that grow, a second of them at most,
// then the error is ERROR_RETRY. Where the kernel cannot say, three readings in all, then
// ERROR_RETRY. When `heap` runs out, the error is ERROR_NOT_ENOUGH_MEMORY. On any error there
// are no records. `files` also makes the pauses.
SysfsTopology ReadSysfsTopology(const char* root, const SysfsFiles& files = SystemSysfsFiles(),
                                LayerHeap& heap = SystemLayerHeap());
