#include "tests/machines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/program_run.h"

namespace fs = std::filesystem;

namespace {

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

}  // namespace

void WriteSmallMachine(const TempTree& tree, unsigned cpus, unsigned threads) {
  const std::string base = "devices/system/cpu/";
  tree.File(base + "online", CpuList(0, cpus - 1) + "\n");
  for (unsigned cpu = 0; cpu < cpus; ++cpu) {
    std::string dir = base + "cpu" + std::to_string(cpu);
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

void WriteMachine(const TempTree& tree, const MachineShape& shape) {
  const std::string base = "devices/system/cpu/";
  std::map<unsigned, std::vector<unsigned>> cores;
  std::map<unsigned, std::vector<unsigned>> packages;
  for (unsigned cpu = 0; cpu < shape.cpus; ++cpu) {
    cores[shape.coreOf(cpu)].push_back(cpu);
    packages[shape.packageOf(cpu)].push_back(cpu);
  }
  tree.File(base + "online",
            (shape.online.empty() ? CpuList(0, shape.cpus - 1) : shape.online) + "\n");
  for (unsigned cpu = 0; cpu < shape.cpus; ++cpu) {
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
  for (size_t node = 0; node < shape.nodeLists.size(); ++node) {
    std::string dir = "devices/system/node/node" + std::to_string(node) + "/";
    tree.File(dir + "cpulist", shape.nodeLists[node] + "\n");
    if (node < shape.distances.size()) {
      tree.File(dir + "distance", shape.distances[node] + "\n");
    }
  }
}

std::string FixturesDirectory() {
  std::error_code error;
  return fs::is_directory(CPUTOPO_FIXTURES_DIR, error) ? CPUTOPO_FIXTURES_DIR : "";
}

std::vector<std::string> FixtureNames() {
  return {
      "16amd64-8n2c",
      "16em64t-4s2c2t",
      "16em64t-4s2c2t-offlines",
      "20em64t-hybrid-1p6c2t+2ca4co1t",
      "256ppc-8n8s4t",
      "2arm-2c",
      "2ps3-2t",
      "32intel64-2p8co2t+8ve",
      "4fake-4gr1nu1pu",
      "8em64t-2s2ca2c",
      "nvidiagpunumanodes",
      "offline-cpu0-node0",
  };
}

std::vector<std::string> FixtureArchiveNames() {
  std::vector<std::string> names;
  std::string directory = FixturesDirectory();
  if (directory.empty()) {
    return names;
  }
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::string file = entry.path().filename().string();
    const std::string suffix = ".tar.bz2";
    if (file.size() > suffix.size() && file.ends_with(suffix)) {
      names.push_back(file.substr(0, file.size() - suffix.size()));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string FixtureSysRoot(const std::string& name) {
  static TempTree extracted;
  static std::map<std::string, std::string> roots;
  auto found = roots.find(name);
  if (found != roots.end()) {
    return found->second;
  }
  std::string archive = FixturesDirectory() + "/" + name + ".tar.bz2";
  ProgramRun tar = RunCommand({"tar", "-xjf", archive, "-C", extracted.Root()});
  if (!tar.Succeeded()) {
    ADD_FAILURE() << "cannot extract " << archive << ": " << tar.errors;
    return "";
  }
  return roots[name] = extracted.Path(name + "/sys");
}

std::string FixtureReport(const std::string& name) {
  return ReadWholeFile(FixturesDirectory() + "/" + name + ".expected");
}
