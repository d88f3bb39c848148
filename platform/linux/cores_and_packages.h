#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/linux/logical_processors.h"

// The cores and packages that the kernel describes for each CPU in cpuN/topology.

struct Core {
  uint64_t mask;
  bool multithreaded;  // more than one online CPU, counting those outside the group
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

// The core and package sets read so far, each remembered under the CPU it was read for, so
// that a set that both the choice of the group and its records need is read once.
struct RememberedSets {
  struct Set {
    uint32_t cpu;
    const CpuSetSource* kind;  // which kind of set: the table of its sources
    bool found;
    size_t first;  // its runs in `runs`
    size_t count;
  };
  HeapArray<Set> sets;
  HeapArray<CpuRange> runs;

  explicit RememberedSets(LayerHeap& heap) : sets(heap), runs(heap) {}
};

// The core or package that `cpu`'s files name, from the first file that names one; false when
// none does.
bool ReadCoreSet(SysfsTree& tree, RememberedSets& remembered, uint32_t cpu, CpuSet& set);
bool ReadPackageSet(SysfsTree& tree, RememberedSets& remembered, uint32_t cpu, CpuSet& set);

// Cores in order of their lowest logical processor; a CPU whose files name no core is a core
// of its own. No CPU is in two cores.
HeapArray<Core> FindCores(SysfsTree& tree, const LogicalProcessors& processors,
                          RememberedSets& remembered);

// Packages likewise; where the files name no package, one package holds every CPU left.
HeapArray<uint64_t> FindPackages(SysfsTree& tree, const LogicalProcessors& processors,
                                 RememberedSets& remembered);
