#include "platform/linux/sysfs_topology.h"

#include <utility>

#include "platform/linux/processor_group.h"
#include "platform/linux/record_order.h"
#include "platform/linux/windows_errors.h"

namespace {

// A reading of the tree whose files changed while it was read is made again, this many times
// in all before the query gives up.
constexpr int MaximumReadings = 3;

// The tree's steps: which CPUs are online, their nodes, the group the records describe, then
// the group's cores, packages and caches, in record order; last, whether the CPUs online are
// still those it began with.
uint32_t ReadRecords(SysfsTree& tree, HeapArray<uint8_t>& records) {
  LogicalProcessors processors(tree.heap);
  bool fromList = false;
  uint32_t error = FindOnlineCpus(tree, processors.online, fromList);
  if (error != 0 || tree.failure != 0) {
    return error;
  }
  NodeMembership nodes(tree.heap);
  ReadNodeMembership(tree, processors.online, nodes);
  TopologySetReadings readings(tree.heap);
  CpuSet group(tree.heap);
  FindProcessorGroup(tree, processors.online, nodes, readings, group);
  NumberLogicalProcessors(group, processors);
  HeapArray<Core> cores = FindCores(tree, processors, readings);
  HeapArray<uint64_t> packages = FindPackages(tree, processors, readings);
  HeapArray<Cache> caches = FindCaches(tree, processors, cores);
  TopologyEntities found{std::move(packages), std::move(cores), std::move(caches),
                         FindNumaNodes(nodes, processors, tree.heap)};
  records = ArrangeRecords(found, tree.heap);
  if (fromList) {
    RecheckOnlineCpus(tree, processors.online);
  }
  return 0;
}

// One reading of the whole tree. A read that failed decides the outcome before anything else;
// `changed` asks for another reading.
uint32_t ReadTreeOnce(const char* root, const SysfsFiles& files, LayerHeap& heap,
                      HeapArray<uint8_t>& records, bool& changed) {
  SysfsTree tree(heap, files);
  uint32_t error = OpenSysfsTree(root, tree);
  if (error == 0) {
    error = ReadRecords(tree, records);
  }
  changed = tree.changed && tree.failure == 0;
  return tree.failure != 0 ? tree.failure : error;
}

}  // namespace

SysfsTopology ReadSysfsTopology(const char* root, const SysfsFiles& files, LayerHeap& heap) {
  heap.exhausted = false;
  SysfsTopology topology(heap);
  bool changed = true;
  for (int reading = 0; changed && reading < MaximumReadings; ++reading) {
    topology.records.clear();
    topology.error = ReadTreeOnce(root, files, heap, topology.records, changed);
  }
  if (changed) {
    topology.error = ERROR_RETRY;
  }
  if (heap.exhausted) {
    topology.error = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (topology.error != 0) {
    topology.records.clear();
  }
  return topology;
}
