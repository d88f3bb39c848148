// Whole sysfs trees written from arbitrary input and read by the layer: it must end, and when
// it reports, its report must hold together as the tests' one checker of reports says. Small
// trees are edited file by file; machines of more than 64 CPUs are drawn from a few bytes, so
// that the group the records describe can be checked against what the tree says.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/linux/sysfs_topology.h"
#include "tests/cpu_list.h"
#include "tests/record_text.h"
#include "tests/report_check.h"
#include "topology/records.h"

namespace fs = std::filesystem;

namespace {

void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

const char* const CpuFiles[] = {
    "online",
    "topology/core_cpus_list",
    "topology/thread_siblings",
    "topology/package_cpus_list",
    "topology/core_siblings",
    "cache/index0/level",
    "cache/index0/type",
    "cache/index0/size",
    "cache/index0/shared_cpu_list",
    "cache/index1/level",
    "cache/index1/type",
    "cache/index1/shared_cpu_map",
    "cache/index1/ways_of_associativity",
    "cache/index1/number_of_sets",
    "cache/index3/level",
    "cache/index3/type",
    "cache/index3/shared_cpu_list",
    "cache/index3/coherency_line_size",
};

// Where the trees are written: memory-backed where there is such a place, since every input
// writes one anew; removed at exit, and when a run was killed, by the next run.
struct ScratchDirectory {
  std::string path;

  ScratchDirectory() {
    std::error_code error;
    fs::path base =
        fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    for (const auto& entry : fs::directory_iterator(base, error)) {
      std::string name = entry.path().filename().string();
      long pid =
          name.rfind(Prefix, 0) == 0 ? std::strtol(name.c_str() + Prefix.size(), nullptr, 10) : 0;
      if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        fs::remove_all(entry.path(), error);
      }
    }
    path = (base / (Prefix + std::to_string(getpid()) + "-XXXXXX")).string();
    Require(mkdtemp(path.data()) != nullptr);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }

  static inline const std::string Prefix = "cputopo-fuzz-";
};

// The scratch tree, emptied for the next input.
std::string EmptyTree() {
  static const ScratchDirectory scratch;
  std::error_code ignored;
  fs::remove_all(scratch.path + "/devices", ignored);
  return scratch.path;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  std::ofstream(path, std::ios::binary) << content;
}

std::string List(const std::set<unsigned>& cpus) {
  return CpuList(std::vector<unsigned>(cpus.begin(), cpus.end()));
}

// A machine of more than 64 CPUs as its tree says it is.
struct LargeMachine {
  unsigned cpus = 0;
  std::vector<unsigned> coreOf;
  std::vector<unsigned> packageOf;
  std::vector<std::set<unsigned>> nodeLists;  // none: no node directory
  std::vector<unsigned> distances;            // node 0's; none where they do not count
  std::set<unsigned> online;
  bool present = false;  // every CPU present, the offline ones shown as the kernel shows them
};

// Input: 0xFF, then bytes for the CPU count, the threads of a core and how siblings are
// numbered, the packages, the nodes and the range each lists (they may overlap), the offline
// CPUs, node 0's distances, and whether the offline CPUs are present as the kernel shows them
// (no files of their own, in no list or set, an entry naming each node that would list them)
// or as an old kernel does (no present list, their files kept). Every online CPU has an L4 data
// cache of its own whose size is its number plus one, so that the report names the CPU of each
// logical processor.
LargeMachine WriteLargeMachine(const std::string& root, const uint8_t* data, size_t size) {
  auto byte = [&](size_t i) -> unsigned { return i < size ? data[i] : 0; };
  LargeMachine machine;
  machine.cpus = 65 + byte(1);
  unsigned threads = 1 + byte(2) % 4;
  bool siblingsApart = byte(2) & 4;
  unsigned coreCount = (machine.cpus + threads - 1) / threads;
  unsigned packages = 1 + byte(3) % 4;
  std::map<unsigned, std::set<unsigned>> cores;
  std::map<unsigned, std::set<unsigned>> packageCpus;
  for (unsigned cpu = 0; cpu < machine.cpus; ++cpu) {
    unsigned core = siblingsApart ? cpu % coreCount : cpu / threads;
    machine.coreOf.push_back(core);
    cores[core].insert(cpu);
    packageCpus[core * packages / coreCount].insert(cpu);
    machine.packageOf.push_back(core * packages / coreCount);
  }
  unsigned nodes = byte(4) % 9;
  for (unsigned node = 0; node < nodes; ++node) {
    unsigned first = byte(5 + 2 * node) * machine.cpus / 256;
    unsigned last = std::min(machine.cpus - 1, first + byte(6 + 2 * node) * machine.cpus / 128);
    std::set<unsigned> listed;
    for (unsigned cpu = first; cpu <= last; ++cpu) {
      listed.insert(cpu);
    }
    machine.nodeLists.push_back(listed);
  }
  unsigned offline = byte(21) % 64;
  for (unsigned cpu = offline; cpu < machine.cpus; ++cpu) {
    machine.online.insert(cpu);
  }
  machine.present = byte(33) & 1;
  auto shown = [&](const std::set<unsigned>& cpus) {
    std::set<unsigned> kept;
    std::set_intersection(cpus.begin(), cpus.end(), machine.online.begin(), machine.online.end(),
                          std::inserter(kept, kept.end()));
    return machine.present ? kept : cpus;
  };
  const std::string cpuRoot = root + "/devices/system/cpu/";
  WriteFile(cpuRoot + "online", List(machine.online) + "\n");
  if (machine.present) {
    WriteFile(cpuRoot + "present", CpuList(0, machine.cpus - 1) + "\n");
  }
  for (unsigned cpu = 0; cpu < machine.cpus; ++cpu) {
    std::string dir = cpuRoot + "cpu" + std::to_string(cpu) + "/";
    for (unsigned node = 0; machine.present && !machine.online.count(cpu) && node < nodes; ++node) {
      if (machine.nodeLists[node].count(cpu)) {
        std::error_code ignored;
        fs::create_directories(dir, ignored);
        fs::create_symlink("../../node/node" + std::to_string(node),
                           dir + "node" + std::to_string(node), ignored);
      }
    }
    if (machine.present && !machine.online.count(cpu)) {
      continue;
    }
    WriteFile(dir + "topology/core_cpus_list", List(shown(cores[machine.coreOf[cpu]])) + "\n");
    for (const auto& [package, members] : packageCpus) {
      if (members.count(cpu)) {
        WriteFile(dir + "topology/package_cpus_list", List(shown(members)) + "\n");
      }
    }
    WriteFile(dir + "cache/index0/level", "4\n");
    WriteFile(dir + "cache/index0/type", "Data\n");
    WriteFile(dir + "cache/index0/size", std::to_string(cpu + 1) + "\n");
    WriteFile(dir + "cache/index0/shared_cpu_list", std::to_string(cpu) + "\n");
  }
  unsigned distances = byte(22) % 10;  // node 0's, right in count or not
  for (unsigned node = 0; node < nodes; ++node) {
    const std::string dir = root + "/devices/system/node/node" + std::to_string(node) + "/";
    WriteFile(dir + "cpulist", List(shown(machine.nodeLists[node])) + "\n");
    if (node == 0 && distances > 0) {
      std::string row;
      for (unsigned other = 0; other < distances; ++other) {
        unsigned distance = 10 + byte(23 + other) % 30;
        row += (other ? " " : "") + std::to_string(distance);
        if (distances == nodes) {
          machine.distances.push_back(distance);
        }
      }
      WriteFile(dir + "distance", row + "\n");
    }
  }
  return machine;
}

// What the records say of a large machine: each logical processor's CPU, by its private cache,
// and the node of each.
struct Described {
  std::vector<unsigned> group;  // the CPU of bit k
  std::map<unsigned, unsigned> nodeOf;
  std::vector<uint64_t> cores;
};

Described DescribeLargeMachine(const SysfsTopology& topology) {
  Described described;
  std::map<unsigned, unsigned> cpuOfBit;
  std::vector<std::pair<uint64_t, unsigned>> nodes;
  ProcessorInformationBuffer buffer{const_cast<uint8_t*>(topology.records.data()),
                                    static_cast<uint32_t>(topology.records.size())};
  for (uint32_t i = 0; i < CountWholeRecords(buffer); ++i) {
    ProcessorRecord record = ReadProcessorRecord(buffer, i);
    if (record.Relationship == RelationCache && record.Cache.Level == 4) {
      Require(std::popcount(record.ProcessorMask) == 1);
      cpuOfBit[static_cast<unsigned>(std::countr_zero(record.ProcessorMask))] =
          record.Cache.Size - 1;
    } else if (record.Relationship == RelationProcessorCore) {
      described.cores.push_back(record.ProcessorMask);
    } else if (record.Relationship == RelationNumaNode) {
      nodes.push_back({record.ProcessorMask, static_cast<unsigned>(record.Reserved[0])});
    }
  }
  for (const auto& [bit, cpu] : cpuOfBit) {
    Require(bit == described.group.size());
    described.group.push_back(cpu);
  }
  for (const auto& [mask, number] : nodes) {
    for (uint64_t rest = mask; rest != 0; rest &= rest - 1) {
      Require(static_cast<size_t>(std::countr_zero(rest)) < described.group.size());
      described.nodeOf[described.group[static_cast<size_t>(std::countr_zero(rest))]] = number;
    }
  }
  return described;
}

// The group Windows would form around the lowest online CPU, worked out plainly from the
// machine: nodes (-1 for the CPUs that no node lists, farthest of all) gathered into items, each
// as large as its present CPUs, groups formed of whole items nearest first, the first begun with
// the item of that CPU's node, and the packages kept whole where that takes no more groups than
// whole nodes do. `whole` says whether it kept them.
struct Grouping {
  std::set<int> firstGroup;  // its nodes
  bool whole = false;
  std::set<int> apart;  // the nodes of units too large for a group, each an item of its own
};

using Items = std::vector<std::set<int>>;

unsigned FormGroups(const Items& items, const std::map<int, std::set<unsigned>>& nodeCpus,
                    const std::vector<unsigned>& distances, int bootNode,
                    std::set<int>& firstGroup) {
  auto cpusOf = [&](const std::set<int>& item) {
    size_t cpus = 0;
    for (int node : item) {
      cpus += nodeCpus.at(node).size();
    }
    return cpus;
  };
  auto lowestCpu = [&](const std::set<int>& item) {
    unsigned lowest = UINT32_MAX;
    for (int node : item) {
      lowest = std::min(lowest, *nodeCpus.at(node).begin());
    }
    return lowest;
  };
  std::vector<bool> grouped(items.size());
  unsigned groups = 0;
  for (size_t left = items.size(); left > 0;) {
    size_t first = items.size();
    for (size_t i = 0; i < items.size(); ++i) {
      bool boot = items[i].count(bootNode) == 1;
      if (groups == 0 ? boot
                      : !grouped[i] && (first == items.size() ||
                                        lowestCpu(items[i]) < lowestCpu(items[first]))) {
        first = i;
      }
    }
    grouped[first] = true;
    --left;
    std::set<int> members = items[first];
    size_t size = cpusOf(items[first]);
    if (size > 64) {
      groups += static_cast<unsigned>((size + 63) / 64);
    } else {
      int from = -1;
      for (int node : items[first]) {
        from = *nodeCpus.at(node).begin() == lowestCpu(items[first]) ? node : from;
      }
      from = groups == 0 ? bootNode : from;
      auto key = [&](const std::set<int>& item) {
        uint64_t distance = UINT64_MAX;
        for (int node : item) {
          uint64_t d = node < 0                          ? UINT64_MAX
                       : from == 0 && !distances.empty() ? distances[static_cast<size_t>(node)]
                                                         : 0;
          distance = std::min(distance, d);
        }
        auto lowestNode = item.upper_bound(-1);
        bool listed = lowestNode != item.end();
        return std::make_tuple(distance, !listed, listed ? *lowestNode : 0);
      };
      std::vector<size_t> order;
      for (size_t i = 0; i < items.size(); ++i) {
        if (!grouped[i]) {
          order.push_back(i);
        }
      }
      std::sort(order.begin(), order.end(),
                [&](size_t a, size_t b) { return key(items[a]) < key(items[b]); });
      for (size_t i : order) {
        if (size + cpusOf(items[i]) > 64) {
          break;
        }
        size += cpusOf(items[i]);
        grouped[i] = true;
        --left;
        members.insert(items[i].begin(), items[i].end());
      }
      ++groups;
    }
    if (groups == 1 || firstGroup.empty()) {
      firstGroup = members;
    }
  }
  return groups;
}

// `nodeCpus` holds each node's present CPUs; `nodeOf` the node of each online CPU.
Grouping GroupOf(const LargeMachine& machine, const std::map<int, std::set<unsigned>>& nodeCpus,
                 const std::map<unsigned, int>& nodeOf, int bootNode) {
  Items byNodes;
  std::map<int, int> unitOf;  // union-find over the nodes, by the packages they share
  for (const auto& [node, cpus] : nodeCpus) {
    byNodes.push_back({node});
    unitOf[node] = node;
  }
  std::function<int(int)> root = [&](int node) {
    return unitOf[node] == node ? node : unitOf[node] = root(unitOf[node]);
  };
  std::map<unsigned, int> packageNode;
  for (unsigned cpu : machine.online) {
    unsigned package = machine.packageOf[cpu];
    int node = nodeOf.at(cpu);
    if (packageNode.count(package) == 0) {
      packageNode[package] = node;
    }
    unitOf[root(node)] = root(packageNode[package]);
  }
  std::map<int, std::set<int>> units;
  for (const auto& [node, cpus] : nodeCpus) {
    units[root(node)].insert(node);
  }
  Items byUnits;
  for (const auto& [unit, members] : units) {
    size_t cpus = 0;
    for (int node : members) {
      cpus += nodeCpus.at(node).size();
    }
    for (int node : members) {
      byUnits.push_back(cpus > 64 ? std::set<int>{node} : members);
      if (cpus <= 64) {
        break;
      }
    }
  }
  Grouping nodesFirst;
  Grouping unitsFirst;
  unitsFirst.whole = true;
  for (const auto& [unit, members] : units) {
    size_t cpus = 0;
    for (int node : members) {
      cpus += nodeCpus.at(node).size();
    }
    if (cpus > 64) {
      unitsFirst.apart.insert(members.begin(), members.end());
    }
  }
  unsigned groupsByNodes =
      FormGroups(byNodes, nodeCpus, machine.distances, bootNode, nodesFirst.firstGroup);
  unsigned groupsByUnits =
      FormGroups(byUnits, nodeCpus, machine.distances, bootNode, unitsFirst.firstGroup);
  return groupsByUnits <= groupsByNodes ? unitsFirst : nodesFirst;
}

// The group's promises, checked against the tree: at most 64 CPUs, ascending, the lowest online
// CPU first; each CPU in the node that lists it first; and the group made of whole nodes, or,
// where the first node can hold more than a group, of whole cores. A node counts by its present
// CPUs, an offline one in the node that would list it first, where the tree says which are
// present; else by its online CPUs.
void CheckLargeMachine(const LargeMachine& machine, const SysfsTopology& topology) {
  Described described = DescribeLargeMachine(topology);
  const std::vector<unsigned>& group = described.group;
  Require(!group.empty() && group.size() <= 64);
  Require(std::is_sorted(group.begin(), group.end()));
  Require(group.front() == *machine.online.begin());
  uint64_t coreBits = 0;
  for (uint64_t core : described.cores) {
    coreBits |= core;
  }
  Require(static_cast<size_t>(std::popcount(coreBits)) == group.size());
  std::map<unsigned, unsigned> trueNode;  // each online CPU's node, if any lists it
  for (size_t node = machine.nodeLists.size(); node-- > 0;) {
    for (unsigned cpu : machine.nodeLists[node]) {
      trueNode[cpu] = static_cast<unsigned>(node);
    }
  }
  if (machine.nodeLists.empty()) {
    for (unsigned cpu = 0; cpu < machine.cpus; ++cpu) {
      trueNode[cpu] = 0;
    }
  }
  std::map<int, std::set<unsigned>> nodeCpus;  // -1 for the CPUs that no node lists
  std::map<int, std::set<unsigned>> nodePresent;
  for (unsigned cpu = 0; cpu < machine.cpus; ++cpu) {
    if (machine.online.count(cpu) || machine.present) {
      int node = trueNode.count(cpu) ? static_cast<int>(trueNode[cpu]) : -1;
      nodePresent[node].insert(cpu);
      if (machine.online.count(cpu)) {
        nodeCpus[node].insert(cpu);
      }
    }
  }
  size_t present = machine.present ? machine.cpus : machine.online.size();
  std::set<unsigned> inGroup(group.begin(), group.end());
  std::set<int> groupNodes;
  for (unsigned cpu : group) {
    Require(machine.online.count(cpu) == 1);
    bool listed = trueNode.count(cpu) == 1;
    Require(described.nodeOf.count(cpu) == (listed ? 1u : 0u));
    Require(!listed || described.nodeOf[cpu] == trueNode[cpu]);
    groupNodes.insert(listed ? static_cast<int>(trueNode[cpu]) : -1);
  }
  int firstNode = trueNode.count(group.front()) ? static_cast<int>(trueNode[group.front()]) : -1;
  bool splitNode = nodePresent[firstNode].size() > 64;
  if (present <= 64) {
    Require(inGroup == machine.online);
  } else if (!splitNode) {
    for (int node : groupNodes) {
      Require(std::includes(inGroup.begin(), inGroup.end(), nodeCpus[node].begin(),
                            nodeCpus[node].end()));
    }
    std::map<unsigned, int> nodeOf;
    for (unsigned cpu : machine.online) {
      nodeOf[cpu] = trueNode.count(cpu) ? static_cast<int>(trueNode[cpu]) : -1;
    }
    Grouping expected = GroupOf(machine, nodePresent, nodeOf, firstNode);
    std::erase_if(expected.firstGroup, [&](int node) { return nodeCpus[node].empty(); });
    Require(groupNodes == expected.firstGroup);
    for (unsigned cpu : machine.online) {  // kept whole, no package is split
      bool sharesPackage = std::any_of(group.begin(), group.end(), [&](unsigned member) {
        return machine.packageOf[member] == machine.packageOf[cpu];
      });
      Require(!expected.whole || !sharesPackage || expected.apart.count(nodeOf[cpu]) == 1 ||
              inGroup.count(cpu) == 1);
    }
  }
  for (unsigned cpu : group) {  // every core of the group's nodes whole
    for (unsigned other : machine.online) {
      int node = trueNode.count(other) ? static_cast<int>(trueNode[other]) : -1;
      if (machine.coreOf[other] == machine.coreOf[cpu] && groupNodes.count(node)) {
        Require(inGroup.count(other) == 1);
      }
    }
  }
}

// Input: edits of one selector byte and a text up to the next newline. The selector picks a
// CPU (0 to 7) and one of its files, a NUMA node's list, or the online list.
void WriteTree(const std::string& root, const uint8_t* data, size_t size) {
  std::error_code ignored;
  fs::create_directories(root + "/devices/system/cpu/cpu0/cache", ignored);
  size_t at = 0;
  while (at < size) {
    uint8_t selector = data[at++];
    size_t end = at;
    while (end < size && data[end] != '\n') {
      ++end;
    }
    std::string content(reinterpret_cast<const char*>(data + at), end - at);
    at = end + 1;
    std::string path;
    constexpr unsigned fileCount = sizeof CpuFiles / sizeof CpuFiles[0];
    if (selector < 8 * fileCount) {
      path = "/devices/system/cpu/cpu" + std::to_string(selector / fileCount) + "/" +
             CpuFiles[selector % fileCount];
    } else if (selector < 8 * fileCount + 8) {
      path = "/devices/system/node/node" + std::to_string(selector % 8) + "/cpulist";
    } else {
      path = "/devices/system/cpu/online";
    }
    WriteFile(root + path, content);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) {
    return 0;
  }
  bool large = size > 0 && data[0] == 0xFF;
  LargeMachine machine;
  std::string root = EmptyTree();
  if (large) {
    machine = WriteLargeMachine(root, data, size);
  } else {
    WriteTree(root, data, size);
  }
  SysfsTopology topology = ReadSysfsTopology(root.c_str());
  if (topology.error != 0) {
    Require(topology.records.empty());
    Require(topology.error == 2 || topology.error == 5 || topology.error == 50);
    return 0;
  }
  Require(!topology.records.empty() && topology.records.size() % ProcessorRecordSize == 0);
  Require(LayerReportInconsistency(RenderTopology(topology)).empty());
  if (large) {
    CheckLargeMachine(machine, topology);
  }
  return 0;
}
