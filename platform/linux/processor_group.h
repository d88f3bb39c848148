#pragma once

#include "platform/linux/cores_and_packages.h"
#include "platform/linux/numa_nodes.h"

// The processor group that Windows would form around the lowest online CPU, as its boot
// processor's: with at most 64 online CPUs, all of them. A first node of more than 64 CPUs gives
// whole cores, package by package, while they still fit. Otherwise the fewest groups, whole
// packages, the nearest, in that order: groups are formed of whole items, the item of the lowest
// CPU not yet grouped, then the nearest that still fit, by distance and then by node number,
// once with each node an item and once with the nodes that share a package as one; the packages
// stay whole where that takes no more groups. CPUs that no node lists count as one more node,
// farthest of all. The group's CPUs go into `group`.
void FindProcessorGroup(SysfsTree& tree, const CpuSet& online, const NodeMembership& nodes,
                        TopologySetReadings& readings, CpuSet& group);
