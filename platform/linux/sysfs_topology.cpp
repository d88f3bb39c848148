#include "platform/linux/sysfs_topology.h"

#include <utility>

#include "platform/linux/processor_group.h"
#include "platform/linux/record_order.h"
#include "platform/linux/windows_errors.h"

namespace {

// The tree's steps: which CPUs are online, their nodes, the group the records describe, then
// the group's cores, packages and caches, in record order.
uint32_t ReadRecords(SysfsTree& tree, HeapArray<uint8_t>& records) {
  LogicalProcessors processors(tree.heap);
  uint32_t error = FindOnlineCpus(tree, processors.online);
  if (error != 0) {
    return error;
  }
  NumaNodes nodes(tree.heap);
  ReadNumaNodes(tree, processors.online, nodes);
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
  return 0;
}

}  // namespace

SysfsTopology ReadSysfsTopology(const char* root, LayerHeap& heap) {
  heap.exhausted = false;
  SysfsTopology topology(heap);
  {
    SysfsTree tree(heap);
    topology.error = OpenSysfsTree(root, tree);
    if (topology.error == 0) {
      topology.error = ReadRecords(tree, topology.records);
    }
  }
  if (heap.exhausted) {
    topology.error = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (topology.error != 0) {
    topology.records.clear();
  }
  return topology;
}
