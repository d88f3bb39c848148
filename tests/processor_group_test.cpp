// Which CPUs the records describe on machines of more than 64 CPUs: the processor group that
// Windows would form, and the one node that each CPU belongs to.

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/sysfs_topology.h"
#include "tests/machines.h"
#include "tests/memory_files.h"
#include "tests/record_text.h"

namespace {

using Lines = std::vector<std::string>;

// What the records of a machine written by WriteMachine show.
struct Described {
  // Built by CpuList from the CPU numbers, so the expected text must be in that form too, such as
  // "0-31,64-95".
  std::string group;  // the CPUs of the logical processors, in the order of their bits
  // The node lines whole and in the order of the records: the mask in hex, over bits of the group
  // and not CPU numbers, then the node number. Empty when the group has no node record.
  Lines nodes;
  // COUNT is how many cores share the kind, THREADS how many bits a core's mask has. Kinds are
  // joined with ", " in string order, as in "1x1 flags 0, 31x2 flags 1".
  std::string cores;  // "COUNTxTHREADS flags F" when every core is alike, else each core
  // Counts the package records, so a package with no CPU in the group is not expected here: 2
  // packages of 40 with the group 0-39 give 1.
  unsigned packages = 0;
};

// Turns the records' text lines back into a short summary that a test can compare. The CPU behind
// a bit is not in a mask, so it is recovered from the L4 cache lines; the other kinds of line are
// counted or kept, and lines of no known kind are passed over.
Described DescribeTopology(const SysfsTopology& topology) {
  // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so cannot be
  // used in a function that returns one. After an error the description goes on.
  EXPECT_EQ(topology.error, 0u);
  Described described;
  // An ordered map, because the loop that builds the group relies on meeting the bits from the
  // lowest up.
  std::map<unsigned, unsigned> cpuOfBit;
  std::map<std::string, unsigned> coreKinds;
  for (const std::string& line : DescribeRecords(topology)) {
    // Room for the 15 characters that the %15s below allows, and the terminating zero.
    char kind[16] = {};
    unsigned long long mask = 0;
    unsigned long long value = 0;
    std::sscanf(line.c_str(), "%15s %llx", kind, &mask);
    std::string name = kind;
    // Only the L4 lines carry the CPU's identity. The size at their end is the CPU number plus
    // one, so CPU 0 reads as 1. The match must yield the number, so caches of other levels fail it
    // and are ignored.
    if (name == "cache" &&
        std::sscanf(line.c_str(), "cache %*x L4 data 8w 64B %llu", &value) == 1) {
      // The lowest set bit of the mask is the logical processor's place in the group. The size is
      // held in 64 bits, so the one for CPU 4294967295 would still fit before 1 is taken off.
      cpuOfBit[static_cast<unsigned>(std::countr_zero(mask))] = static_cast<unsigned>(value - 1);
    } else if (name == "core") {
      // The last character of a core line is its flags digit. A mask of 3 with flags 1 becomes the
      // key "2 flags 1", and equal keys are counted together.
      ++coreKinds[std::to_string(std::popcount(mask)) + " flags " + line.substr(line.size() - 1)];
    } else if (name == "package") {
      ++described.packages;
    } else if (name == "node") {
      described.nodes.push_back(line);
    }
  }
  std::vector<unsigned> cpus;
  for (const auto& [bit, cpu] : cpuOfBit) {
    // The bits must run from 0 without a gap. With bits 0, 1 and 3, bit 3 meets a list of size 2
    // and fails; without this check the CPUs would be listed as if nothing were missing.
    EXPECT_EQ(bit, cpus.size()) << "every logical processor has its cache";
    cpus.push_back(cpu);
  }
  described.group = CpuList(cpus);
  for (const auto& [kind, count] : coreKinds) {
    described.cores += (described.cores.empty() ? "" : ", ") + std::to_string(count) + "x" + kind;
  }
  return described;
}

// The tree is a local, so it must stay in scope until the topology has been read from it.
Described Describe(const MachineShape& shape) {
  TempTree tree;
  WriteMachine(tree, shape);
  return DescribeTopology(ReadSysfsTopology(tree.Root().c_str()));
}

// A machine written to a shape, and what its records must show.
struct MachineCase {
  // Printed with a failed expectation, as the one way to tell which case of a table failed.
  const char* machine;
  MachineShape shape;
  // Worked out by hand from the shape, with masks in bits of the group: node 2 holding CPUs 64-95
  // in the group 0-31,64-95 is FFFFFFFF00000000.
  Described expected;
};

// Uses EXPECT throughout, so one mismatch hides neither the other fields of its case nor the later
// cases.
void ExpectDescribed(std::span<const MachineCase> cases) {
  for (const MachineCase& c : cases) {
    Described found = Describe(c.shape);
    EXPECT_EQ(found.group, c.expected.group) << c.machine;
    EXPECT_EQ(found.nodes, c.expected.nodes) << c.machine;
    EXPECT_EQ(found.cores, c.expected.cores) << c.machine;
    EXPECT_EQ(found.packages, c.expected.packages) << c.machine;
  }
}

// Every `step`-th CPU from `first` to `last`, as a list.
std::vector<unsigned> Every(unsigned first, unsigned last, unsigned step) {
  std::vector<unsigned> cpus;
  // `last` is included only when a step lands on it: 0 to 95 by 4 ends at 92. `step` must not be
  // 0, and `last` must leave room for a further step below the largest unsigned, or the loop would
  // not end.
  for (unsigned cpu = first; cpu <= last; cpu += step) {
    cpus.push_back(cpu);
  }
  return cpus;
}

std::string EveryList(unsigned first, unsigned last, unsigned step) {
  return CpuList(Every(first, last, step));
}

// As a shape's core function it makes each CPU a single-thread core of its own.
unsigned Self(unsigned cpu) { return cpu; }
// As a shape's package function it puts the whole machine in one package.
unsigned Zero(unsigned) { return 0; }

// The lists of `count` nodes of `size` consecutive CPUs each.
std::vector<std::string> ConsecutiveNodes(unsigned count, unsigned size) {
  std::vector<std::string> lists;
  for (unsigned node = 0; node < count; ++node) {
    // ConsecutiveNodes(4, 18) gives 0-17, 18-35, 36-53 and 54-71. A size of 0 would make the end
    // of node 0 wrap around, so `size` is at least 1.
    lists.push_back(EveryList(node * size, node * size + size - 1, 1));
  }
  return lists;
}

// Distance files as firmware writes them for nodes in packages: 10 to itself, 11 within its
// package, 21 to any other.
std::vector<std::string> PackageDistances(const std::vector<unsigned>& packageOfNode) {
  std::vector<std::string> rows;
  for (unsigned from = 0; from < packageOfNode.size(); ++from) {
    std::string row;
    for (unsigned to = 0; to < packageOfNode.size(); ++to) {
      // The node itself is tested first, since it also shares its own package and would otherwise
      // get 11. For packages {0, 1, 0, 1} the row of node 0 is "10 21 11 21".
      unsigned distance = from == to ? 10 : packageOfNode[from] == packageOfNode[to] ? 11 : 21;
      row += (to ? " " : "") + std::to_string(distance);
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<unsigned> Blocks(unsigned nodes, unsigned perPackage) {
  std::vector<unsigned> packages;
  for (unsigned node = 0; node < nodes; ++node) {
    // Blocks(4, 2) gives {0, 0, 1, 1}. `perPackage` must not be 0.
    packages.push_back(node / perPackage);
  }
  return packages;
}

// Where the fewest groups allow it, a package stays whole: the group is formed of units, the
// nodes that share a package together, when that takes no more groups than whole nodes do.
TEST(ProcessorGroup, PackagesStayWholeWhereThatTakesNoExtraGroup) {
  // A group holds at most 64 CPUs. Three packages of 24 take 2 groups whole and 2 by nodes of 12,
  // so packages win and the group is 0-47. Three packages of 40 take 3 groups whole, but their six
  // nodes of 20 fit three to a group and take 2, so nodes win and the group is 0-59. In the case
  // with distances "10 30 12 20", nodes 1 and 2 count as 12 together and join before node 3 at 20.
  const MachineCase cases[] = {
      {"2 packages of 18 two-thread cores, 2 nodes a package numbered by package",
       {72, [](unsigned c) { return c / 2; }, [](unsigned c) { return c / 36; },
        ConsecutiveNodes(4, 18), PackageDistances(Blocks(4, 2))},
       {"0-35", {"node 3FFFF 0", "node FFFFC0000 1"}, "18x2 flags 1", 1}},
      {"2 packages of 40, 4 nodes numbered alternately across them",
       {80,
        Self,
        [](unsigned c) { return c / 40; },
        {"0-19", "40-59", "20-39", "60-79"},
        PackageDistances({0, 1, 0, 1})},
       {"0-39", {"node FFFFF 0", "node FFFFF00000 2"}, "40x1 flags 0", 1}},
      {"2 packages of 48, 8 nodes of 12",
       {96, Self, [](unsigned c) { return c / 48; }, ConsecutiveNodes(8, 12),
        PackageDistances(Blocks(8, 4))},
       {"0-47",
        {"node FFF 0", "node FFF000 1", "node FFF000000 2", "node FFF000000000 3"},
        "48x1 flags 0",
        1}},
      {"3 packages of 24, 2 nodes a package: 2 groups either way",
       {72, Self, [](unsigned c) { return c / 24; }, ConsecutiveNodes(6, 12),
        PackageDistances(Blocks(6, 2))},
       {"0-47",
        {"node FFF 0", "node FFF000 1", "node FFF000000 2", "node FFF000000000 3"},
        "48x1 flags 0",
        2}},
      {"3 packages of 40, 2 nodes a package: whole packages would take 3 groups, nodes 2",
       {120, Self, [](unsigned c) { return c / 40; }, ConsecutiveNodes(6, 20),
        PackageDistances(Blocks(6, 2))},
       {"0-59",
        {"node FFFFF 0", "node FFFFF00000 1", "node FFFFF0000000000 2"},
        "60x1 flags 0",
        2}},
      {"4 packages of 40, 2 nodes a package: 4 groups against 3",
       {160, Self, [](unsigned c) { return c / 40; }, ConsecutiveNodes(8, 20),
        PackageDistances(Blocks(8, 2))},
       {"0-59",
        {"node FFFFF 0", "node FFFFF00000 1", "node FFFFF0000000000 2"},
        "60x1 flags 0",
        2}},
      {"1 package of 128, 4 nodes of 32: the node of CPU 0 and its nearest",
       {128, Self, Zero, ConsecutiveNodes(4, 32), {"10 20 12 20"}},
       {"0-31,64-95", {"node FFFFFFFF 0", "node FFFFFFFF00000000 2"}, "64x1 flags 0", 1}},
      {"1 node of 88 over 2 packages",
       {88, Self, [](unsigned c) { return c / 44; }, {"0-87"}},
       {"0-63", {"node FFFFFFFFFFFFFFFF 0"}, "64x1 flags 0", 2}},
      {"2 nodes of 64, a package each",
       {128, Self, [](unsigned c) { return c / 64; }, {"0-63", "64-127"}, {"10 21", "21 10"}},
       {"0-63", {"node FFFFFFFFFFFFFFFF 0"}, "64x1 flags 0", 1}},
      {"CPUs in no node, in a package of their own: farther than any node",
       {72, Self, [](unsigned c) { return c / 24; }, {"0-23", "", "48-71"}, {"10 21 21"}},
       {"0-23,48-71", {"node FFFFFF 0", "node FFFFFF000000 2"}, "48x1 flags 0", 2}},
      {"CPUs in no node, in the package of node 0: with node 0, before a nearer node",
       {80, Self, [](unsigned c) { return c / 40; }, {"0-19", "40-79"}, {"10 21", "21 10"}},
       {"0-39", {"node FFFFF 0"}, "40x1 flags 0", 1}},
      {"a unit is as near as its nearest node: nodes 1 and 2 share a package, node 2 nearest",
       {90,
        Self,
        [](unsigned c) { return c / 30; },
        {"0-29", "30-44", "45-59", "60-89"},
        {"10 30 12 20"}},
       {"0-59",
        {"node 3FFFFFFF 0", "node 1FFFC0000000 1", "node FFFE00000000000 2"},
        "60x1 flags 0",
        2}},
      {"2 packages of 40; node 0 CPUs 0-29, node 1 CPUs 40-79, CPUs 30-39 in no node",
       {80, Self, [](unsigned c) { return c / 40; }, {"0-29", "40-79"}},
       {"0-39", {"node 3FFFFFFF 0"}, "40x1 flags 0", 1}},
  };
  ExpectDescribed(cases);
}

// A group closes at the first node that does not fit; a later, smaller one is not tried. Nodes of
// 40, 30 and 20 taken by number stop at 70, leaving 0-39, though 40 and 20 would fit. A node of
// more than 64 CPUs is cut between cores instead.
TEST(ProcessorGroup, WholeNodesNearestFirstElseWholeCoresPackageByPackage) {
  // Two cuts, traced. A one-thread core and 31 two-thread cores make 63 CPUs; another pair would
  // make 65, so the group is 0-62. With packages numbered alternately, the 40 even CPUs of package
  // 0 come first and then 24 odd ones, 1 to 47, which gives 0-48 and the even CPUs 50 to 78.
  const MachineCase cases[] = {
      {"two sockets of 20 two-thread cores, numbered as x86 kernels number them",
       {80,
        [](unsigned c) { return c % 40; },
        [](unsigned c) { return c % 40 / 20; },
        {"0-19,40-59", "20-39,60-79"}},
       {"0-19,40-59", {"node FFFFFFFFFF 0"}, "20x2 flags 1", 1}},
      {"four nodes of 24 single-thread cores numbered node by node",
       {96, Self, [](unsigned c) { return c / 24; }, {"0-23", "24-47", "48-71", "72-95"}},
       {"0-47", {"node FFFFFF 0", "node FFFFFF000000 1"}, "48x1 flags 0", 2}},
      {"one node of 64 two-thread cores whose siblings are c and c+64",
       {128, [](unsigned c) { return c % 64; }, Zero, {"0-127"}},
       {"0-31,64-95", {"node FFFFFFFFFFFFFFFF 0"}, "32x2 flags 1", 1}},
      {"four nodes interleaved CPU by CPU, node 2 nearest to node 0",
       {96,
        Self,
        Zero,
        {EveryList(0, 95, 4), EveryList(1, 95, 4), EveryList(2, 95, 4), EveryList(3, 95, 4)},
        {"10 30 20 30"}},
       {EveryList(0, 94, 2), {"node 555555555555 0", "node AAAAAAAAAAAA 2"}, "48x1 flags 0", 1}},
      {"nodes of 40, 30 and 20 CPUs, the 20 nearest",
       {90, Self, Zero, {"0-39", "40-69", "70-89"}, {"10 20 15", "20 10 20", "15 20 10"}},
       {"0-39,70-89", {"node FFFFFFFFFF 0", "node FFFFF0000000000 2"}, "60x1 flags 0", 1}},
      {"the same with a distance file that names two nodes: by node number",
       {90, Self, Zero, {"0-39", "40-69", "70-89"}, {" 10\t20 "}},
       {"0-39", {"node FFFFFFFFFF 0"}, "40x1 flags 0", 1}},
      {"no node directory, 100 single-thread CPUs in one package",
       {100, Self, Zero},
       {"0-63", {"node FFFFFFFFFFFFFFFF 0"}, "64x1 flags 0", 1}},
      {"one large node of a single-thread core, then two-thread cores: the core that would "
       "make 65 is left out",
       {101, [](unsigned c) { return (c + 1) / 2; }, Zero},
       {"0-62", {"node 7FFFFFFFFFFFFFFF 0"}, "1x1 flags 0, 31x2 flags 1", 1}},
      {"no node directory, two packages of 40 cores numbered alternately",
       {80, Self, [](unsigned c) { return c % 2; }},
       {"0-48," + EveryList(50, 78, 2), {"node FFFFFFFFFFFFFFFF 0"}, "64x1 flags 0", 2}},
      {"two nodes of 48 whose first 8 CPUs are offline",
       {96, Self, Zero, {"0-47", "48-95"}, {}, "8-95"},
       {"8-47", {"node FFFFFFFFFF 0"}, "40x1 flags 0", 1}},
      {"the lowest CPU in no node: the CPUs that no node lists, without a node record",
       {100, Self, Zero, {"30-99"}},
       {"0-29", {}, "30x1 flags 0", 1}},
      {"a single CPU in no node is farther than any node",
       {100, Self, Zero, {"0-62", "64-99"}, {"10 20"}},
       {"0-62", {"node 7FFFFFFFFFFFFFFF 0"}, "63x1 flags 0", 1}},
      {"a node as far as can be still comes before the CPUs that no node lists",
       {70, Self, Zero, {"0-39", "50-69"}, {"10 18446744073709551615"}},
       {"0-39,50-69", {"node FFFFFFFFFF 0", "node FFFFF0000000000 1"}, "60x1 flags 0", 1}},
      {"a large node whose first cores have an offline thread: only online CPUs count",
       {100,
        [](unsigned c) { return c / 2; },
        Zero,
        {"0-99"},
        {},
        "0,2,4,6,8,10,12,14,16,18,20-99"},
       {EveryList(0, 18, 2) + ",20-73",
        {"node FFFFFFFFFFFFFFFF 0"},
        "10x1 flags 0, 27x2 flags 1",
        1}},
      {"a large node without core files: each CPU a core of its own",
       {100, [](unsigned c) { return c / 2; }, Zero, {"0-99"}, {}, "", true, false},
       {"0-63", {"node FFFFFFFFFFFFFFFF 0"}, "64x1 flags 0", 1}},
      {"cores whose second threads are in the other node: the flag counts them",
       {80, [](unsigned c) { return c % 40; }, Zero, {"0-39", "40-79"}},
       {"0-39", {"node FFFFFFFFFF 0"}, "40x1 flags 1", 1}},
      {"CPU 4294967295 online in a node of its own, grouped last, alone",
       {128,
        Self,
        [](unsigned c) { return c / 32; },
        {"0-31", "32-63", "64-95", "96-127", "4294967295"},
        {"10 20 30 30 30"},
        "0-127,4294967295"},
       {"0-63", {"node FFFFFFFF 0", "node FFFFFFFF00000000 1"}, "64x1 flags 0", 2}},
  };
  ExpectDescribed(cases);
}

// Groups are formed as Windows forms them at boot, from every CPU present in a node, online or
// not; the records describe the online CPUs of the group. Each tree shows its offline CPUs as
// the kernel does; today's group where only online CPUs counted is said beside it.
TEST(ProcessorGroup, NodesCountByTheirPresentCpus) {
  // With maxcpus=64, nodes 0 and 1 have 48 and 16 CPUs online, which would fit, but 48 and 48
  // present make 96, so the group is node 0 alone. With nosmt, a socket shows 32 CPUs online but
  // has 64 present and fills a group by itself. In the last case 32 and 32 present fit exactly,
  // and only the 40 online ones get records.
  const MachineCase cases[] = {
      {"four nodes of 48 booted with maxcpus=64 (one group of CPUs 0-63 in two nodes)",
       {.cpus = 192,
        .coreOf = Self,
        .packageOf = [](unsigned c) { return c / 48; },
        .nodeLists = ConsecutiveNodes(4, 48),
        .distances = PackageDistances(Blocks(4, 1)),
        .online = "0-63",
        .offlineAsTheKernelShows = true},
       {"0-47", {"node FFFFFFFFFFFF 0"}, "48x1 flags 0", 1}},
      {"two sockets of 32 two-thread cores with nosmt (both sockets' first threads)",
       {.cpus = 128,
        .coreOf = [](unsigned c) { return c % 64; },
        .packageOf = [](unsigned c) { return c % 64 / 32; },
        .nodeLists = {"0-31,64-95", "32-63,96-127"},
        .distances = {"10 21", "21 10"},
        .online = "0-63",
        .offlineAsTheKernelShows = true},
       {"0-31", {"node FFFFFFFF 0"}, "32x1 flags 0", 1}},
      {"two nodes of 34 with 4 of node 1 offline (all 64 online CPUs)",
       {.cpus = 68,
        .coreOf = Self,
        .packageOf = [](unsigned c) { return c / 34; },
        .nodeLists = ConsecutiveNodes(2, 34),
        .distances = {"10 21", "21 10"},
        .online = "0-63",
        .offlineAsTheKernelShows = true},
       {"0-33", {"node 3FFFFFFFF 0"}, "34x1 flags 0", 1}},
      {"node 1's offline CPUs keep it from node 0's group; node 2, nearer, joins (all 80)",
       {.cpus = 110,
        .coreOf = Self,
        .packageOf = [](unsigned c) { return c < 30   ? 0
                                             : c < 80 ? 1
                                                      : 2; },
        .nodeLists = {"0-29", "30-79", "80-109"},
        .distances = {"10 20 12"},
        .online = "0-49,80-109",
        .offlineAsTheKernelShows = true},
       {"0-29,80-109", {"node 3FFFFFFF 0", "node FFFFFFFC0000000 2"}, "60x1 flags 0", 2}},
      {"offline CPUs whose entries name no node count with the unlisted ones (all 60)",
       {.cpus = 80,
        .coreOf = Self,
        .packageOf = [](unsigned c) { return c / 30; },
        .nodeLists = ConsecutiveNodes(2, 30),
        .distances = {"10 20", "20 10"},
        .online = "0-59",
        .offlineAsTheKernelShows = true},
       {"0-59", {"node 3FFFFFFF 0", "node FFFFFFFC0000000 1"}, "60x1 flags 0", 2}},
      {"64 present, some offline: every online CPU",
       {.cpus = 64,
        .coreOf = Self,
        .packageOf = [](unsigned c) { return c / 32; },
        .nodeLists = ConsecutiveNodes(2, 32),
        .online = "0-31,40-47",
        .offlineAsTheKernelShows = true},
       {"0-31,40-47", {"node FFFFFFFF 0", "node FF00000000 1"}, "40x1 flags 0", 2}},
  };
  ExpectDescribed(cases);
}

// A listed node comes before the CPUs that no node lists even where nothing else tells them
// apart: as far as can be, and numbered as high as can be.
TEST(ProcessorGroup, TheHighestNodeAsFarAsCanBeStillComesBeforeTheUnlistedCpus) {
  // Nodes of 40 and 20 CPUs make 60, and the ten unlisted CPUs 40-49 would make 70. Had those ten
  // come first, the group would be 0-49 and node 4294967295 would no longer fit.
  TempTree tree;
  WriteMachine(tree, {70, Self, Zero, {"0-39"}});
  // Added by hand after WriteMachine, whose list of nodes is numbered from 0 and could not reach
  // this number.
  tree.File("devices/system/node/node4294967295/cpulist", "50-69\n");
  // One distance for each of the two nodes, in ascending order of node number; the second is the
  // largest 64-bit value.
  tree.File("devices/system/node/node0/distance", "10 18446744073709551615\n");
  Described found = DescribeTopology(ReadSysfsTopology(tree.Root().c_str()));
  EXPECT_EQ(found.group, "0-39,50-69");
  // The second mask has bits 40 to 59 set, the places of CPUs 50-69, as the unlisted CPUs take no
  // bits between.
  EXPECT_EQ(found.nodes, (Lines{"node FFFFFFFFFF 0", "node FFFFF0000000000 4294967295"}));
}

// A node's distance file is read only where a group can still grow, and once however many
// groups, and both groupings, need it.
TEST(ProcessorGroup, ADistanceFileIsReadWhereAGroupCanGrowAndOnlyOnce) {
  const struct {
    const char* machine;
    MachineShape shape;
    std::string group;
    // Indexed by node number. A node beyond the end of the list would go unchecked, so a case
    // lists a count for each of its nodes, zeros included.
    std::vector<unsigned> opens;  // of node N's distance file
  } cases[] = {
      {"64 CPUs in four nodes, two a package",
       {64, Self, [](unsigned c) { return c / 32; }, ConsecutiveNodes(4, 16),
        PackageDistances(Blocks(4, 2))},
       "0-63",
       {0, 0, 0, 0}},
      {"a first node of exactly 64: its group is full; the second group's node is read",
       {128,
        Self,
        [](unsigned c) { return c < 64   ? 0
                                : c < 96 ? 1
                                         : 2; },
        {"0-63", "64-95", "96-127"},
        {"10 20 20", "20 10 20", "20 20 10"}},
       "0-63",
       {0, 1, 0}},
      {"a unit of exactly 64 CPUs stays whole: both groupings need node 0's file",
       {128, Self, [](unsigned c) { return c / 64; }, ConsecutiveNodes(4, 32),
        PackageDistances({0, 1, 0, 1})},
       "0-63",
       {1, 1, 0, 0}},
  };
  // In the second case node 0 is full at 64, node 1 starts the next group and needs its distances,
  // and node 2 is then the only one left, so its file is not needed. In the third, node 2 is
  // nearest to node 0, so nodes alone would give 0-31,64-95; the expected 0-63 shows that the
  // whole package was kept, at two groups either way.
  for (const auto& c : cases) {
    TempTree tree;
    WriteMachine(tree, c.shape);
    // Made after the tree is written, and read before its log is counted: the log holds the calls
    // of the one Read below.
    MemoryFiles files(tree.Root());
    // The group is checked along with the opens, so that a distance file left unread cannot pass
    // when it changes the result.
    EXPECT_EQ(DescribeTopology(files.Read()).group, c.group) << c.machine;
    for (unsigned node = 0; node < c.opens.size(); ++node) {
      std::string path = "devices/system/node/node" + std::to_string(node) + "/distance";
      // A path that was not opened counts as 0, so the same comparison catches both a needless
      // open and a repeated one.
      EXPECT_EQ(CountCalls(files.Log(), MemoryFiles::Call::Open, path), c.opens[node])
          << c.machine << ": " << path;
    }
  }
}

}  // namespace
