#pragma once

#include "platform/linux/cores_and_packages.h"
#include "platform/linux/numa_nodes.h"

// The processor group that the records describe, as the group rule forms it from the nodes
// that `nodes` gives each online CPU, reading a node's distances, a CPU's package or its core
// only when the rule asks, each through `readings` where the records need it too. The group's
// CPUs go into `group`.
void FindProcessorGroup(SysfsTree& tree, const CpuSet& online, const NodeMembership& nodes,
                        TopologySetReadings& readings, CpuSet& group);
