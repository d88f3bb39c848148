#include "platform/linux/sysfs_topology.h"

#include <algorithm>
#include <utility>

#include "platform/linux/processor_group.h"
#include "platform/linux/record_order.h"

namespace {

// A reading that asks for another is made again, this many times in all before the query
// gives up.
constexpr int MaximumReadings = 3;

// The tree's steps: which CPUs are online, their nodes, the group the records describe, then
// the group's cores, packages and caches, in record order; last, whether the CPUs online are
// still those it began with.
void ReadRecords(SysfsTree& tree, HeapArray<uint8_t>& records) {
  LogicalProcessors processors(tree.heap);
  bool fromList = false;
  if (!FindOnlineCpus(tree, processors.online, fromList) || ReadingDecided(TreeOutcome(tree))) {
    return;
  }
  NodeMembership nodes(tree.heap);
  ReadNodeMembership(tree, processors.online, nodes);
  TopologySetReadings readings(tree.heap);
  CpuSet group(tree.heap);
  FindProcessorGroup(tree, processors.online, nodes, readings, group);
  NumberLogicalProcessors(group, processors);
  HeapArray<Core> cores = FindCores(tree, processors, readings);
  HeapArray<uint64_t> packages = FindPackages(tree, processors, readings);
  HeapArray<Cache> caches = FindCaches(tree, processors, cores, packages);
  if (ReadingDecided(TreeOutcome(tree))) {
    return;  // what was found may be incomplete: a core that memory refused holds no processor
  }
  TopologyEntities found{std::move(packages), std::move(cores), std::move(caches),
                         FindNumaNodes(nodes, processors, tree.heap)};
  records = ArrangeRecords(found, tree.heap);
  if (fromList) {
    RecheckOnlineCpus(tree, processors.online);
  }
}

bool SameBytes(const HeapArray<uint8_t>& a, const HeapArray<uint8_t>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// One reading of the whole tree, and what it came to.
ReadingOutcome ReadTreeOnce(const char* root, const SysfsFiles& files, LayerHeap& heap,
                            HeapArray<uint8_t>& records) {
  SysfsTree tree(heap, files);
  if (OpenSysfsTree(root, tree)) {
    ReadRecords(tree, records);
  }
  return TreeOutcome(tree);
}

}  // namespace

SysfsTopology ReadSysfsTopology(const char* root, const SysfsFiles& files, LayerHeap& heap) {
  heap.exhausted = false;
  SysfsTopology topology(heap);
  HeapArray<uint8_t> disagreeing(heap);  // the records of the reading before, which disagreed
  ReadingOutcome outcome;
  for (int reading = 0; reading < MaximumReadings; ++reading) {
    topology.records.clear();
    outcome = ReadTreeOnce(root, files, heap, topology.records);
    if (!disagreeing.empty() && SameBytes(disagreeing, topology.records)) {
      NoteRepeatedRecords(outcome);
    }
    if (!AsksAnotherReading(outcome)) {
      break;
    }
    disagreeing.clear();
    if (OnlyDisagrees(outcome)) {
      std::swap(disagreeing, topology.records);
    }
  }
  topology.error = ReadingCode(outcome);
  if (topology.error != 0) {
    topology.records.clear();
  }
  return topology;
}
