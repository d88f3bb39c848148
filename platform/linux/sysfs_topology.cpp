#include "platform/linux/sysfs_topology.h"

#include <algorithm>
#include <utility>

#include "platform/linux/processor_group.h"
#include "platform/linux/reading_series.h"
#include "platform/linux/record_order.h"
#include "platform/linux/windows_errors.h"

namespace {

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

// One pass over the tree: what it came to, its records, and what the kernel said after it of
// its CPUs' steps.
struct Reading {
  ReadingOutcome outcome;
  HeapArray<uint8_t> records;
  CpuSteps steps = CpuSteps::NotAsked;

  explicit Reading(LayerHeap& heap) : records(heap) {}
};

// What the kernel says after the reading. Where it fails or memory runs out, that goes on the
// reading's outcome, so that the query fails as for any read; but a reading that met a change
// is decided by it, and a failure after it may be the change's own doing.
void AskTheKernel(SysfsTree& tree, Reading& reading) {
  reading.steps = ReadCpuSteps(tree);
  ReadingOutcome asked = TakeTreeOutcome(tree);
  if (!reading.outcome.changed) {
    reading.outcome.failure = asked.failure;
  }
  reading.outcome.memoryExhausted = reading.outcome.memoryExhausted || asked.memoryExhausted;
}

void ReadTreeOnce(const char* root, const SysfsFiles& files, LayerHeap& heap,
                  const ReadingSeries& series, Reading& reading) {
  SysfsTree tree(heap, files);
  reading.records.clear();
  if (OpenSysfsTree(root, tree)) {
    ReadRecords(tree, reading.records);
  }
  reading.outcome = TakeTreeOutcome(tree);
  reading.steps = CpuSteps::NotAsked;
  if (tree.cpuDirectory >= 0 && AsksTheKernel(series, reading.outcome)) {
    AskTheKernel(tree, reading);
  }
}

bool SameBytes(const HeapArray<uint8_t>& a, const HeapArray<uint8_t>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Two readings in a row that disagree the same way.
bool Repeats(const Reading& later, const Reading& earlier) {
  return OnlyDisagrees(earlier.outcome) && OnlyDisagrees(later.outcome) &&
         SameBytes(earlier.records, later.records);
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
    ReadingStep step = AfterReading(series, reading.outcome, Repeats(reading, earlier), reading.steps);
    if (step.next != NextStep::ReadAgain) {
      topology.error = step.next == NextStep::GiveUp ? ERROR_RETRY : ReadingCode(reading.outcome);
      break;
    }
    std::swap(earlier, reading);
    if (step.pause != 0) {
      files.Pause(step.pause);
    }
  }
  if (topology.error == 0) {
    topology.records = std::move(reading.records);
  }
  return topology;
}
