#pragma once

#include <cstdint>

#include "platform/linux/caches.h"
#include "platform/linux/cores_and_packages.h"
#include "platform/linux/numa_nodes.h"

// What the layer found in the tree, before it is put into records.
struct TopologyEntities {
  HeapArray<uint64_t> packages;
  HeapArray<Core> cores;
  HeapArray<Cache> caches;
  HeapArray<NumaNode> nodes;
};

// The records in the order Windows lists them: packages by lowest processor, each preceded by
// its cores, every core followed by the caches within it, and the package by the caches within
// it that no core holds alone; then the caches that span packages; then the NUMA nodes. A core
// belongs to the package that holds its lowest processor; caches of one group go by level,
// then data, instruction, unified, then lowest processor. The records live on `heap`.
HeapArray<uint8_t> ArrangeRecords(const TopologyEntities& entities, LayerHeap& heap);
