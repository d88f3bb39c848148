#include "platform/linux/logical_processors.h"

#include <algorithm>

#include "platform/linux/sysfs_parse.h"

namespace {

bool MarkedOffline(SysfsTree& tree, uint32_t cpu) {
  uint64_t value = 0;
  // A missing or unreadable online file does not mark the CPU offline.
  return ReadTreeNumber(tree, tree.cpuDirectory, value, "cpu%u/online", cpu) && value == 0;
}

// Without an online list, a CPU directory counts unless its own online file holds 0.
bool FindOnlineByDirectory(SysfsTree& tree, CpuSet& online) {
  HeapArray<uint32_t> numbers(tree.heap);
  ListTreeEntries(tree, tree.cpuDirectory, "cpu", numbers, ".");
  for (uint32_t cpu : numbers) {
    if (!MarkedOffline(tree, cpu)) {
      online.push_back({cpu, cpu});
    }
  }
  NormalizeCpuSet(online);
  if (online.empty()) {
    NoteCpusFound(tree.outcome, numbers.empty() ? CpusFound::None : CpusFound::NoneOnline);
  }
  return !online.empty();
}

}  // namespace

bool FindOnlineCpus(SysfsTree& tree, CpuSet& online, bool& fromList) {
  fromList = ReadTreeCpuSet(tree, tree.cpuDirectory, ParseCpuList, online, "online");
  if (fromList) {
    return true;
  }
  online.clear();  // whatever a list that did not parse left there
  return FindOnlineByDirectory(tree, online);
}

bool ReadPresentCpus(SysfsTree& tree, CpuSet& present) {
  return ReadTreeCpuSet(tree, tree.cpuDirectory, ParseCpuList, present, "present");
}

void RecheckOnlineCpus(SysfsTree& tree, const CpuSet& online) {
  CpuSet now(tree.heap);
  if (!ReadTreeCpuSet(tree, tree.cpuDirectory, ParseCpuList, now, "online") ||
      !SameCpus(now, online)) {
    NoteChange(tree.outcome);
  }
}

namespace {

// A file of the steps that could not be read: the kernel cannot say, unless it took the file
// away as it was read.
CpuSteps Unreadable(const SysfsTree& tree) {
  return tree.outcome.changed ? CpuSteps::Between : CpuSteps::Unknown;
}

}  // namespace

CpuSteps ReadCpuSteps(SysfsTree& tree, HeapArray<uint64_t>& states) {
  states.clear();
  CpuSet present(tree.heap);
  if (!ReadPresentCpus(tree, present)) {
    return Unreadable(tree);
  }
  for (const CpuRange& range : present) {
    for (uint64_t cpu = range.first; cpu <= range.last; ++cpu) {
      uint64_t state = 0;
      uint64_t target = 0;
      if (!ReadTreeNumber(tree, tree.cpuDirectory, state, "cpu%u/hotplug/state",
                          static_cast<uint32_t>(cpu)) ||
          !ReadTreeNumber(tree, tree.cpuDirectory, target, "cpu%u/hotplug/target",
                          static_cast<uint32_t>(cpu))) {
        return Unreadable(tree);
      }
      if (state != target) {
        return CpuSteps::Between;
      }
      states.push_back(state);
    }
  }
  // Taking a CPU offline, the kernel first sends it to a state part way down and sets the
  // last target only once it is there, so a CPU rests only offline, at 0, or online, at the
  // highest state of all.
  uint64_t online = states.empty() ? 0 : *std::max_element(states.begin(), states.end());
  bool resting = std::all_of(states.begin(), states.end(),
                             [&](uint64_t state) { return state == 0 || state == online; });
  return resting ? CpuSteps::Settled : CpuSteps::Between;
}

void NumberLogicalProcessors(const CpuSet& group, LogicalProcessors& processors) {
  processors.count = 0;
  for (const CpuRange& range : group) {
    // The counter is 64 bits wide so that a range ending at 4294967295 still ends the loop.
    for (uint64_t cpu = range.first;
         cpu <= range.last && processors.count < MaximumLogicalProcessors; ++cpu) {
      processors.cpu[processors.count++] = static_cast<uint32_t>(cpu);
    }
  }
}

// With CPUs 0, 2 and 5 numbered 0, 1 and 2, the set {2, 5} gives bits 1 and 2, mask 6.
uint64_t MaskOf(const LogicalProcessors& processors, const CpuSet& set) {
  uint64_t mask = 0;
  for (uint32_t k = 0; k < processors.count; ++k) {
    if (CpuSetContains(set, processors.cpu[k])) {
      mask |= ProcessorBit(k);
    }
  }
  return mask;
}

uint64_t AllLogicalProcessors(const LogicalProcessors& processors) {
  // Shifting by 64 is undefined, so a full group is handled apart; 3 processors give 8 - 1 = 7.
  return processors.count == MaximumLogicalProcessors ? ~uint64_t{0}
                                                      : ProcessorBit(processors.count) - 1;
}
