#pragma once

#include <map>
#include <set>
#include <string>

// A machine's sysfs tree as text, one file a machine in tests/machines (its README describes
// the text): the one reader of it, for the tests and for the command that builds a tree on disk
// for the benchmark.

struct MachineTree {
  std::map<std::string, std::string> files;  // path below devices/system, then content
  std::set<std::string> directories;         // those that no file or deeper directory makes
  std::map<std::string, std::string> links;  // symbolic links below devices/system, then target
  std::string error;                         // "" when the text was whole and well formed
};

// The tree a machine's text describes. A malformed line stops the reading, the error naming
// its number; so do a path that is absolute, empty, or climbs with "..", and a link whose target
// is absolute or leads out of the tree, which would reach out of it.
MachineTree ReadMachineText(const std::string& text);

// Writes the tree below `sysRoot`/devices/system; "" on success, else what failed.
std::string WriteMachineTree(const MachineTree& tree, const std::string& sysRoot);
