#pragma once

#include "platform/linux/cores_and_packages.h"
#include "platform/linux/numa_nodes.h"

// The processor group that the records describe, as the group rule forms it over the nodes
// that `nodes` gives the online CPUs, each with its capacity: the present list is read, and
// where more than a group's CPUs are present, each offline CPU's own node entries. A node's
// distances, a CPU's package and its core are read only when the rule asks; the package and the
// core through `remembered`, where the records find them again. The group's online CPUs go into
// `group`.
void FindProcessorGroup(SysfsTree& tree, const CpuSet& online, const NodeMembership& nodes,
                        RememberedSets& remembered, CpuSet& group);
