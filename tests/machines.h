#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/cpu_list.h"
#include "tests/temp_tree.h"

// The trees of machines the tests read: a small one written to order, larger ones to a shape,
// and the real machines' dumps kept in the source tree.

// The root of a sysfs tree for CPUs 0 to cpus-1, `threads` to a core, one package, each core
// with its own L1 data and instruction and L2 caches and one L3 for all, and one NUMA node.
void WriteSmallMachine(const TempTree& tree, unsigned cpus, unsigned threads);

// A machine written to order, for trees larger than a small machine: CPU c's core and package
// are the CPUs whose `coreOf` and `packageOf` give c's number. Every CPU has a cache of its own,
// an L4 data cache whose size in bytes is its CPU number plus one, so that a record names the
// CPU it holds; or, without `cpuCaches`, each core has an L1 data cache.
struct MachineShape {
  unsigned cpus;
  std::function<unsigned(unsigned)> coreOf;
  std::function<unsigned(unsigned)> packageOf;
  std::vector<std::string> nodeLists = {};  // node N's cpulist; none: no node directory
  std::vector<std::string> distances = {};  // node N's distance file, where there is one
  std::string online = "";                  // the online list; "" for every CPU
  bool cpuCaches = true;
  bool coreFiles = true;  // without them, each CPU is a core of its own
  // With it, the tree has a present list of every CPU, and shows the CPUs that `online` leaves
  // out as the kernel shows an offline CPU: an online file holding 0, no topology or cache
  // folder, in no node's list and no other CPU's set, but an entry of the node that lists it
  // first, and with its own entry naming that node (links to each other, as in sysfs).
  // Without it, as an old kernel's tree: no present list, and an offline CPU keeps its files.
  bool offlineAsTheKernelShows = false;
};
void WriteMachine(const TempTree& tree, const MachineShape& shape);

// A two-socket machine of two-thread cores numbered as x86 kernels number them: siblings c and
// c + cpus/2, a socket and its node, the nodes 21 apart; each core with its L1 data cache.
MachineShape TwoSocketMachine(unsigned cpus);

// The real machines' trees kept as text in tests/machines, each NAME.tree beside the report
// NAME.expected; adding a machine is adding its two files.

// The machines of that folder: the names of their expected reports, sorted.
std::vector<std::string> FixtureNames();

// The names of the folder's files that end in `suffix`, without it, sorted.
std::vector<std::string> FixtureFileNames(const std::string& suffix);

// The `sys` root of machine `name`, built from its text once per test process; "" (and a failure
// of the test) when the text cannot be read or the tree not written.
std::string FixtureSysRoot(const std::string& name);

// Machine `name`'s expected report.
std::string FixtureReport(const std::string& name);
