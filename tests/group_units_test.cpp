// What the processor group is made of on machines of more than 64 CPUs, read end to end: CPUs
// that no node file lists go with the node whose package they share, and the nodes are taken
// by the CPUs they hold, whatever their numbers.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/sysfs_topology.h"
#include "tests/machines.h"
#include "tests/record_text.h"

namespace {

// The number of logical processors the report counts, and the node records.
std::string GroupAndNodes(const MachineShape& shape) {
  TempTree tree;
  WriteMachine(tree, shape);
  SysfsTopology topology = ReadSysfsTopology(tree.Root().c_str());
  std::string report = RenderTopology(topology);
  const std::string count = "Number of logical processors: ";
  size_t at = report.find(count);
  std::string described =
      at == std::string::npos ? "no count" : report.substr(at + count.size(), 2) + " CPUs";
  for (const std::string& line : DescribeRecords(topology)) {
    if (line.starts_with("node ")) {
      described += ", " + line;
    }
  }
  return described;
}

// CPUs that are cores of their own, in packages of `packageSize` consecutive CPUs, with the
// node files given.
MachineShape Machine(unsigned cpus, unsigned packageSize, std::vector<std::string> nodeLists,
                     std::vector<std::string> distances) {
  return {.cpus = cpus,
          .coreOf = [](unsigned cpu) { return cpu; },
          .packageOf = [=](unsigned cpu) { return cpu / packageSize; },
          .nodeLists = std::move(nodeLists),
          .distances = std::move(distances)};
}

// 65 CPUs in two packages, 0-39 and 40-64; node 0 lists 0-38 and node 1 40-64, so CPU 39 is in
// no node but in node 0's package. Node 0 with CPU 39 is 40 CPUs, and node 1 no longer fits
// beside them, though it would fill the group exactly beside node 0 alone. The node record
// holds the CPUs its file lists.
TEST(GroupUnits, CpusInNoNodeStayWithTheNodeOfTheirPackage) {
  const struct {
    const char* machine;
    std::vector<std::string> nodeLists;
    const char* group;
  } cases[] = {
      {"CPU 39 in no node", {"0-38", "40-64"}, "40 CPUs, node 7FFFFFFFFF 0"},
      {"CPUs 37-39 in no node", {"0-36", "40-64"}, "40 CPUs, node 1FFFFFFFFF 0"},
      {"every CPU in a node", {"0-39", "40-64"}, "40 CPUs, node FFFFFFFFFF 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GroupAndNodes(Machine(65, 40, c.nodeLists, {"10 21", "21 10"})), c.group)
        << c.machine;
  }
}

// 96 CPUs, a package of 32 for each node; node 1 holds CPU 0, so the group starts from it, and
// node 0, though numbered first, is one of the nodes that may join it.
TEST(GroupUnits, TheGroupStartsFromTheNodeOfCpu0WhateverItsNumber) {
  const struct {
    const char* machine;
    std::vector<std::string> distances;
    const char* group;
  } cases[] = {
      {"node 0 nearest node 1",
       {"10 12 21", "12 10 21", "21 21 10"},
       "64 CPUs, node FFFFFFFF00000000 0, node FFFFFFFF 1"},
      {"node 2 nearest node 1",
       {"10 21 21", "21 10 12", "21 12 10"},
       "64 CPUs, node FFFFFFFF 1, node FFFFFFFF00000000 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GroupAndNodes(Machine(96, 32, {"32-63", "0-31", "64-95"}, c.distances)), c.group)
        << c.machine;
  }
}

// 96 CPUs in three packages of 32. Node 1, CPUs 31-40, begins at the last CPU of package 0 and
// unites node 0 with node 2 through package 1: the three are one unit of 64 CPUs, taken before
// node 3, though node 3 is the nearest to node 0.
TEST(GroupUnits, ANodeFromThePackagesLastCpuUnitesItsNodes) {
  MachineShape shape = Machine(96, 32, {"0-30", "31-40", "41-63", "64-95"},
                               {"10 21 21 11", "21 10 21 21", "21 21 10 21", "11 21 21 10"});
  EXPECT_EQ(GroupAndNodes(shape),
            "64 CPUs, node 7FFFFFFF 0, node 1FF80000000 1, node FFFFFE0000000000 2");
}

}  // namespace
