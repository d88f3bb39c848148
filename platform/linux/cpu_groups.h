#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/linux/logical_processors.h"

// The groups of logical processors that the kernel describes for each CPU: cores and packages
// from cpuN/topology, NUMA nodes from nodeN.

struct Core {
  uint64_t mask;
  bool multithreaded;  // more than one online CPU, counting those past the first 64
};

struct NumaNode {
  uint64_t mask;
  uint32_t number;
};

// One file that may name a CPU's set of some kind, and how it is written. The path, relative
// to the cpu directory, is a pattern of the CPU number and, for a cache, the index number.
struct CpuSetSource {
  const char* path;
  CpuSetParser parse;
};

// The set that `source` names for `cpu`; false when it cannot be read or parsed, and when it
// leaves out the CPU itself, which no kernel writes.
bool ReadOwnCpuSet(SysfsTree& tree, uint32_t cpu, uint32_t index, const CpuSetSource& source,
                   CpuSet& set);

// Cores in order of their lowest logical processor; a CPU whose files name no core is a core
// of its own. No CPU is in two cores.
HeapArray<Core> FindCores(SysfsTree& tree, const LogicalProcessors& processors);

// Packages likewise; where the files name no package, one package holds every CPU left.
HeapArray<uint64_t> FindPackages(SysfsTree& tree, const LogicalProcessors& processors);

// The nodes that hold a logical processor, by node number; without any nodeN, node 0 holds
// every CPU.
HeapArray<NumaNode> FindNumaNodes(SysfsTree& tree, const LogicalProcessors& processors);
