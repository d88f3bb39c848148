// Whole sysfs trees written from arbitrary input and read by the layer: it must end, and when
// it reports, its report must hold together as the tests' one checker of reports says.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/sysfs_topology.h"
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

// Input: edits of one selector byte and a text up to the next newline. The selector picks a
// CPU (0 to 7) and one of its files, a NUMA node's list, or the online list.
std::string WriteTree(const uint8_t* data, size_t size) {
  static const ScratchDirectory scratch;
  const std::string& root = scratch.path;
  std::error_code ignored;
  fs::remove_all(root + "/devices", ignored);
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
    fs::create_directories(fs::path(root + path).parent_path(), ignored);
    std::ofstream(root + path, std::ios::binary) << content;
  }
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) {
    return 0;
  }
  std::string root = WriteTree(data, size);
  SysfsTopology topology = ReadSysfsTopology(root.c_str());
  if (topology.error != 0) {
    Require(topology.records.empty());
    Require(topology.error == 2 || topology.error == 5 || topology.error == 50);
    return 0;
  }
  Require(!topology.records.empty() && topology.records.size() % ProcessorRecordSize == 0);
  Require(LayerReportInconsistency(RenderTopology(topology)).empty());
  return 0;
}
