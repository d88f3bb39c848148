#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/sysfs_topology.h"

// A directory tree made for one test and removed after it.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  // Writes a file, making its directories.
  void File(const std::string& relative, const std::string& content) const;
  void Directory(const std::string& relative) const;
  void Symlink(const std::string& relative, const std::string& target) const;
  void Remove(const std::string& relative) const;

 private:
  std::string root_;
};

// The root of a sysfs tree for CPUs 0 to cpus-1, `threads` to a core, one package, each core
// with its own L1 data and instruction and L2 caches and one L3 for all, and one NUMA node.
void WriteSmallMachine(const TempTree& tree, unsigned cpus, unsigned threads);

// The directory holding the shared fixtures, or "" when it is absent.
std::string FixturesDirectory();

// The fixtures' names, from their archives.
std::vector<std::string> FixtureNames();

// The extracted `sys` tree of fixture `name`, unpacked once per test process.
std::string FixtureSysRoot(const std::string& name);

std::string ReadWholeFile(const std::string& path);

// One run of the real program with `root` shown to it as /sys in a mount namespace of its own
// (root only). The exit code is 124 when the program had not ended within a minute.
struct ProgramRun {
  bool exited = false;
  int exitCode = -1;
  std::string output;
  std::string errors;
};
ProgramRun RunProgramWithSys(const std::string& root);

// The program's whole output for a topology, served through the layer's query contract.
std::string RenderTopology(const SysfsTopology& topology);

// One line a record, such as "core 3 flags 1", "cache 3 L1 data 8w 64B 32768",
// "package F", "node F 0", for tests that check what was found rather than its layout.
std::vector<std::string> DescribeRecords(const SysfsTopology& topology);

// What `body` returns when it runs in a child process whose openat2 fails with `error` (ENOSYS
// as on kernels before 5.6, EPERM as under a seccomp filter); "child failed" when it could not.
std::string WithoutOpenat2(int error, const std::function<std::string()>& body);
