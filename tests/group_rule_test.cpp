// The group rule over values: nodes, packages, cores and distances as plain tables, no tree,
// and what the rule asks of its lookups counted.

#include "platform/linux/group_rule.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/sysfs_parse.h"
#include "tests/cpu_list.h"

namespace {

// A machine as the rule's values. A CPU that no list names is unknown to that kind: in no
// node, in no known package, in no known core.
struct Machine {
  // The index is the node's number, and "" stands for a node with no online CPU, which still keeps
  // its number and may have present CPUs in `offline`.
  std::vector<std::string> nodes;                     // node N's online CPUs
  std::string unlisted = "";                          // the online CPUs that no node lists
  std::vector<std::string> packages;                  // each package's CPUs
  // Rows may be given for some nodes and left out for later ones: {{10, 20, 20}} tells node 0's
  // distances and leaves those of nodes 1 and 2 unknown. A row that is given needs an entry for
  // the number of each listed node the rule works with, as `Distances` reads it with at().
  std::vector<std::vector<uint64_t>> distances = {};  // node N's to each node; none: unknown
  // Each core's CPUs. Left empty, the core lookup fails for whatever CPU is asked.
  std::vector<std::string> cores = {};
  // This may be longer than `nodes`: with nodes {"0-47"} and offline {"", "48-63"}, node 1 exists
  // through its offline CPUs alone.
  std::vector<std::string> offline = {};  // node N's present CPUs that are offline
  std::string unlistedOffline = "";       // those in no node
};

// The empty string is taken as the empty set without calling the parser. A list that does not
// parse fails the running test but does not stop it, so the caller goes on with whatever the set
// then holds.
CpuSet Cpus(const std::string& list) {
  CpuSet set;
  EXPECT_TRUE(list.empty() || ParseCpuList(list, set)) << list;
  return set;
}

// The set of `sets` that holds `cpu`.
bool SetOf(const std::vector<std::string>& sets, uint32_t cpu, CpuSet& found) {
  // Lists are tried in order and the first that holds the CPU wins. `found` is touched only on a
  // match, when its former contents are replaced; on false it is as the caller passed it.
  for (const std::string& list : sets) {
    CpuSet set = Cpus(list);
    if (CpuSetContains(set, cpu)) {
      found.clear();
      AddCpuSet(found, set);
      return true;
    }
  }
  return false;
}

// What the rule formed and what it asked: each node's distances by number, and the CPUs whose
// package and core it asked, in order.
struct Formed {
  std::string group;
  // Keyed by node number, though the rule asks by index. A node that was never asked has no entry,
  // so an expected {} means that no distances were asked at all.
  std::map<uint32_t, unsigned> distancesAsked;
  std::vector<unsigned> packagesAsked;
  std::vector<unsigned> coresAsked;
};

// What the three lookups below get through their untyped `context`. It holds references, so the
// machine, the inputs and the record must outlive the call of the rule that uses it.
struct Lookup {
  const Machine& machine;
  const GroupInputs& inputs;
  Formed& formed;
};

// `node` is an index into the rule's own list of nodes, not a node number, so it is translated
// before the machine's table is read. The row answers in the same terms: one entry per node of
// that list, in its order.
bool Distances(uint32_t node, HeapArray<uint64_t>& row, void* context) {
  auto& lookup = *static_cast<Lookup*>(context);
  uint32_t number = lookup.inputs.nodes[node].number;
  // Counted before the table is looked at, so a question that gets no answer counts too: the case
  // whose distances are unknown still expects one question each for nodes 0 and 1.
  ++lookup.formed.distancesAsked[number];
  if (number >= lookup.machine.distances.size() || lookup.machine.distances[number].empty()) {
    return false;
  }
  for (const GroupNode& to : lookup.inputs.nodes) {
    // CPUs in no node have no number to look up, so their place is filled with 0 to keep the row
    // aligned with the nodes. The rule must not take that 0 as near: with node 1 at UINT64_MAX and
    // CPUs 60-69 unlisted, the expected group is 0-59.
    row.push_back(to.listed ? lookup.machine.distances[number].at(to.number) : 0);
  }
  return true;
}

// The CPU is noted whether or not its package is known, and in the order asked, which lets a test
// tell which CPU the rule took as the start of the next package.
bool Package(uint32_t cpu, CpuSet& cpus, void* context) {
  auto& lookup = *static_cast<Lookup*>(context);
  lookup.formed.packagesAsked.push_back(cpu);
  return SetOf(lookup.machine.packages, cpu, cpus);
}

// Works as `Package` does over the cores. A failed lookup is noted as well, so a machine without
// cores still shows how many CPUs were asked about.
bool Core(uint32_t cpu, CpuSet& cpus, void* context) {
  auto& lookup = *static_cast<Lookup*>(context);
  lookup.formed.coresAsked.push_back(cpu);
  return SetOf(lookup.machine.cores, cpu, cpus);
}

// A heap whose every block ends where a page begins that cannot be touched, so that the rule's
// first read or write past the end of any of its arrays ends the test there. Each block's
// mapping is noted just before it.
struct GuardedMapping {
  void* start;
  // The whole mapping, the untouchable page included, as munmap needs it; `size` is the part the
  // caller asked for, which a later resize needs to know how much to copy.
  size_t length;
  size_t size;
};

// Valid only for a block that `ResizeGuarded` returned, and not for null: it steps back from the
// block to the note written there.
GuardedMapping& MappingOf(void* block) {
  return *reinterpret_cast<GuardedMapping*>(static_cast<char*>(block) - sizeof(GuardedMapping));
}

void ReleaseGuarded(void* block) {
  if (block) {
    // The note lies inside the mapping about to go, so it is copied out first.
    GuardedMapping mapping = MappingOf(block);
    munmap(mapping.start, mapping.length);
  }
}

// The block lies at the end of its pages, so a size that is a multiple of 8, as every array's
// is, keeps it aligned for the rule's values.
void* ResizeGuarded(void* block, size_t size) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Room for the note and the block, rounded up to whole pages, plus one page for the guard. With
  // pages of 4096 and a note of 24 bytes, a block of 4072 fits one page and maps 8192 bytes, while
  // one of 4080 needs two and maps 12288.
  size_t length = (sizeof(GuardedMapping) + size + page - 1) / page * page + page;
  void* start = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) {
    return nullptr;
  }
  char* guard = static_cast<char*>(start) + length - page;
  // On either failure the old block is left as it was and still belongs to the caller, as with
  // realloc.
  if (mprotect(guard, page, PROT_NONE) != 0) {
    munmap(start, length);
    return nullptr;
  }
  // Counting back from the guard puts the block's last byte right before it. The slack from
  // rounding falls at the front, ahead of the note, where an overrun past the end does not reach.
  void* grown = guard - size;
  MappingOf(grown) = {start, length, size};
  // A resize always moves the block to a new mapping and unmaps the old one, so a pointer kept
  // from before the resize faults when used. The smaller of the two sizes is copied, which covers
  // shrinking as well as growing.
  if (block) {
    std::memcpy(grown, block, std::min(size, MappingOf(block).size));
    ReleaseGuarded(block);
  }
  return grown;
}

// Given below to the rule's inputs and to the group it fills. The sets that `Cpus` makes are built
// without it.
LayerHeap guardedHeap{ResizeGuarded, ReleaseGuarded};

template <typename Visit>
void ForEachCpu(const CpuSet& set, Visit visit) {
  for (const CpuRange& range : set) {
    // The counter is wider than a CPU number because a range may end at 4294967295, as one case's
    // does: a 32-bit counter would wrap to 0 there and the loop would not end.
    for (uint64_t cpu = range.first; cpu <= range.last; ++cpu) {
      visit(static_cast<uint32_t>(cpu));
    }
  }
}

// Turns a machine's lists into the rule's inputs, runs the rule once with the counting lookups,
// and returns the group in list form with what was asked on the way.
Formed FormFirstGroupOf(const Machine& machine) {
  // Each CPU goes to the lowest node that lists it, else to the unlisted ones.
  std::map<uint32_t, std::pair<bool, uint32_t>> owners;
  // Nodes are taken in rising number and emplace leaves an existing entry alone, which is what
  // gives a CPU listed twice to the lower node, and a CPU that is also in `unlisted` to its node.
  for (uint32_t number = 0; number < machine.nodes.size(); ++number) {
    ForEachCpu(Cpus(machine.nodes[number]),
               [&](uint32_t cpu) { owners.emplace(cpu, std::pair{true, number}); });
  }
  ForEachCpu(Cpus(machine.unlisted),
             [&](uint32_t cpu) { owners.emplace(cpu, std::pair{false, 0U}); });
  GroupInputs inputs(guardedHeap);
  // The map is walked in CPU order, so CPUs arrive rising even where nodes interleave: for
  // "0-39,80-119" and "40-79", node 0's come first, then node 1's, then node 0's again. Each is
  // added as a run of one.
  for (const auto& [cpu, owner] : owners) {
    AddGroupRun(inputs, {cpu, cpu}, owner.first, owner.second);
  }
  // Bounded by the offline lists and not by `nodes`, so that a node with no online CPU is added
  // too.
  for (uint32_t number = 0; number < machine.offline.size(); ++number) {
    ForEachCpu(Cpus(machine.offline[number]),
               [&](uint32_t cpu) { AddOfflineGroupCpus(inputs, {cpu, cpu}, true, number); });
  }
  for (const CpuRange& range : Cpus(machine.unlistedOffline)) {
    AddOfflineGroupCpus(inputs, range, false, 0);
  }
  Formed formed;
  Lookup lookup{machine, inputs, formed};
  // The group's own storage is guarded as well, so a write past its end is caught like one past
  // the inputs' arrays.
  CpuSet group(guardedHeap);
  FormFirstGroup(inputs, {Distances, Package, Core, &lookup}, group);
  formed.group = CpuList(group);
  return formed;
}

// Nodes of the given sizes, numbered and placed in CPU order.
std::vector<std::string> Consecutive(const std::vector<unsigned>& sizes) {
  // Sizes {40, 30, 20} give "0-39", "40-69" and "70-89". A size must be at least 1, since the last
  // CPU is reckoned as first + size - 1.
  std::vector<std::string> lists;
  unsigned first = 0;
  for (unsigned size : sizes) {
    lists.push_back(CpuList(first, first + size - 1));
    first += size;
  }
  return lists;
}

// The packages that hold whole nodes: package P holds the nodes whose `packageOf` is P.
std::vector<std::string> PackagesOfNodes(const std::vector<std::string>& nodes,
                                         const std::vector<unsigned>& packageOf) {
  // `packageOf` needs an entry for each node. Four nodes of 16 with {0, 0, 1, 1} give "0-31" and
  // "32-63"; the map puts the packages in order of their numbers.
  std::map<unsigned, std::vector<unsigned>> cpus;
  for (size_t node = 0; node < nodes.size(); ++node) {
    CpuSet set = Cpus(nodes[node]);
    for (const CpuRange& range : set) {
      for (unsigned cpu = range.first; cpu <= range.last; ++cpu) {
        cpus[packageOf[node]].push_back(cpu);
      }
    }
  }
  std::vector<std::string> lists;
  for (const auto& [package, members] : cpus) {
    lists.push_back(CpuList(members));
  }
  return lists;
}

// Firmware's distances for nodes in packages: 10 to itself, 11 within its package, 21 beyond.
std::vector<std::vector<uint64_t>> PackageDistances(const std::vector<unsigned>& packageOf) {
  // For {0, 0, 1, 1}, node 0's row is 10, 11, 21, 21 and node 2's is 21, 21, 10, 11.
  std::vector<std::vector<uint64_t>> rows;
  for (unsigned from = 0; from < packageOf.size(); ++from) {
    rows.emplace_back();
    for (unsigned to = 0; to < packageOf.size(); ++to) {
      rows.back().push_back(from == to ? 10 : packageOf[from] == packageOf[to] ? 11 : 21);
    }
  }
  return rows;
}

// Every node's distances are known here, while the cores are left unknown and no CPU is unlisted
// or offline.
Machine InPackages(const std::vector<unsigned>& sizes, const std::vector<unsigned>& packageOf) {
  std::vector<std::string> nodes = Consecutive(sizes);
  return {nodes, "", PackagesOfNodes(nodes, packageOf), PackageDistances(packageOf)};
}

using Asked = std::map<uint32_t, unsigned>;

// The group formed of `values`, and how many of each lookup it asked.
void ExpectFormed(const char* machine, const Machine& values, const std::string& group,
                  const Asked& distancesAsked, size_t packagesAsked, size_t coresAsked) {
  Formed formed = FormFirstGroupOf(values);
  EXPECT_EQ(formed.group, group) << machine;
  // The maps are compared whole, so a node asked twice fails the test just as one asked needlessly
  // or not at all does.
  EXPECT_EQ(formed.distancesAsked, distancesAsked) << machine;
  EXPECT_EQ(formed.packagesAsked.size(), packagesAsked) << machine;
  EXPECT_EQ(formed.coresAsked.size(), coresAsked) << machine;
}

// A group holds at most 64 CPUs. Nodes of 40, 30 and 20 with the last nearest give 40 + 20 = 60,
// and the 30 would make 90. Whole packages are kept unless they cost more groups: two of 48 take
// two groups, as their eight nodes of 12 would (60, then 36), so the first is 0-47. Three of 40
// would take three groups where their nodes of 20 take two, so the first is 0-59. Nodes where a
// later group begins are asked as well, such as node 5 in the first of these.
TEST(GroupRule, WholeUnitsNearestFirstAskingEachNodesDistancesOnce) {
  const struct {
    const char* machine;
    Machine values;
    std::string group;
    Asked distancesAsked;
    size_t packagesAsked;
  } cases[] = {
      {"64 CPUs in four nodes: all of them, asking nothing",
       InPackages({16, 16, 16, 16}, {0, 0, 1, 1}),
       "0-63",
       {},
       0},
      {"65 CPUs in four nodes: node 0 and its package's other node",
       InPackages({16, 16, 16, 17}, {0, 0, 1, 1}),
       "0-31",
       {{0, 1}},
       2},
      {"nodes of 40, 30 and 20, one package, the 20 nearest",
       {Consecutive({40, 30, 20}), "", {"0-89"}, {{10, 20, 15}, {20, 10, 20}, {15, 20, 10}}},
       "0-39,70-89",
       {{0, 1}},
       1},
      {"equally far: by node number",
       {Consecutive({30, 30, 30}), "", {"0-89"}, {{10, 20, 20}}},
       "0-59",
       {{0, 1}},
       1},
      {"the first node that does not fit ends the group, though a later one would fit",
       {Consecutive({30, 40, 20}), "", {"0-89"}, {{10, 15, 20}}},
       "0-29",
       {{0, 1}, {1, 1}},
       1},
      {"node 0's distances unknown: by node number",
       {Consecutive({40, 30, 20}), "", {"0-89"}},
       "0-39",
       {{0, 1}, {1, 1}},
       1},
      {"a group full at 64 asks no distances; the next group asks its own node's",
       {Consecutive({64, 32, 32}), "", {"0-63", "64-95", "96-127"}, {{10, 20, 20}, {20, 10, 20}}},
       "0-63",
       {{1, 1}},
       3},
      {"a unit of exactly 64 CPUs stays whole, though node 2 is nearer than node 1",
       {Consecutive({32, 32, 32, 32}), "", {"0-63", "64-127"}, {{10, 21, 11, 21}}},
       "0-63",
       {{0, 1}, {1, 1}},
       2},
      {"a unit is as near as its nearest node, the nearest its second",
       {Consecutive({30, 15, 15, 30}), "", {"0-29", "30-59", "60-89"}, {{10, 30, 12, 20}}},
       "0-59",
       {{0, 1}, {1, 1}},
       3},
      {"a unit is as near as its nearest node, the nearest its first",
       {Consecutive({30, 15, 15, 30}), "", {"0-29", "30-59", "60-89"}, {{10, 12, 30, 20}}},
       "0-59",
       {{0, 1}, {2, 1}},
       3},
      {"2 packages of 48, 8 nodes of 12: whole packages take no more groups",
       InPackages({12, 12, 12, 12, 12, 12, 12, 12}, {0, 0, 0, 0, 1, 1, 1, 1}),
       "0-47",
       {{0, 1}, {5, 1}},
       2},
      {"3 packages of 40, 2 nodes a package: whole packages would take 3 groups, nodes 2",
       InPackages({20, 20, 20, 20, 20, 20}, {0, 0, 1, 1, 2, 2}),
       "0-59",
       {{0, 1}, {2, 1}, {3, 1}},
       3},
      {"a package that begins at a node's last CPU unites that node with the next",
       {Consecutive({20, 20, 20, 20}), "", {"0-18", "19-39", "40-79"}, {{10, 30, 12, 30}}},
       "0-39",
       {{0, 1}},
       3},
      {"a package of 128, nodes of 32: a unit larger than a group leaves its nodes apart",
       {Consecutive({32, 32, 32, 32}), "", {"0-127"}, {{10, 20, 12, 20}}},
       "0-31,64-95",
       {{0, 1}, {1, 1}},
       1},
      {"a unit larger than a group whose first node is not its root leaves that node apart too",
       {{"0-9,60-69", "10-59", "70-129"},
        "",
        {"0-9", "10-69", "70-129"},
        {{10, 20, 20}, {20, 10, 20}}},
       "0-9,60-69",
       {{0, 1}, {1, 1}},
       3},
      {"CPUs in no node are farther than any node, however far",
       {Consecutive({40, 20}), "60-69", {"0-69"}, {{10, UINT64_MAX}}},
       "0-59",
       {{0, 1}},
       1},
      {"CPUs in no node sharing node 0's package join it before a nearer node",
       {{"0-19", "40-79"}, "20-39", {"0-39", "40-79"}, {{10, 11}, {11, 10}}},
       "0-39",
       {{0, 1}},
       2},
      {"the lowest CPU in no node: the nodes by number, and no distances asked",
       {{"70-99", "30-69"}, "0-29", {"0-99"}, {{10, 20}, {20, 10}}},
       "0-29,70-99",
       {},
       1},
      {"a later node larger than a group fills groups of its own, asking no distances",
       {Consecutive({32, 100, 32}), "", {"0-31", "32-131", "132-163"}, {{10, 20, 30}}},
       "0-31",
       {{0, 1}},
       3},
      {"packages taking as many groups as nodes stay whole, the nodes' last group one node",
       {Consecutive({16, 16, 16, 16, 40}),
        "",
        {"0-15,64-103", "16-47", "48-63"},
        {{10, 11, 11, 11, 21}}},
       "0-15,64-103",
       {{0, 1}, {1, 1}},
       3},
      {"the largest CPU number, in a node of its own after a full first node",
       {{"0-63", "4294967295"}, "", {"0-63", "4294967295"}, {{10, 20}, {20, 10}}},
       "0-63",
       {},
       2},
  };
  for (const auto& c : cases) {
    // No first node in this table is larger than a group, so none has to be split and no core may
    // be asked.
    ExpectFormed(c.machine, c.values, c.group, c.distancesAsked, c.packagesAsked, 0);
  }
}

TEST(GroupRule, ALargeFirstNodeGivesWholeCoresAskingOnlyItsOwnPackages) {
  // Fifty cores of two: "0-1", "2-3" and so on to "98-99". CPUs from 100 on are in no known core.
  std::vector<std::string> pairs;
  for (unsigned cpu = 0; cpu < 100; cpu += 2) {
    pairs.push_back(CpuList(cpu, cpu + 1));
  }
  // One single CPU and then pairs, so that the count stays odd: 1 + 31 × 2 = 63, and the next pair
  // would make 65. That is 32 cores taken and a 33rd asked about but left out.
  std::vector<std::string> oddPairs = {"0"};
  for (unsigned cpu = 1; cpu < 100; cpu += 2) {
    oddPairs.push_back(CpuList(cpu, cpu + 1));
  }
  std::vector<unsigned> evens;
  std::vector<unsigned> odds;
  for (unsigned cpu = 0; cpu < 80; ++cpu) {
    (cpu % 2 ? odds : evens).push_back(cpu);
  }
  // The first package's 40 even CPUs and the lowest 24 odd ones, 1 to 47, make exactly 64.
  std::vector<unsigned> alternate = evens;
  alternate.insert(alternate.end(), odds.begin(), odds.begin() + 24);
  const struct {
    const char* machine;
    Machine values;
    std::string group;
    std::vector<unsigned> packagesAsked;
    size_t coresAsked;  // each core it took, and one that would not fit
  } cases[] = {
      {"a node of 100 over two packages, a second node beyond it",
       {{"0-99", "100-139"}, "", {"0-49", "50-99", "100-139"}, {{10, 20}}, pairs},
       "0-63",
       {0, 50},
       32},
      {"a node of 80 on both sides of another node: only its own CPUs and packages",
       {{"0-39,80-119", "40-79"}, "", {"0-59", "60-119"}, {{10, 20}}},
       "0-39,80-103",
       {0, 80},
       64},
      {"the core that would make 65 is left out",
       {{"0-99"}, "", {"0-99"}, {}, oddPairs},
       "0-62",
       {0},
       33},
      {"its packages unknown: one package holds every CPU left",
       {{"0-99"}, "", {}, {}, pairs},
       "0-63",
       {0},
       32},
      {"its cores unknown: each CPU a core of its own", {{"0-99"}, "", {"0-99"}}, "0-63", {0}, 64},
      {"a group full where a package ends asks no later package",
       {{"0-99"}, "", {"0-31", "32-63", "64-99"}},
       "0-63",
       {0, 32},
       64},
      {"packages numbered alternately: the first package whole, then the second's cores",
       {{"0-79"}, "", {CpuList(evens), CpuList(odds)}},
       CpuList(alternate),
       {0, 1},
       64},
      {"the lowest CPUs in no node, more than a group",
       {{"80-99"}, "0-79", {"0-39", "40-99"}},
       "0-63",
       {0, 40},
       64},
  };
  for (const auto& c : cases) {
    Formed formed = FormFirstGroupOf(c.values);
    EXPECT_EQ(formed.group, c.group) << c.machine;
    // The CPUs themselves are compared here, in order, not just their count. For node 0 of
    // "0-39,80-119", CPU 0 brings in 0-39 and the next one left is 80, so {0, 80} shows that CPU
    // 60, of the same package as 80 but of another node, was not asked about.
    EXPECT_EQ(formed.packagesAsked, c.packagesAsked) << c.machine;
    EXPECT_EQ(formed.coresAsked.size(), c.coresAsked) << c.machine;
    // With a first node that alone overfills the group there is no other node to rank, so even the
    // rows that give distances expect no question.
    EXPECT_TRUE(formed.distancesAsked.empty()) << c.machine;
  }
}

// Groups are formed by what each node can hold, its present CPUs, online or not, and describe
// the online ones; each row's group where only online CPUs counted is said beside it.
TEST(GroupRule, NodesCountByTheirPresentCpus) {
  // Thirty cores covering CPUs 0-59. In the last row all thirty are asked about, one question for
  // each; in the row before it the group ends at CPU 29, after fifteen.
  std::vector<std::string> pairs;
  for (unsigned cpu = 0; cpu < 60; cpu += 2) {
    pairs.push_back(CpuList(cpu, cpu + 1));
  }
  const struct {
    const char* machine;
    Machine values;
    std::string group;
    Asked distancesAsked;
    size_t packagesAsked;
    size_t coresAsked;
  } cases[] = {
      {"four nodes of 48 with only CPUs 0-63 started: node 0 alone (all 64)",
       {{"0-47", "48-63", "", ""},
        "",
        {"0-47", "48-63"},
        {{10, 21, 21, 21}, {21, 10, 21, 21}},
        {},
        {"", "64-95", "96-143", "144-191"}},
       "0-47",
       {{0, 1}, {1, 1}, {2, 1}},
       2,
       0},
      {"two sockets of 32 two-thread cores with the second threads offline: a socket (all 64)",
       {{"0-31", "32-63"}, "", {"0-31", "32-63"}, {{10, 21}, {21, 10}}, {}, {"64-95", "96-127"}},
       "0-31",
       {},
       2,
       0},
      {"two nodes of 34, four of node 1 offline: node 0 (all 64)",
       {{"0-33", "34-63"}, "", {"0-33", "34-63"}, {{10, 21}, {21, 10}}, {}, {"", "64-67"}},
       "0-33",
       {{0, 1}},
       2,
       0},
      {"64 present, a node of them all offline: every online CPU, asking nothing (the same)",
       {{"0-47"}, "", {"0-47"}, {{10, 21}, {21, 10}}, {}, {"", "48-63"}},
       "0-47",
       {},
       0,
       0},
      {"a node whose CPUs are all offline stays a unit apart from the package (the same)",
       {{"0-47"}, "", {"0-47"}, {{10, 21}, {21, 10}}, {}, {"", "48-64"}},
       "0-47",
       {{0, 1}},
       1,
       0},
      {"the group begins at the lowest online CPU, not at a lower offline one (the same)",
       {{"20-59", "60-89"}, "", {"20-59", "60-89"}, {{10, 21}, {21, 10}}, {}, {"", "0-19"}},
       "20-59",
       {{0, 1}},
       2,
       0},
      {"offline CPUs in no node count with the unlisted ones (0-39,80-99)",
       {{"0-29", "80-99"}, "30-39", {"0-99"}, {{10, 21}, {21, 10}}, {}, {}, "40-79"},
       "0-29,80-99",
       {{0, 1}},
       1,
       0},
      {"a first node larger than a group by its offline CPUs: its online cores (0-29,70-89)",
       {{"0-29", "70-89"}, "", {"0-29", "70-89"}, {{10, 21}, {21, 10}}, pairs, {"30-69"}},
       "0-29",
       {},
       1,
       15},
      {"a first node of 100, 60 online: every online core, the offline ones after (all 60)",
       {{"0-59"}, "", {"0-59"}, {}, pairs, {"60-99"}},
       "0-59",
       {},
       1,
       30},
  };
  for (const auto& c : cases) {
    // The number of cores asked is a column of this table, since its last two rows have a first
    // node that is larger than a group once its offline CPUs count.
    ExpectFormed(c.machine, c.values, c.group, c.distancesAsked, c.packagesAsked, c.coresAsked);
  }
}

}  // namespace
