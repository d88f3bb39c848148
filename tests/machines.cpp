/*
 * Builds the sysfs trees that tests read, in two ways. WriteSmallMachine and WriteMachine compute
 * the topology, cache and node files from a few numbers or a MachineShape and write them into the
 * caller's TempTree. The fixture functions work from the machines folder instead: they list its
 * files by suffix, read expected reports, and turn a machine's text into a tree on disk. Those
 * built trees share one TempTree and a map of roots that last as long as the process, so a machine
 * is written once and later calls get the same path.
 */
#include "tests/machines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "platform/linux/sysfs_parse.h"
#include "tests/machine_text.h"

namespace fs = std::filesystem;

namespace {

// The size is text, so a caller can give "32K" or a plain count of bytes. Line size, ways and sets
// are the same for every cache, whatever its size.
void WriteCache(const TempTree& tree, const std::string& cpu, unsigned index, unsigned level,
                const char* type, const char* size, const std::string& shared) {
  std::string dir = cpu + "/cache/index" + std::to_string(index) + "/";
  tree.File(dir + "level", std::to_string(level) + "\n");
  tree.File(dir + "type", std::string(type) + "\n");
  tree.File(dir + "size", std::string(size) + "\n");
  tree.File(dir + "coherency_line_size", "64\n");
  tree.File(dir + "ways_of_associativity", "8\n");
  tree.File(dir + "number_of_sets", "64\n");
  tree.File(dir + "shared_cpu_list", shared + "\n");
}

// A file of the machines folder.
std::string MachinesFile(const std::string& file) {
  return std::string(CPUTOPO_MACHINES_DIR) + "/" + file;
}
}  // namespace

// Needs at least one CPU, since cpus - 1 would wrap, and a nonzero `threads` that divides `cpus`,
// or the last core's list would name CPUs beyond the last.
void WriteSmallMachine(const TempTree& tree, unsigned cpus, unsigned threads) {
  const std::string base = "devices/system/cpu/";
  tree.File(base + "online", CpuList(0, cpus - 1) + "\n");
  for (unsigned cpu = 0; cpu < cpus; ++cpu) {
    std::string dir = base + "cpu" + std::to_string(cpu);
    // Integer division rounds down to the core's first CPU: with two threads, CPU 5 gives 5 / 2 *
    // 2 = 4, so its core is CPUs 4 and 5.
    unsigned first = cpu / threads * threads;
    std::string core = CpuList(first, first + threads - 1);
    tree.File(dir + "/topology/core_cpus_list", core + "\n");
    tree.File(dir + "/topology/package_cpus_list", CpuList(0, cpus - 1) + "\n");
    WriteCache(tree, dir, 0, 1, "Data", "32K", core);
    WriteCache(tree, dir, 1, 1, "Instruction", "32K", core);
    WriteCache(tree, dir, 2, 2, "Unified", "1024K", core);
    WriteCache(tree, dir, 3, 3, "Unified", "32M", CpuList(0, cpus - 1));
  }
  tree.File("devices/system/node/node0/cpulist", CpuList(0, cpus - 1) + "\n");
}

namespace {

// An empty list gives an empty set without being parsed. A malformed one fails the test but does
// not stop it.
std::set<unsigned> CpusOfList(const std::string& list) {
  CpuSet set;
  EXPECT_TRUE(list.empty() || ParseCpuList(list, set)) << list;
  std::set<unsigned> cpus;
  for (const CpuRange& range : set) {
    // The 64-bit counter can step past a last CPU of 4294967295, where a 32-bit one would wrap to
    // 0 and never end.
    for (uint64_t cpu = range.first; cpu <= range.last; ++cpu) {
      cpus.insert(static_cast<unsigned>(cpu));
    }
  }
  return cpus;
}

// Node `node`'s offline CPU `cpu` as the kernel shows it: only the two entries.
void LinkOfflineCpu(const TempTree& tree, unsigned cpu, size_t node) {
  std::string cpuName = "cpu" + std::to_string(cpu);
  std::string nodeName = "node" + std::to_string(node);
  // A relative target starts at the folder holding the link: from cpu/cpu5, "../../node/node0"
  // leads to devices/system/node/node0.
  tree.Symlink("devices/system/cpu/" + cpuName + "/" + nodeName, "../../node/" + nodeName);
  tree.Symlink("devices/system/node/" + nodeName + "/" + cpuName, "../../cpu/" + cpuName);
}

}  // namespace

void WriteMachine(const TempTree& tree, const MachineShape& shape) {
  const std::string base = "devices/system/cpu/";
  std::string online = shape.online.empty() ? CpuList(0, shape.cpus - 1) : shape.online;
  std::set<unsigned> shown;  // the CPUs whose own files are written
  for (unsigned cpu = 0; cpu < shape.cpus; ++cpu) {
    shown.insert(cpu);
  }
  if (shape.offlineAsTheKernelShows) {
    shown = CpusOfList(online);
    tree.File(base + "present", CpuList(0, shape.cpus - 1) + "\n");
  }
  // Only shown CPUs are grouped, so an offline CPU without files appears in no other CPU's list.
  // Cores are keyed by `coreOf` alone: two packages must not reuse a core number, or their CPUs
  // would be listed as one core.
  std::map<unsigned, std::vector<unsigned>> cores;
  std::map<unsigned, std::vector<unsigned>> packages;
  for (unsigned cpu : shown) {
    cores[shape.coreOf(cpu)].push_back(cpu);
    packages[shape.packageOf(cpu)].push_back(cpu);
  }
  tree.File(base + "online", online + "\n");
  for (unsigned cpu = 0; shape.offlineAsTheKernelShows && cpu < shape.cpus; ++cpu) {
    if (shown.count(cpu) == 0) {
      tree.File(base + "cpu" + std::to_string(cpu) + "/online", "0\n");
    }
  }
  for (unsigned cpu : shown) {
    std::string dir = base + "cpu" + std::to_string(cpu);
    if (shape.coreFiles) {
      tree.File(dir + "/topology/core_cpus_list", CpuList(cores[shape.coreOf(cpu)]) + "\n");
    }
    tree.File(dir + "/topology/package_cpus_list", CpuList(packages[shape.packageOf(cpu)]) + "\n");
    if (shape.cpuCaches) {
      WriteCache(tree, dir, 0, 4, "Data", std::to_string(cpu + 1).c_str(), std::to_string(cpu));
    } else {
      WriteCache(tree, dir, 0, 1, "Data", "32K", CpuList(cores[shape.coreOf(cpu)]));
    }
  }
  // Kept across all nodes, so that an offline CPU listed by several is linked to the
  // lowest-numbered of them only.
  std::set<unsigned> linked;
  for (size_t node = 0; node < shape.nodeLists.size(); ++node) {
    std::string dir = "devices/system/node/node" + std::to_string(node) + "/";
    std::string list = shape.nodeLists[node];
    if (shape.offlineAsTheKernelShows) {
      std::vector<unsigned> listed;
      for (unsigned cpu : CpusOfList(list)) {
        if (shown.count(cpu) != 0) {
          listed.push_back(cpu);
        } else if (linked.insert(cpu).second) {
          LinkOfflineCpu(tree, cpu, node);
        }
      }
      list = CpuList(listed);
    }
    tree.File(dir + "cpulist", list + "\n");
    if (node < shape.distances.size()) {
      tree.File(dir + "distance", shape.distances[node] + "\n");
    }
  }
}

// `cpus` must be a multiple of 4 and not 0, so that both halvings are exact. With 8, half is 4:
// CPUs 1 and 5 share core 1, and CPUs 0, 1, 4 and 5 make package 0 and node 0. The functions
// capture `half` by value because they outlive this call.
MachineShape TwoSocketMachine(unsigned cpus) {
  unsigned half = cpus / 2;
  return {.cpus = cpus,
          .coreOf = [=](unsigned c) { return c % half; },
          .packageOf = [=](unsigned c) { return c % half / (half / 2); },
          .nodeLists = {CpuList(0, half / 2 - 1) + "," + CpuList(half, half + half / 2 - 1),
                        CpuList(half / 2, half - 1) + "," + CpuList(half + half / 2, cpus - 1)},
          .distances = {"10 21", "21 10"},
          .cpuCaches = false};
}

std::vector<std::string> FixtureNames() { return FixtureFileNames(".expected"); }

std::vector<std::string> FixtureFileNames(const std::string& suffix) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives no names instead of an exception.
  for (const auto& entry : fs::directory_iterator(CPUTOPO_MACHINES_DIR, error)) {
    std::string file = entry.path().filename().string();
    // The size must exceed the suffix's, so a file named just ".expected" does not become a
    // machine with an empty name.
    if (file.size() > suffix.size() && file.ends_with(suffix)) {
      names.push_back(file.substr(0, file.size() - suffix.size()));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string FixtureSysRoot(const std::string& name) {
  static TempTree built;
  static std::map<std::string, std::string> roots;
  auto found = roots.find(name);
  if (found != roots.end()) {
    return found->second;
  }
  std::string text = MachinesFile(name + ".tree");
  MachineTree tree = ReadMachineText(ReadWholeFile(text));
  std::string root = built.Path(name);
  std::string error = tree.error.empty() ? WriteMachineTree(tree, root) : tree.error;
  if (!error.empty()) {
    ADD_FAILURE() << text << ": " << error;
    return "";
  }
  // Recorded only after success, so a machine that failed is tried, and reported, again at the
  // next call.
  return roots[name] = root;
}

std::string FixtureReport(const std::string& name) {
  return ReadWholeFile(MachinesFile(name + ".expected"));
}
