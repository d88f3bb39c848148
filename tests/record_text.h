#pragma once

#include <string>
#include <vector>

#include "platform/linux/sysfs_topology.h"

// Records as text, for tests that compare what the layer found.

// The program's whole output for a topology, served through the layer's query contract.
std::string RenderTopology(const SysfsTopology& topology);

// One line a record, such as "core 3 flags 1", "cache 3 L1 data 8w 64B 32768",
// "package F", "node F 0", for tests that check what was found rather than its layout.
std::vector<std::string> DescribeRecords(const SysfsTopology& topology);
