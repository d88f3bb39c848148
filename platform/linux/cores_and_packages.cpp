#include "platform/linux/cores_and_packages.h"

#include <algorithm>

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

bool Remembered(const RememberedSets& remembered, uint32_t cpu, const CpuSetSource* kind,
                bool& found, CpuSet& set) {
  for (const RememberedSets::Set& kept : remembered.sets) {
    if (kept.cpu == cpu && kept.kind == kind) {
      set.clear();
      for (size_t i = 0; i < kept.count; ++i) {
        set.push_back(remembered.runs[kept.first + i]);
      }
      found = kept.found;
      return true;
    }
  }
  return false;
}

void Remember(RememberedSets& remembered, uint32_t cpu, const CpuSetSource* kind, bool found,
              const CpuSet& set) {
  size_t first = remembered.runs.size();
  size_t count = found ? set.size() : 0;
  if (remembered.runs.resize(first + count)) {
    std::copy(set.begin(), set.begin() + count, remembered.runs.begin() + first);
    remembered.sets.push_back({cpu, kind, found, first, count});
  }
}

// The set of the first source that names one for `cpu`.
bool ReadSetOfKind(SysfsTree& tree, RememberedSets& remembered, uint32_t cpu,
                   std::span<const CpuSetSource> sources, CpuSet& set) {
  bool found = false;
  if (Remembered(remembered, cpu, sources.data(), found, set)) {
    return found;
  }
  found = std::any_of(sources.begin(), sources.end(), [&](const CpuSetSource& source) {
    return ReadOwnCpuSet(tree, cpu, 0, source, set);
  });
  Remember(remembered, cpu, sources.data(), found, set);
  return found;
}

// A core or package as found for its first logical processor: its logical processors, and how
// many online CPUs its set holds in all; `found` is false when the CPU's files name no set.
struct FoundSet {
  bool found;
  uint64_t mask;
  uint64_t onlineCpus;
};

// Splits the logical processors into sets of one kind, each read for the first of its
// processors that no earlier set holds; `missing` gives the mask of a processor whose files
// name nothing. A set keeps only the processors that no earlier set holds.
template <typename Missing, typename Add>
void PartitionProcessors(SysfsTree& tree, const LogicalProcessors& processors,
                         RememberedSets& remembered, std::span<const CpuSetSource> sources,
                         Missing missing, Add add) {
  uint64_t claimed = 0;
  for (uint32_t k = 0; k < processors.count; ++k) {
    if (claimed & ProcessorBit(k)) {
      continue;
    }
    CpuSet set(tree.heap);
    FoundSet part{ReadSetOfKind(tree, remembered, processors.cpu[k], sources, set), 0, 1};
    if (part.found) {
      part.mask = MaskOf(processors, set);
      part.onlineCpus = CountCommonCpus(set, processors.online);
    } else {
      part.mask = missing(k);
    }
    part.mask &= ~claimed;
    claimed |= part.mask;
    add(part);
  }
}

}  // namespace

bool ReadOwnCpuSet(SysfsTree& tree, uint32_t cpu, uint32_t index, const CpuSetSource& source,
                   CpuSet& set) {
  return ReadTreeCpuSet(tree, tree.cpuDirectory, source.parse, set, source.path, cpu, index) &&
         CpuSetContains(set, cpu);
}

bool ReadCoreSet(SysfsTree& tree, RememberedSets& remembered, uint32_t cpu, CpuSet& set) {
  return ReadSetOfKind(tree, remembered, cpu, CoreSources, set);
}

bool ReadPackageSet(SysfsTree& tree, RememberedSets& remembered, uint32_t cpu, CpuSet& set) {
  return ReadSetOfKind(tree, remembered, cpu, PackageSources, set);
}

HeapArray<Core> FindCores(SysfsTree& tree, const LogicalProcessors& processors,
                          RememberedSets& remembered) {
  HeapArray<Core> cores(tree.heap);
  PartitionProcessors(
      tree, processors, remembered, CoreSources, [](uint32_t k) { return ProcessorBit(k); },
      [&](const FoundSet& core) { cores.push_back({core.mask, core.onlineCpus > 1}); });
  return cores;
}

HeapArray<uint64_t> FindPackages(SysfsTree& tree, const LogicalProcessors& processors,
                                 RememberedSets& remembered) {
  HeapArray<uint64_t> packages(tree.heap);
  PartitionProcessors(
      tree, processors, remembered, PackageSources,
      [&](uint32_t) { return AllLogicalProcessors(processors); },
      [&](const FoundSet& package) { packages.push_back(package.mask); });
  return packages;
}
