#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/cpu_list.h"
#include "tests/temp_tree.h"

// The trees of machines the tests read: a small one written to order, and the real machines'
// dumps in the shared fixtures folder.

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
};
void WriteMachine(const TempTree& tree, const MachineShape& shape);

// The directory holding the shared fixtures, or "" when it is absent.
std::string FixturesDirectory();

// The machines whose trees the shared fixtures hold, named here so that each of their tests
// keeps its name whether the fixtures are there or not.
std::vector<std::string> FixtureNames();

// The names of the archives in the fixtures folder, sorted; none when it is absent.
std::vector<std::string> FixtureArchiveNames();

// The extracted `sys` tree of fixture `name`, unpacked once per test process; "" when it
// cannot be.
std::string FixtureSysRoot(const std::string& name);

// Fixture `name`'s expected report.
std::string FixtureReport(const std::string& name);
