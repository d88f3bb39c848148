/*
 * Builds fake sysfs trees in temporary directories and turns what the topology code makes of them
 * into plain strings that tests can compare. A tree comes either from files written one by one or
 * from a fixture archive unpacked on first use. From there a test can run the real program with
 * the tree mounted over /sys, or render or list an already loaded topology inside the test
 * process. One more helper runs a callback in a child process where a single system call is made
 * to fail. The in-process rendering and the fixture cache keep static state, so they are meant for
 * one thread at a time.
 */
#include "tests/sysfs_tree.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "driver/run.h"
#include "platform/linux/kernel32.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

TempTree::TempTree() {
  std::string pattern = (fs::temp_directory_path() / "cputopo-test-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so the string needs a writable buffer and
  // afterwards holds the real directory name.
  if (!mkdtemp(pattern.data())) {
    ADD_FAILURE() << "cannot make a temporary directory";
  }
  root_ = pattern;
}

TempTree::~TempTree() {
  std::error_code ignored;
  // Removing entries needs owner access to the root, which a test may have taken away. The
  // error_code overloads keep the destructor from throwing.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
}

void TempTree::File(const std::string& relative, const std::string& content) const {
  fs::path path = Path(relative);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

void TempTree::Directory(const std::string& relative) const {
  fs::create_directories(Path(relative));
}

// The target is stored as given, so a relative one resolves from the link's own directory and need
// not exist.
void TempTree::Symlink(const std::string& relative, const std::string& target) const {
  fs::path path = Path(relative);
  fs::create_directories(path.parent_path());
  fs::create_symlink(target, path);
}

void TempTree::Remove(const std::string& relative) const { fs::remove_all(Path(relative)); }

namespace {

// Produces the kernel's CPU list form: 0 and 3 give "0-3", while 2 and 2 give just "2".
std::string List(unsigned first, unsigned last) {
  return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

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

// Both counts must be at least 1, since the code divides by threads and computes cpus - 1
// unsigned. Each core has its own L1 and L2 caches, and all CPUs share one L3, one package and one
// node.
void WriteSmallMachine(const TempTree& tree, unsigned cpus, unsigned threads) {
  const std::string base = "devices/system/cpu/";
  tree.File(base + "online", List(0, cpus - 1) + "\n");
  for (unsigned cpu = 0; cpu < cpus; ++cpu) {
    std::string dir = base + "cpu" + std::to_string(cpu);
    // Integer division rounds down to the core's first CPU: with 2 threads, CPU 5 gives 5 / 2 * 2
    // = 4, so the core list is "4-5".
    unsigned first = cpu / threads * threads;
    std::string core = List(first, first + threads - 1);
    tree.File(dir + "/topology/core_cpus_list", core + "\n");
    tree.File(dir + "/topology/package_cpus_list", List(0, cpus - 1) + "\n");
    WriteCache(tree, dir, 0, 1, "Data", "32K", core);
    WriteCache(tree, dir, 1, 1, "Instruction", "32K", core);
    WriteCache(tree, dir, 2, 2, "Unified", "1024K", core);
    WriteCache(tree, dir, 3, 3, "Unified", "32M", List(0, cpus - 1));
  }
  tree.File("devices/system/node/node0/cpulist", List(0, cpus - 1) + "\n");
}

std::string FixturesDirectory() {
  std::error_code error;
  return fs::is_directory(CPUTOPO_FIXTURES_DIR, error) ? CPUTOPO_FIXTURES_DIR : "";
}

std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  std::string directory = FixturesDirectory();
  if (directory.empty()) {
    return names;
  }
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::string file = entry.path().filename().string();
    const std::string suffix = ".tar.bz2";
    // The strict size comparison skips a file named only with the suffix, which would give an
    // empty fixture name.
    if (file.size() > suffix.size() && file.ends_with(suffix)) {
      names.push_back(file.substr(0, file.size() - suffix.size()));
    }
  }
  // Directory iteration order is unspecified, so sorting keeps the list stable between runs.
  std::sort(names.begin(), names.end());
  return names;
}

// Unpacks each archive once per process and remembers its path. A failed extraction is not
// remembered, so a later call tries again. The archive must hold a top directory with the
// fixture's name and a sys directory inside it.
std::string FixtureSysRoot(const std::string& name) {
  static TempTree extracted;
  static std::map<std::string, std::string> roots;
  auto found = roots.find(name);
  if (found != roots.end()) {
    return found->second;
  }
  std::string archive = FixturesDirectory() + "/" + name + ".tar.bz2";
  std::string command = "tar -xjf '" + archive + "' -C '" + extracted.Root() + "'";
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "cannot extract " << archive;
    return "";
  }
  return roots[name] = extracted.Path(name + "/sys");
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

ProgramRun RunProgramWithSys(const std::string& root) {
  TempTree work;
  // The private mount namespace keeps the bind mount away from the rest of the system, and
  // creating it needs mount privileges. The outer shell opens both output files, so messages from
  // unshare or mount also land in the errors. Because of exec, the program's own exit code is
  // passed up; timeout reports 124 when the minute runs out.
  std::string command = "timeout 60 unshare --mount sh -c \"mount --bind '" + root +
                        "' /sys && exec '" CPUTOPO_PROGRAM "'\" >'" + work.Path("out") + "' 2>'" +
                        work.Path("err") + "'";
  int status = std::system(command.c_str());
  ProgramRun run;
  run.exited = WIFEXITED(status);
  run.exitCode = run.exited ? WEXITSTATUS(status) : -1;
  run.output = ReadWholeFile(work.Path("out"));
  run.errors = ReadWholeFile(work.Path("err"));
  return run;
}

namespace {

// The platform hook is a plain function pointer and cannot capture, so the topology reaches
// ServeQuery through this variable.
const SysfsTopology* servedTopology = nullptr;

int ServeQuery(void* block, uint32_t* count) {
  return ServeLogicalProcessorInformation(*servedTopology, block, count);
}

}  // namespace

std::string RenderTopology(const SysfsTopology& topology) {
  servedTopology = &topology;
  TopologyPlatform platform = SystemTopologyPlatform();
  // Any requested name resolves to ServeQuery, so the report reads the given topology instead of
  // querying the machine.
  platform.GetProcAddress = [](void*, const char*) -> LogicalProcessorInformationFunction {
    return ServeQuery;
  };
  CapturedConsole console;
  RunProcessorReport(platform);
  return console.Bytes();
}

std::vector<std::string> DescribeRecords(const SysfsTopology& topology) {
  std::vector<std::string> lines;
  auto buffer = ProcessorInformationBuffer{const_cast<uint8_t*>(topology.records.data()),
                                           static_cast<uint32_t>(topology.records.size())};
  static const char* const types[] = {"unified", "instruction", "data", "trace"};
  for (uint32_t i = 0; i < CountWholeRecords(buffer); ++i) {
    ProcessorRecord r = ReadProcessorRecord(buffer, i);
    char mask[24];
    std::snprintf(mask, sizeof mask, "%llX", static_cast<unsigned long long>(r.ProcessorMask));
    std::string line;
    switch (r.Relationship) {
      case RelationProcessorCore:
        line = std::string("core ") + mask + " flags " + std::to_string(r.Reserved[0]);
        break;
      case RelationProcessorPackage:
        line = std::string("package ") + mask;
        break;
      case RelationNumaNode:
        line = std::string("node ") + mask + " " + std::to_string(r.Reserved[0]);
        break;
      case RelationCache:
        // For mask 3, level 1, type 2, 8 ways, 64-byte lines and size 32768 this gives "cache 3 L1
        // data 8w 64B 32768".
        line = std::string("cache ") + mask + " L" + std::to_string(r.Cache.Level) + " " +
               (r.Cache.Type >= 0 && r.Cache.Type < 4 ? types[r.Cache.Type] : "?") + " " +
               std::to_string(r.Cache.Associativity) + "w " + std::to_string(r.Cache.LineSize) +
               "B " + std::to_string(r.Cache.Size);
        break;
      default:
        line = "relationship " + std::to_string(r.Relationship);
    }
    // Shown only when nonzero, so an unexpected value changes the line and breaks an exact
    // comparison.
    if (r.Relationship != RelationCache && r.Reserved[1] != 0) {
      line += " reserved " + std::to_string(r.Reserved[1]);
    }
    lines.push_back(line);
  }
  return lines;
}

// A seccomp filter cannot be removed once installed, so the body runs in a forked child and its
// string returns through a pipe. Changes the body makes to memory are lost with the child.
std::string WithoutOpenat2(int error, const std::function<std::string()>& body) {
  int ends[2];
  if (pipe(ends) != 0) {
    return "child failed";
  }
  pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    // Loads the system call number; on a match the jump falls through to the errno return,
    // otherwise it skips one instruction to the allow. The error must fit the low 16 bits that
    // carry it.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & 0xFFFF)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without privileges, the kernel accepts a filter only after no_new_privs is set, so the order
    // matters.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
      _exit(1);
    }
    std::string result = body();
    bool written =
        write(ends[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, which
    // would otherwise print twice.
    _exit(written ? 0 : 1);
  }
  // The parent must drop its write end, or read would never report end of file.
  close(ends[1]);
  std::string result;
  char buffer[4096];
  ssize_t got = 0;
  // Draining comes before waitpid because a result larger than the pipe's capacity blocks the
  // child until someone reads it.
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0) {
    result.append(buffer, static_cast<size_t>(got));
  }
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "child failed";
}
