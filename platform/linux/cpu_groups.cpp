#include "platform/linux/cpu_groups.h"

#include "platform/linux/sysfs_parse.h"

namespace {

const CpuSetSource CoreSources[] = {{"cpu%u/topology/core_cpus_list", ParseCpuList},
                                    {"cpu%u/topology/thread_siblings_list", ParseCpuList},
                                    {"cpu%u/topology/core_cpus", ParseCpuMask},
                                    {"cpu%u/topology/thread_siblings", ParseCpuMask}};
const CpuSetSource PackageSources[] = {{"cpu%u/topology/package_cpus_list", ParseCpuList},
                                       {"cpu%u/topology/core_siblings_list", ParseCpuList},
                                       {"cpu%u/topology/package_cpus", ParseCpuMask},
                                       {"cpu%u/topology/core_siblings", ParseCpuMask}};

// The set of the first source that names one for `cpu`.
template <size_t N>
bool ReadGroupSet(SysfsTree& tree, uint32_t cpu, const CpuSetSource (&sources)[N], CpuSet& set) {
  for (const CpuSetSource& source : sources) {
    if (ReadOwnCpuSet(tree, cpu, 0, source, set)) {
      return true;
    }
  }
  return false;
}

// A group as read for its first CPU: its logical processors, and how many online CPUs its set
// holds in all; `found` is false when the CPU's files name no set.
struct GroupReading {
  bool found;
  uint64_t mask;
  uint64_t onlineCpus;
};

// Splits the logical processors into groups, each read from the first of its CPUs that no
// earlier group holds; `missing` gives the mask of a CPU whose files name nothing. A group
// keeps only the processors that no earlier group holds.
template <size_t N, typename Missing, typename Add>
void GroupProcessors(SysfsTree& tree, const LogicalProcessors& processors,
                     const CpuSetSource (&sources)[N], Missing missing, Add add) {
  uint64_t claimed = 0;
  for (uint32_t k = 0; k < processors.count; ++k) {
    if (claimed & ProcessorBit(k)) {
      continue;
    }
    CpuSet set(tree.heap);
    GroupReading reading{ReadGroupSet(tree, processors.cpu[k], sources, set), 0, 1};
    if (reading.found) {
      reading.mask = MaskOf(processors, set);
      reading.onlineCpus = CountCommonCpus(set, processors.online);
    } else {
      reading.mask = missing(k);
    }
    reading.mask &= ~claimed;
    claimed |= reading.mask;
    add(reading);
  }
}

}  // namespace

bool ReadOwnCpuSet(SysfsTree& tree, uint32_t cpu, uint32_t index, const CpuSetSource& source,
                   CpuSet& set) {
  return ReadTreeCpuSet(tree, tree.cpuDirectory, source.parse, set, source.path, cpu, index) &&
         CpuSetContains(set, cpu);
}

HeapArray<Core> FindCores(SysfsTree& tree, const LogicalProcessors& processors) {
  HeapArray<Core> cores(tree.heap);
  GroupProcessors(
      tree, processors, CoreSources, [](uint32_t k) { return ProcessorBit(k); },
      [&](const GroupReading& core) {
        cores.push_back({core.mask, core.onlineCpus > 1});
      });
  return cores;
}

HeapArray<uint64_t> FindPackages(SysfsTree& tree, const LogicalProcessors& processors) {
  HeapArray<uint64_t> packages(tree.heap);
  GroupProcessors(
      tree, processors, PackageSources, [&](uint32_t) { return AllLogicalProcessors(processors); },
      [&](const GroupReading& package) { packages.push_back(package.mask); });
  return packages;
}

HeapArray<NumaNode> FindNumaNodes(SysfsTree& tree, const LogicalProcessors& processors) {
  HeapArray<NumaNode> nodes(tree.heap);
  HeapArray<uint32_t> numbers(tree.heap);
  if (tree.nodeDirectory >= 0) {
    ListTreeEntries(tree, tree.nodeDirectory, "node", numbers, ".");
  }
  for (uint32_t number : numbers) {
    CpuSet set(tree.heap);
    if (ReadTreeCpuSet(tree, tree.nodeDirectory, ParseCpuList, set, "node%u/cpulist", number) ||
        ReadTreeCpuSet(tree, tree.nodeDirectory, ParseCpuMask, set, "node%u/cpumap", number)) {
      uint64_t mask = MaskOf(processors, set);
      if (mask != 0) {
        nodes.push_back({mask, number});
      }
    }
  }
  if (numbers.empty()) {
    nodes.push_back({AllLogicalProcessors(processors), 0});
  }
  return nodes;
}
