#pragma once

#include <string>
#include <vector>

#include "tests/temp_tree.h"

// The trees of machines the tests read: a small one written to order, and the real machines'
// dumps in the shared fixtures folder.

// The root of a sysfs tree for CPUs 0 to cpus-1, `threads` to a core, one package, each core
// with its own L1 data and instruction and L2 caches and one L3 for all, and one NUMA node.
void WriteSmallMachine(const TempTree& tree, unsigned cpus, unsigned threads);

// The directory holding the shared fixtures, or "" when it is absent.
std::string FixturesDirectory();

// The fixtures' names, from their archives.
std::vector<std::string> FixtureNames();

// The extracted `sys` tree of fixture `name`, unpacked once per test process; "" when it
// cannot be.
std::string FixtureSysRoot(const std::string& name);

// Fixture `name`'s expected report.
std::string FixtureReport(const std::string& name);
