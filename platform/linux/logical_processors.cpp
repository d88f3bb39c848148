#include "platform/linux/logical_processors.h"

#include "platform/linux/sysfs_parse.h"

namespace {

bool MarkedOffline(SysfsTree& tree, uint32_t cpu) {
  uint64_t value = 0;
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

void NumberLogicalProcessors(const CpuSet& group, LogicalProcessors& processors) {
  processors.count = 0;
  for (const CpuRange& range : group) {
    for (uint64_t cpu = range.first;
         cpu <= range.last && processors.count < MaximumLogicalProcessors; ++cpu) {
      processors.cpu[processors.count++] = static_cast<uint32_t>(cpu);
    }
  }
}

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
  return processors.count == MaximumLogicalProcessors ? ~uint64_t{0}
                                                      : ProcessorBit(processors.count) - 1;
}
