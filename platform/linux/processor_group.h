#pragma once

#include "platform/linux/cores_and_packages.h"
#include "platform/linux/numa_nodes.h"

// The processor group that Windows would form around the lowest online CPU, as its boot
// processor's: with at most 64 online CPUs, all of them. Otherwise whole NUMA nodes, the
// lowest CPU's first, then the nearest that still fit, by distance and then by number; CPUs
// that no node lists count as one more node, farthest of all. A first node of more than 64
// CPUs gives whole cores instead, package by package, while they still fit. The group's CPUs go
// into `group`.
void FindProcessorGroup(SysfsTree& tree, const CpuSet& online, const NodeMembership& nodes,
                        TopologySetReadings& readings, CpuSet& group);
