#pragma once

#include <bit>
#include <cstdint>

#include "platform/linux/cpu_set.h"
#include "platform/linux/reading_series.h"
#include "platform/linux/sysfs_tree.h"

// Like one Windows processor group, the records describe at most 64 logical processors.
constexpr uint32_t MaximumLogicalProcessors = 64;

// Logical processor k is the k-th CPU of the processor group in ascending CPU number; bit k of
// a mask is it.
struct LogicalProcessors {
  uint32_t cpu[MaximumLogicalProcessors] = {};  // CPU number of logical processor k
  uint32_t count = 0;
  CpuSet online;  // every online CPU, those outside the group too

  explicit LogicalProcessors(LayerHeap& heap) : online(heap) {}
};

// Reads which CPUs are online: the online list, else every cpuN directory whose own online
// file does not hold 0; `fromList` says which. False, with what it found noted, when no CPU is
// online or known.
bool FindOnlineCpus(SysfsTree& tree, CpuSet& online, bool& fromList);

// Reads which CPUs are present, online or not, from the present list; false where there is none
// (old kernels) or it does not parse.
bool ReadPresentCpus(SysfsTree& tree, CpuSet& present);

// Reads the online list again, after the rest of the tree: a CPU that went on- or offline in
// between marks the tree changed, so that no report mixes two states of the machine.
void RecheckOnlineCpus(SysfsTree& tree, const CpuSet& online);

// What the kernel says of its CPUs' steps on- and offline: settled where each CPU of the
// present list has its hotplug/state equal to its hotplug/target, and that state is either
// offline, 0, or the highest of them all, online. Unknown where the list or a CPU's files are
// missing, unreadable or do not parse; Between where a file went away as it was read.
// `states` gets the state of each CPU read, in CPU order.
CpuSteps ReadCpuSteps(SysfsTree& tree, HeapArray<uint64_t>& states);

// Numbers the group's CPUs as the logical processors, the first 64 of them at most.
void NumberLogicalProcessors(const CpuSet& group, LogicalProcessors& processors);

// The logical processors among the set's CPUs.
uint64_t MaskOf(const LogicalProcessors& processors, const CpuSet& set);

uint64_t AllLogicalProcessors(const LogicalProcessors& processors);

inline uint64_t ProcessorBit(uint32_t k) { return uint64_t{1} << k; }

inline uint32_t LowestProcessor(uint64_t mask) {
  return static_cast<uint32_t>(std::countr_zero(mask));
}
