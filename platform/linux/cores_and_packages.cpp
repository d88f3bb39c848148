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

bool Remembered(const TopologySetReadings& readings, uint32_t cpu, const CpuSetSource* kind,
                bool& found, CpuSet& set) {
  for (const TopologySetReadings::Reading& reading : readings.readings) {
    if (reading.cpu == cpu && reading.kind == kind) {
      set.clear();
      for (size_t i = 0; i < reading.count; ++i) {
        set.push_back(readings.runs[reading.first + i]);
      }
      found = reading.found;
      return true;
    }
  }
  return false;
}

void Remember(TopologySetReadings& readings, uint32_t cpu, const CpuSetSource* kind, bool found,
              const CpuSet& set) {
  size_t first = readings.runs.size();
  size_t count = found ? set.size() : 0;
  if (readings.runs.resize(first + count)) {
    std::copy(set.begin(), set.begin() + count, readings.runs.begin() + first);
    readings.readings.push_back({cpu, kind, found, first, count});
  }
}

// The set of the first source that names one for `cpu`.
bool ReadSetOfKind(SysfsTree& tree, TopologySetReadings& readings, uint32_t cpu,
                   std::span<const CpuSetSource> sources, CpuSet& set) {
  bool found = false;
  if (Remembered(readings, cpu, sources.data(), found, set)) {
    return found;
  }
  found = std::any_of(sources.begin(), sources.end(), [&](const CpuSetSource& source) {
    return ReadOwnCpuSet(tree, cpu, 0, source, set);
  });
  Remember(readings, cpu, sources.data(), found, set);
  return found;
}

// A core or package as read for its first logical processor: its logical processors, and how
// many online CPUs its set holds in all; `found` is false when the CPU's files name no set.
struct SetReading {
  bool found;
  uint64_t mask;
  uint64_t onlineCpus;
};

// Splits the logical processors into sets of one kind, each read for the first of its
// processors that no earlier set holds; `missing` gives the mask of a processor whose files
// name nothing. A set keeps only the processors that no earlier set holds.
template <typename Missing, typename Add>
void PartitionProcessors(SysfsTree& tree, const LogicalProcessors& processors,
                         TopologySetReadings& readings, std::span<const CpuSetSource> sources,
                         Missing missing, Add add) {
  uint64_t claimed = 0;
  for (uint32_t k = 0; k < processors.count; ++k) {
    if (claimed & ProcessorBit(k)) {
      continue;
    }
    CpuSet set(tree.heap);
    SetReading reading{ReadSetOfKind(tree, readings, processors.cpu[k], sources, set), 0, 1};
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

bool ReadCoreSet(SysfsTree& tree, TopologySetReadings& readings, uint32_t cpu, CpuSet& set) {
  return ReadSetOfKind(tree, readings, cpu, CoreSources, set);
}

bool ReadPackageSet(SysfsTree& tree, TopologySetReadings& readings, uint32_t cpu, CpuSet& set) {
  return ReadSetOfKind(tree, readings, cpu, PackageSources, set);
}

HeapArray<Core> FindCores(SysfsTree& tree, const LogicalProcessors& processors,
                          TopologySetReadings& readings) {
  HeapArray<Core> cores(tree.heap);
  PartitionProcessors(
      tree, processors, readings, CoreSources, [](uint32_t k) { return ProcessorBit(k); },
      [&](const SetReading& core) { cores.push_back({core.mask, core.onlineCpus > 1}); });
  return cores;
}

HeapArray<uint64_t> FindPackages(SysfsTree& tree, const LogicalProcessors& processors,
                                 TopologySetReadings& readings) {
  HeapArray<uint64_t> packages(tree.heap);
  PartitionProcessors(
      tree, processors, readings, PackageSources,
      [&](uint32_t) { return AllLogicalProcessors(processors); },
      [&](const SetReading& package) { packages.push_back(package.mask); });
  return packages;
}
