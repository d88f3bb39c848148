#include "platform/linux/sysfs_topology.h"

#include "platform/linux/record_order.h"

SysfsTopology ReadSysfsTopology(const char* root) {
  SysfsTopology topology;
  SysfsTree tree;
  LogicalProcessors processors;
  topology.error = OpenSysfsTree(root, tree);
  if (topology.error == 0) {
    topology.error = FindLogicalProcessors(tree, processors);
  }
  if (topology.error != 0) {
    return topology;
  }
  TopologyEntities found;
  found.cores = FindCores(tree, processors);
  found.packages = FindPackages(tree, processors);
  found.caches = FindCaches(tree, processors, found.cores);
  found.nodes = FindNumaNodes(tree, processors);
  topology.records = ArrangeRecords(found);
  return topology;
}
