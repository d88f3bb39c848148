// Trees that broken kernels, odd firmware and bad dumps produce, made from a real machine's:
// the layer ends promptly and either fails cleanly or gives a report that holds together.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "tests/child_process.h"
#include "tests/machines.h"
#include "tests/program_run.h"
#include "tests/record_text.h"
#include "tests/report_check.h"

namespace fs = std::filesystem;

namespace {

// Both paths are relative to the tree's root and end in a slash, so that a name can be appended
// directly.
const std::string Cpu = "devices/system/cpu/";
const std::string Node = "devices/system/node/";

// Changes the regular files at any depth under `below`. The paths are gathered before the first
// change, so rewriting files cannot disturb the walk. is_regular_file follows a link, hence the
// second test: a link to a file is passed over.
void ForEachFile(const TempTree& tree, const std::string& below,
                 const std::function<void(const fs::path&)>& change) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(tree.Path(below))) {
    if (entry.is_regular_file() && !entry.is_symlink()) {
      files.push_back(entry.path());
    }
  }
  for (const fs::path& file : files) {
    change(file);
  }
}

// Replaces the whole content, creating the file if it is absent but not its directory. The ASSERT
// returns from this function alone, so the caller goes on with its next file; GoogleTest still
// leaves out the test body, as the fatal failure came during SetUp.
void Overwrite(const fs::path& file, const std::string& content) {
  FILE* stream = std::fopen(file.c_str(), "wb");
  ASSERT_NE(stream, nullptr) << file;
  EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), stream), content.size()) << file;
  EXPECT_EQ(std::fclose(stream), 0) << file;
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

// One case: a copy of `fixture` is changed by `apply`, then `endlessFile`, where given, is
// replaced, so that file must still exist once `apply` is done.
struct Damage {
  // Becomes part of the GoogleTest test name, so it must be unique and made of letters and digits.
  const char* name;
  const char* fixture;
  std::function<void(const TempTree&)> apply;
  const char* endlessFile = nullptr;  // a file made a character device that never ends
};

const Damage Damages[] = {
    {"EmptyFiles", "32intel64-2p8co2t+8ve",
     [](const TempTree& t) {
       // An empty file opens and reads without error and gives zero bytes, unlike an absent one.
       // The other CPUs keep their content, so a reader meets both in one tree.
       ForEachFile(t, Cpu + "cpu0", [](const fs::path& f) { Overwrite(f, ""); });
     }},
    {"EmptyOnlineList", "32intel64-2p8co2t+8ve",
     [](const TempTree& t) { t.File(Cpu + "online", ""); }},
    {"RandomBytes", "32intel64-2p8co2t+8ve",
     [](const TempTree& t) {
       // The fixed seed gives the same sequence each run; the files draw on it in the order the
       // directory walk finds them. Lengths run from 0 to 63 bytes.
       std::mt19937 random(7);
       ForEachFile(t, Cpu, [&](const fs::path& f) {
         std::string bytes(random() % 64, '\0');
         for (char& c : bytes) {
           c = static_cast<char>(random());
         }
         Overwrite(f, bytes);
       });
     }},
    {"NulBytes", "8em64t-2s2ca2c",
     [](const TempTree& t) {
       ForEachFile(t, Cpu + "cpu2", [](const fs::path& f) { Overwrite(f, std::string(40, '\0')); });
       // Two literals, because "\00-7" in one would be read as a single octal escape followed by
       // "-7". The length is given since a C string would end at the NUL: the four bytes are NUL,
       // 0, - and 7.
       t.File(Node + "node0/cpulist", std::string("\0"
                                                  "0-7",
                                                  4));
     }},
    {"NumbersTooBigForAnyField", "32intel64-2p8co2t+8ve",
     [](const TempTree& t) {
       ForEachFile(t, Cpu + "cpu0/cache", [](const fs::path& f) {
         std::string name = f.filename().string();
         if (name == "size") {
           // Twenty nines pass 2^64 before the K multiplies them; the 18446744073709551615 below
           // is 2^64 - 1, the last value that 64 bits hold.
           Overwrite(f, "99999999999999999999K\n");
         } else if (name == "level" || name == "ways_of_associativity" ||
                    name == "coherency_line_size" || name == "number_of_sets") {
           Overwrite(f, "18446744073709551615\n");
         }
       });
       // The number is 2^34 - 1, so in units of 2^30 the size is 2^64 - 2^30 bytes, which just
       // fits 64 bits. The level after it is 2^64, one more than fits.
       t.File(Cpu + "cpu1/cache/index0/size", "17179869183G\n");
       t.File(Cpu + "cpu1/cache/index1/level", "18446744073709551616\n");
     }},
    {"ReversedAndOpenRanges", "32intel64-2p8co2t+8ve",
     [](const TempTree& t) {
       // In turn a range that ends before it begins, one without an end, a bare dash, and one up
       // to 2^32 - 1. The last names 2^32 CPUs, a count that overflows 32 bits, and a 32-bit loop
       // counter can never pass its end.
       t.File(Cpu + "cpu0/topology/core_cpus_list", "16-0\n");
       t.File(Cpu + "cpu1/topology/core_cpus_list", "1-\n");
       t.File(Cpu + "cpu2/topology/package_cpus_list", "-\n");
       t.File(Cpu + "cpu3/topology/package_cpus_list", "0-4294967295\n");
       t.File(Cpu + "cpu4/cache/index3/shared_cpu_list", "0-4294967295\n");
       t.File(Node + "node1/cpulist", "4294967295-0\n");
     }},
    {"OnlineFarBeyondTheDirectories", "32intel64-2p8co2t+8ve",
     [](const TempTree& t) { t.File(Cpu + "online", "0-4294967295\n"); }},
    {"OnlyTheLargestCpuOnline", "32intel64-2p8co2t+8ve",
     [](const TempTree& t) { t.File(Cpu + "online", "4294967295\n"); }},
    {"PresentFarBeyondTheDirectories", "32intel64-2p8co2t+8ve",
     [](const TempTree& t) { t.File(Cpu + "present", "0-4294967295\n"); }},
    {"ManyRangesOnline", "32intel64-2p8co2t+8ve",
     [](const TempTree& t) {
       // The even numbers from 0 to 39998: 20,000 entries, no two adjacent, so none can be merged
       // into a longer range.
       std::string list = "0";
       for (unsigned cpu = 2; cpu < 40000; cpu += 2) {
         list += "," + std::to_string(cpu);
       }
       t.File(Cpu + "online", list + "\n");
     }},
    {"OnlineListTooLongToRead", "32intel64-2p8co2t+8ve",
     [](const TempTree& t) { t.File(Cpu + "online", "0-31" + Repeat(",0", 40000) + "\n"); }},
    {"MasksThousandsOfBitsWide", "16em64t-4s2c2t",
     [](const TempTree& t) {
       // The masks become 4001 words of 32 bits, all set: 128,032 CPUs claimed on each line.
       ForEachFile(t, Cpu, [](const fs::path& f) {
         std::string name = f.filename().string();
         if (name == "thread_siblings" || name == "core_siblings" || name == "shared_cpu_map") {
           Overwrite(f, Repeat("ffffffff,", 4000) + "ffffffff\n");
         }
       });
     }},
    {"DirectoriesWhereFilesShouldBe", "32intel64-2p8co2t+8ve",
     [](const TempTree& t) {
       t.Remove(Cpu + "online");
       // Linux lets a directory be opened for reading and fails only the read, with EISDIR, so the
       // error comes a step later than for a missing file.
       t.Directory(Cpu + "online");
       t.Remove(Cpu + "cpu0/topology/core_cpus_list");
       t.Directory(Cpu + "cpu0/topology/core_cpus_list/0");
       t.Remove(Cpu + "cpu1/cache/index0/level");
       t.Directory(Cpu + "cpu1/cache/index0/level");
       t.Remove(Node + "node0/cpulist");
       t.Directory(Node + "node0/cpulist");
     }},
    {"FilesWhereDirectoriesShouldBe", "32intel64-2p8co2t+8ve",
     [](const TempTree& t) {
       // Looking up a name beneath a regular file fails with ENOTDIR, not the ENOENT of an absent
       // directory.
       t.Remove(Cpu + "cpu0/cache");
       t.File(Cpu + "cpu0/cache", "index0\n");
       t.Remove(Cpu + "cpu2");
       t.File(Cpu + "cpu2", "");
       t.Remove(Cpu + "cpu3/topology");
       t.File(Cpu + "cpu3/topology", "");
       t.Remove(Node + "node1");
       t.File(Node + "node1", "0-31\n");
     }},
    {"NodeDirectoryIsAFile", "32intel64-2p8co2t+8ve",
     [](const TempTree& t) {
       t.Remove(Node);
       // Spelled without the slash that `Node` ends in, as the path now names a file.
       t.File("devices/system/node", "node0\n");
     }},
    {"LinksLoopingBack", "32intel64-2p8co2t+8ve",
     [](const TempTree& t) {
       // Two kinds of loop. cpu0/cache, cpu1/topology and cpu40 resolve to themselves, so opening
       // them fails with ELOOP. index0 and cpu3/cache resolve to the directory that holds them, so
       // they open, and paths such as index0/index0 go on resolving.
       t.Remove(Cpu + "cpu0/cache");
       t.Symlink(Cpu + "cpu0/cache", "cache");
       t.Remove(Cpu + "cpu1/topology");
       t.Symlink(Cpu + "cpu1/topology", "../cpu1/topology");
       t.Remove(Cpu + "cpu2/cache/index0");
       t.Symlink(Cpu + "cpu2/cache/index0", "../cache");
       t.Remove(Cpu + "cpu3/cache");
       t.Symlink(Cpu + "cpu3/cache", "../cpu3");
       t.Symlink(Cpu + "cpu40", "cpu40");
     }},
    {"LinksLeadingOut", "32intel64-2p8co2t+8ve",
     [](const TempTree& t) {
       t.Remove(Cpu + "cpu0/cache");
       t.Symlink(Cpu + "cpu0/cache", "/sys/devices/system/cpu/cpu0/cache");
       t.Remove(Cpu + "online");
       // At the root ".." stays at the root, so eight steps reach /proc both from the temporary
       // tree, if its root is at most five directories deep, and when the tree is shown as /sys.
       // What is read there is the reader's own command line, not a CPU list.
       t.Symlink(Cpu + "online", "../../../../../../../../proc/self/cmdline");
     }},
    {"OddCpuNames", "16em64t-4s2c2t",
     [](const TempTree& t) {
       // Names a lenient number parser would take for a CPU: a leading zero, a sign, a blank, a
       // suffix, no digits. 4294967296 is 2^32, which cut to 32 bits would be CPU 0.
       for (const char* name : {"cpu01", "cpu-1", "cpu99999999999", "cpu 1", "cpu4294967296",
                                "cpu1x", "cpu", "cpufreq"}) {
         t.Directory(Cpu + name);
         t.File(Cpu + name + "/online", "1\n");
       }
     }},
    {"SparseCpuAndIndexNumbers", "8em64t-2s2ca2c",
     [](const TempTree& t) {
       // 4000000000 fits 32 bits unsigned but would be negative as a signed int; 4294967295 is the
       // largest unsigned value, where adding one wraps to 0.
       fs::rename(t.Path(Cpu + "cpu7"), t.Path(Cpu + "cpu4000000000"));
       fs::rename(t.Path(Cpu + "cpu0/cache/index1"), t.Path(Cpu + "cpu0/cache/index4294967295"));
       t.File(Node + "node4294967295/cpulist", "0-7\n");
     }},
    {"EveryNodeListsEveryCpu", "256ppc-8n8s4t",
     [](const TempTree& t) {
       ForEachFile(t, Node, [](const fs::path& f) {
         if (f.filename() == "cpumap") {
           // Eight words of 32 bits, so each node claims all 256 CPUs.
           Overwrite(f, Repeat("ffffffff,", 7) + "ffffffff\n");
         }
       });
     }},
    {"DistancesThatDoNotParseOrCount", "256ppc-8n8s4t",
     [](const TempTree& t) {
       // In turn a word among the numbers, 30,000 distances in one row, and a number beyond 64
       // bits.
       t.File(Node + "node0/distance", "10 20 x\n");
       t.File(Node + "node1/distance", Repeat("10 ", 30000) + "\n");
       t.File(Node + "node4/distance", "99999999999999999999 10\n");
     }},
    {"LargeNodeOfContradictoryCores", "256ppc-8n8s4t",
     [](const TempTree& t) {
       t.Remove(Node);
       ForEachFile(t, Cpu, [](const fs::path& f) {
         std::string name = f.filename().string();
         if (name == "thread_siblings" || name == "core_siblings") {
           // Mask 5 is CPUs 0 and 2, so CPU 1 lists siblings without being among them, while CPU 3
           // claims CPUs 0-63, none of which claims it back unless it is CPU 3 itself. The CPU is
           // the directory two levels above the file.
           Overwrite(f, f.parent_path().parent_path().filename().string() == "cpu3"
                            ? "ffffffff,ffffffff\n"
                            : "5\n");
         }
       });
     }},
    {"NoCpuDirectory", "32intel64-2p8co2t+8ve", [](const TempTree& t) { t.Remove(Cpu); }},
    {"NoNodeDirectory", "32intel64-2p8co2t+8ve", [](const TempTree& t) { t.Remove(Node); }},
    {"EveryCpuOffline", "16em64t-4s2c2t-offlines",
     [](const TempTree& t) {
       for (const auto& entry : fs::directory_iterator(t.Path(Cpu))) {
         if (entry.path().filename().string().rfind("cpu", 0) == 0) {
           Overwrite(entry.path() / "online", "0\n");
         }
       }
     }},
    {"FifoWhereAFileShouldBe", "32intel64-2p8co2t+8ve",
     [](const TempTree& t) {
       t.Remove(Cpu + "online");
       // Opening a FIFO to read blocks until a writer comes, unless it is opened non-blocking, and
       // no writer ever comes here.
       mkfifo(t.Path(Cpu + "online").c_str(), 0644);
       t.Remove(Cpu + "cpu0/cache/index0/level");
       mkfifo(t.Path(Cpu + "cpu0/cache/index0/level").c_str(), 0644);
     }},
    {"EndlessDeviceWhereAFileShouldBe", "32intel64-2p8co2t+8ve", [](const TempTree&) {},
     "devices/system/cpu/cpu0/topology/core_cpus_list"},
};

class HostileSysfs : public testing::TestWithParam<Damage> {
 protected:
  // The damage is done to a copy, so fixtures stay whole for other cases; `cp -a` keeps links as
  // links.
  void SetUp() override {
    std::string source = FixtureSysRoot(GetParam().fixture);
    ASSERT_FALSE(source.empty());
    ASSERT_TRUE(RunCommand({"cp", "-a", source + "/.", tree_.Root()}).Succeeded());
    GetParam().apply(tree_);
    if (GetParam().endlessFile) {
      MakeEndless(tree_.Path(GetParam().endlessFile));
    }
  }

  // /dev/zero's own device where it may be made (as root), else /dev/zero itself mounted over
  // the file in the test's own mount namespace.
  void MakeEndless(const std::string& path) {
    // mknod does not replace an existing file, so the name must be freed first.
    ASSERT_EQ(unlink(path.c_str()), 0) << path;
    if (mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5)) != 0) {
      // The mount needs a file to cover. It is only noted here: the process that reads the tree
      // must make the mount in its own namespace.
      tree_.File(path.substr(tree_.Root().size() + 1), "");
      binds_.push_back({"/dev/zero", path});
    }
  }

  TempTree tree_;
  std::vector<std::pair<std::string, std::string>> binds_;
};

// The codes a damaged tree may fail with: files absent where they must be, reading refused,
// a file too large for the text buffer, a read the kernel would not serve, or nothing to go on.
bool IsLayerError(unsigned error) {
  return error == 2 || error == 5 || error == 50 || error == 223;
}

// Why the layer's read of `root` does not hold, or "".
std::string LayerInconsistency(const std::string& root) {
  // A failure holds if its code is known and it brings no records; a success must bring records,
  // and its rendered report must agree with itself.
  SysfsTopology topology = ReadSysfsTopology(root.c_str());
  if (topology.error != 0) {
    bool known = IsLayerError(topology.error);
    return !known                     ? "error " + std::to_string(topology.error)
           : topology.records.empty() ? ""
                                      : "records with an error";
  }
  return topology.records.empty() ? "no records"
                                  : LayerReportInconsistency(RenderTopology(topology));
}

TEST_P(HostileSysfs, LayerFailsCleanlyOrReportsConsistently) {
  if (binds_.empty()) {
    EXPECT_EQ(LayerInconsistency(tree_.Root()), "");
    return;
  }
  const std::string skip = "skip: ";
  // The namespace is entered in a child, so the mounts stay out of the test process and the cases
  // after it.
  std::string outcome = InChild([&] {
    std::string why = EnterOwnMountNamespace();
    for (const auto& [source, target] : binds_) {
      // Keeps the first failure and tries no further mounts after it.
      why = why.empty() ? BindMount(source, target) : why;
      struct stat status{};
      // Checks that the mount took effect. This answer lacks the skip prefix, so it fails the
      // test, whereas a refused mount skips it.
      if (why.empty() && (stat(target.c_str(), &status) != 0 || !S_ISCHR(status.st_mode))) {
        return target + " is no device";
      }
    }
    return why.empty() ? LayerInconsistency(tree_.Root()) : skip + why;
  });
  if (outcome.rfind(skip, 0) == 0) {
    GTEST_SKIP() << "no device can be made here, nor mounted: " << outcome;
  }
  EXPECT_EQ(outcome, "");
}

// The real program, shown the damaged tree as its /sys; a hang is caught by the timeout.
TEST_P(HostileSysfs, ProgramEndsWithZeroOrThreeAndStaysSilent) {
  ProgramRun run = RunProgram({.sysRoot = tree_.Root(), .binds = binds_});
  if (!run.setupError.empty()) {
    GTEST_SKIP() << run.setupError;
  }
  ASSERT_FALSE(run.timedOut) << "did not end within a minute";
  ASSERT_TRUE(run.exited) << "killed by signal " << run.signal;
  int code = run.exitCode;
  const std::string& output = run.output;
  EXPECT_EQ(run.errors, "");
  unsigned error = 0;
  if (code == 3) {
    // sscanf accepts any run of white space and ignores what follows the number, so the text is
    // rebuilt and compared whole: "Error 05" would parse but not match.
    EXPECT_TRUE(std::sscanf(output.c_str(), "\r\nError %u\r\n", &error) == 1 &&
                output == "\r\nError " + std::to_string(error) + "\r\n" && IsLayerError(error))
        << output;
  } else {
    EXPECT_EQ(code, 0);
    EXPECT_EQ(LayerReportInconsistency(output), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, HostileSysfs, testing::ValuesIn(Damages),
                         [](const testing::TestParamInfo<Damage>& damage) {
                           return std::string(damage.param.name);
                         });

}  // namespace
