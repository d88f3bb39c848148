#include "platform/linux/sysfs_topology.h"

#include <algorithm>
#include <utility>

#include "platform/linux/processor_group.h"
#include "platform/linux/reading_series.h"
#include "platform/linux/record_order.h"
#include "platform/linux/windows_errors.h"

namespace {

template <typename T>
bool SameItems(const HeapArray<T>& a, const HeapArray<T>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The tree's steps: which CPUs are online, their nodes, the group the records describe, then
// the group's cores, packages and caches, in record order; last, whether the CPUs online are
// still those it began with.
void ReadRecords(SysfsTree& tree, HeapArray<uint8_t>& records) {
  LogicalProcessors processors(tree.heap);
  bool fromList = false;
  if (!FindOnlineCpus(tree, processors.online, fromList) || TreeReadingDecided(tree)) {
    return;
  }
  NodeMembership nodes(tree.heap);
  ReadNodeMembership(tree, processors.online, nodes);
  RememberedSets remembered(tree.heap);
  CpuSet group(tree.heap);
  FindProcessorGroup(tree, processors.online, nodes, remembered, group);
  NumberLogicalProcessors(group, processors);
  HeapArray<Core> cores = FindCores(tree, processors, remembered);
  HeapArray<uint64_t> packages = FindPackages(tree, processors, remembered);
  HeapArray<Cache> caches = FindCaches(tree, processors, cores, packages);
  if (TreeReadingDecided(tree)) {
    return;  // what was found may be incomplete: a core that memory refused holds no processor
  }
  TopologyEntities found{std::move(packages), std::move(cores), std::move(caches),
                         FindNumaNodes(nodes, processors, tree.heap)};
  records = ArrangeRecords(found, tree.heap);
  if (fromList) {
    RecheckOnlineCpus(tree, processors.online);
  }
}

// One pass over the tree: what it came to, its records, and what the kernel said around it of
// its CPUs' steps. `read` is false where the kernel said beforehand that a CPU is between
// states, and the tree was left unread.
struct Reading {
  ReadingOutcome outcome;
  HeapArray<uint8_t> records;
  CpuSteps steps = CpuSteps::NotAsked;
  bool read = false;

  explicit Reading(LayerHeap& heap) : records(heap) {}
};

// What the kernel says once the reading is done, where the series asks it: settled only where
// it was settled before the reading too, in the same states. Where that fails or memory runs
// out, it goes on the reading's outcome, so that the query fails as for any read; but a reading
// that met a change is decided by it, and a failure after it may be the change's own doing.
void AskTheKernelAfter(SysfsTree& tree, const ReadingSeries& series,
                       const HeapArray<uint64_t>& before, Reading& reading) {
  bool settledBefore = reading.steps == CpuSteps::Settled;
  if ((reading.steps != CpuSteps::NotAsked && !settledBefore) ||
      !AsksTheKernel(series, reading.outcome)) {
    return;
  }
  HeapArray<uint64_t> after(tree.heap);
  reading.steps = ReadCpuSteps(tree, after);
  ReadingOutcome asked = TakeTreeOutcome(tree);
  if (!reading.outcome.changed) {
    reading.outcome.failure = asked.failure;
  }
  reading.outcome.memoryExhausted = reading.outcome.memoryExhausted || asked.memoryExhausted;
  if (settledBefore && reading.steps == CpuSteps::Settled && !SameItems(before, after)) {
    reading.steps = CpuSteps::Between;
  }
}

// Once the series is disturbed, the kernel is asked before the reading too, on the reading's
// own outcome: a CPU can take its last step just after a reading that saw it half-way, and the
// kernel, taking a CPU offline, holds it for a moment at a state that is its target then, so
// only a reading with the CPUs settled in the same states at both ends stands. Where a CPU is
// between states already, the tree is not read.
void ReadTreeOnce(const char* root, const SysfsFiles& files, LayerHeap& heap,
                  const ReadingSeries& series, Reading& reading) {
  SysfsTree tree(heap, files);
  reading.records.clear();
  reading.steps = CpuSteps::NotAsked;
  reading.read = false;
  if (!OpenSysfsTree(root, tree)) {
    reading.outcome = TakeTreeOutcome(tree);
    return;
  }
  HeapArray<uint64_t> before(heap);
  if (series.disturbed && !TreeReadingDecided(tree)) {
    reading.steps = ReadCpuSteps(tree, before);
  }
  if (reading.steps != CpuSteps::Between) {
    ReadRecords(tree, reading.records);
    reading.read = true;
  }
  reading.outcome = TakeTreeOutcome(tree);
  AskTheKernelAfter(tree, series, before, reading);
}

// Two readings in a row that disagree the same way.
bool Repeats(const Reading& later, const Reading& earlier) {
  return OnlyDisagrees(earlier.outcome) && OnlyDisagrees(later.outcome) &&
         SameItems(earlier.records, later.records);
}

}  // namespace

SysfsTopology ReadSysfsTopology(const char* root, const SysfsFiles& files, LayerHeap& heap) {
  heap.exhausted = false;
  SysfsTopology topology(heap);
  Reading reading(heap);
  Reading earlier(heap);
  ReadingSeries series;
  for (;;) {
    ReadTreeOnce(root, files, heap, series, reading);
    ReadingStep step =
        AfterReading(series, reading.outcome, Repeats(reading, earlier), reading.steps);
    if (step.next != NextStep::ReadAgain) {
      topology.error = step.next == NextStep::GiveUp ? ERROR_RETRY : ReadingCode(reading.outcome);
      break;
    }
    if (reading.read) {
      std::swap(earlier, reading);
    }
    if (step.pause != 0) {
      files.Pause(step.pause);
    }
  }
  if (topology.error == 0) {
    topology.records = std::move(reading.records);
  }
  return topology;
}
