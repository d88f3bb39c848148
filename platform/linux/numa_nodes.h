#pragma once

#include <cstdint>

#include "platform/linux/logical_processors.h"

// The NUMA nodes that nodeN describes: which node each online CPU belongs to, and each present
// one that is offline, and how far apart the nodes are.

// A run of online CPUs of one node.
struct NodeRun {
  uint32_t first;
  uint32_t last;
  uint32_t number;
};

// Which node each online CPU belongs to, and which nodes there are.
struct NodeMembership {
  HeapArray<uint32_t> numbers;  // every nodeN of the tree, ascending
  HeapArray<NodeRun> runs;      // in CPU order; no CPU is in two runs

  explicit NodeMembership(LayerHeap& heap) : numbers(heap), runs(heap) {}
};

// Reads every node's CPUs. A CPU belongs to the lowest-numbered node that lists it, as on
// Windows a processor belongs to one node; offline CPUs belong to none. Without any nodeN,
// node 0 holds every online CPU.
void ReadNodeMembership(SysfsTree& tree, const CpuSet& online, NodeMembership& nodes);

// The nodes of `offline`, present CPUs that are offline, which no node's list holds: each CPU
// in the lowest node of the tree that its own nodeN entries name, as `listed` runs in CPU
// order, else among the `unlisted`; a CPU without a folder names none, so only the folders the
// cpu directory holds are looked in. Without any nodeN, node 0 holds them all, read from
// nothing.
void ReadOfflineNodes(SysfsTree& tree, const NodeMembership& nodes, const CpuSet& offline,
                      HeapArray<NodeRun>& listed, CpuSet& unlisted);

// Node `number`'s distance to each node of `nodes.numbers`, in that order; false when its
// distance file is missing, does not parse or names another count of nodes.
bool ReadNodeDistances(SysfsTree& tree, const NodeMembership& nodes, uint32_t number,
                       HeapArray<uint64_t>& distances);

// A node as its record gives it.
struct NumaNode {
  uint64_t mask;
  uint32_t number;
};

// The nodes that hold a logical processor, by node number.
HeapArray<NumaNode> FindNumaNodes(const NodeMembership& nodes, const LogicalProcessors& processors,
                                  LayerHeap& heap);
