#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// What lscpu, another reader of the same kernel, shows of this machine, read from its
// parsable output.

// A line of that output split at its commas.
std::vector<std::string> SplitFields(const std::string& text);

// The caches of one row of `lscpu -p`, as "L1d/ID": util-linux before 2.40 gives each cache a
// column of its own ("...,Node,,L1d,L1i,L2,L3" over "0,0,0,0,,0,0,0,0"), later ones one column
// of them all ("...,Node,L1d:L1i:L2:L3" over "0,0,0,0,0:0:0:0").
std::vector<std::string> LscpuCaches(const std::vector<std::string>& columns,
                                     const std::vector<std::string>& fields);

// This machine as lscpu sees it, counted as our summary counts: "cpus", "cores", "packages",
// "nodes" and the caches by level, "L1" to "L3", of the first 64 online CPUs, which on a
// machine of at most 64 CPUs are the group the records describe; none when lscpu cannot run.
std::map<std::string, size_t> LscpuCounts();
