/*
 * Builds small imitation sysfs trees on disk, reads them with ReadSysfsTopology and compares the
 * records, turned into text lines, with what is expected. WriteSmallMachine(tree, cpus, threads)
 * lays down a regular machine, and a test then removes or rewrites single files to bring out one
 * rule: which file wins, what a bad one falls back to, how records are ordered. The later tests
 * make opens and reads fail, or plant links, and do so in child processes where a refused system
 * call or a dropped privilege must not outlast the case. Masks in the expected lines are
 * hexadecimal with bit 0 for the first online CPU, so the order of lines and the numbering of
 * processors are both under test.
 */
#include "platform/linux/sysfs_topology.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/machines.h"
#include "tests/record_text.h"

namespace {

using Lines = std::vector<std::string>;

// Relative to a tree's root and ending in a slash, so that a CPU's name can be appended directly.
const std::string Cpu = "devices/system/cpu/";

// The check on the error does not stop the test, so the records are compared even after a failed
// read. Trees that are meant to fail go through ReadSysfsTopology or ErrorOf instead.
Lines Describe(const TempTree& tree) {
  SysfsTopology topology = ReadSysfsTopology(tree.Root().c_str());
  EXPECT_EQ(topology.error, 0u);
  return DescribeRecords(topology);
}

// rfind with position 0 matches at the start of the line only. The lines keep their order, so
// comparing the result checks the order of records too. The prefix is plain text: "cache 1" would
// also take a mask such as 10, which "cache 1 L" does not.
Lines Only(const Lines& lines, const std::string& prefix) {
  Lines kept;
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) {
      kept.push_back(line);
    }
  }
  return kept;
}

// Four CPUs, two to a core: CPUs 0-1 are mask 3, CPUs 2-3 are C, and all of them F. A core is
// followed by the caches it has to itself, the package comes after its cores, then the cache they
// share, and the node last. Flags are 1 because each core has two threads.
TEST(SysfsTopology, SmallMachineInWindowsOrder) {
  TempTree tree;
  WriteSmallMachine(tree, 4, 2);
  EXPECT_EQ(Describe(tree), (Lines{
                                "core 3 flags 1",
                                "cache 3 L1 data 8w 64B 32768",
                                "cache 3 L1 instruction 8w 64B 32768",
                                "cache 3 L2 unified 8w 64B 1048576",
                                "core C flags 1",
                                "cache C L1 data 8w 64B 32768",
                                "cache C L1 instruction 8w 64B 32768",
                                "cache C L2 unified 8w 64B 1048576",
                                "package F",
                                "cache F L3 unified 8w 64B 33554432",
                                "node F 0",
                            }));
}

// The even CPUs form package 5 (bits 0 and 2) and the odd ones package A (bits 1 and 3). CPU 2's
// core, mask 4, therefore comes before CPU 1's, mask 2: cores are grouped by package, not listed
// by number. Each L2 spans two cores of one package and follows that package, while the L3 spans
// both packages and waits until the last one is out.
TEST(SysfsTopology, CachesSharedAcrossCoresFollowTheirPackageAndAcrossPackagesComeLast) {
  TempTree tree;
  WriteSmallMachine(tree, 4, 1);
  for (unsigned cpu = 0; cpu < 4; ++cpu) {
    std::string dir = Cpu + "cpu" + std::to_string(cpu);
    tree.File(dir + "/topology/package_cpus_list", cpu % 2 ? "1,3\n" : "0,2\n");
    tree.File(dir + "/cache/index2/shared_cpu_list", cpu % 2 ? "1,3\n" : "0,2\n");
  }
  EXPECT_EQ(
      Describe(tree),
      (Lines{
          "core 1 flags 0", "cache 1 L1 data 8w 64B 32768", "cache 1 L1 instruction 8w 64B 32768",
          "core 4 flags 0", "cache 4 L1 data 8w 64B 32768", "cache 4 L1 instruction 8w 64B 32768",
          "package 5", "cache 5 L2 unified 8w 64B 1048576", "core 2 flags 0",
          "cache 2 L1 data 8w 64B 32768", "cache 2 L1 instruction 8w 64B 32768", "core 8 flags 0",
          "cache 8 L1 data 8w 64B 32768", "cache 8 L1 instruction 8w 64B 32768", "package A",
          "cache A L2 unified 8w 64B 1048576", "cache F L3 unified 8w 64B 33554432", "node F 0"}));
}

// CPUs 0, 1 and 3 remain and are numbered 0, 1 and 2 without a gap. The first core keeps both
// threads, mask 3; CPU 3 becomes bit 2, mask 4, and is alone in its core, so its flags are 0.
TEST(SysfsTopology, OnlineCpusWithoutAnOnlineList) {
  TempTree tree;
  WriteSmallMachine(tree, 4, 2);
  tree.Remove(Cpu + "online");
  tree.File(Cpu + "cpu2/online", "0\n");
  tree.File(Cpu + "cpu1/online", "1\n");
  tree.File(Cpu + "cpu3/online", "junk\n");  // unreadable counts as missing: online
  // Neither of the next two directories may count as a CPU: one name has no number after "cpu",
  // the other has a leading zero.
  tree.Directory(Cpu + "cpufreq");
  tree.Directory(Cpu + "cpu01");
  EXPECT_EQ(Only(Describe(tree), "core"), (Lines{"core 3 flags 1", "core 4 flags 0"}))
      << "CPU 3 is logical processor 2 and its offline sibling drops out";
}

// A list is taken whole or not at all. Were the readable part of "0-1,x" used, CPUs 0 and 1 would
// be online; instead each CPU's own online file decides, CPU 1 drops out, and CPUs 0, 2 and 3
// become bits 0, 1 and 2.
TEST(SysfsTopology, AnOnlineListThatDoesNotParseCountsAsMissingOneTooLargeFails) {
  TempTree tree;
  WriteSmallMachine(tree, 4, 1);
  tree.File(Cpu + "online", "0-1,x\n");
  tree.File(Cpu + "cpu1/online", "0\n");
  EXPECT_EQ(Only(Describe(tree), "core"),
            (Lines{"core 1 flags 0", "core 2 flags 0", "core 4 flags 0"}))
      << "the directories give CPUs 0, 2 and 3";
  // its first 65536 bytes would make a list of their own, of CPUs 0-10
  std::string list = "0-10";
  // Each item adds two bytes to the first four, so a cut at 65536 bytes falls after a whole item
  // (4 + 2 * 32766) and the shortened list would parse. Only the size can give the file away.
  while (list.size() <= 70000) {
    list += ",3";
  }
  tree.File(Cpu + "online", list + "\n");
  EXPECT_EQ(ReadSysfsTopology(tree.Root().c_str()).error, 223u) << "ERROR_FILE_TOO_LARGE";
}

// CPU 2 is missing from the online list but still named in the core, package and node files. It is
// taken out of each set and the bits close up: CPUs 0, 1 and 3 give mask 7, not B.
TEST(SysfsTopology, OfflineCpusDropOutOfEverySet) {
  TempTree tree;
  WriteSmallMachine(tree, 4, 2);
  tree.File(Cpu + "online", "0-1,3\n");
  Lines lines = Describe(tree);
  EXPECT_EQ(Only(lines, "core"), (Lines{"core 3 flags 1", "core 4 flags 0"}));
  EXPECT_EQ(Only(lines, "package"), (Lines{"package 7"}));
  EXPECT_EQ(Only(lines, "node"), (Lines{"node 7 0"}));
}

// A mask has 64 bits, so of 70 CPUs the first 64 are kept, which makes 32 of the 35 cores. The
// last one kept holds CPUs 62 and 63, the top two bits. Package and L3 name CPUs up to 69 and are
// cut to the same 64.
TEST(SysfsTopology, AGroupOfOneLargeNodeIsItsFirst32TwoThreadCores) {
  TempTree tree;
  WriteSmallMachine(tree, 70, 2);
  tree.File(Cpu + "online", "0-69\n");
  Lines lines = Describe(tree);
  Lines cores = Only(lines, "core");
  ASSERT_EQ(cores.size(), 32u);
  EXPECT_EQ(cores.back(), "core C000000000000000 flags 1");
  EXPECT_EQ(Only(lines, "package"), (Lines{"package FFFFFFFFFFFFFFFF"}));
  EXPECT_EQ(Only(lines, "cache FFFFFFFFFFFFFFFF"),
            (Lines{"cache FFFFFFFFFFFFFFFF L3 unified 8w 64B 33554432"}));
}

// Each case leaves a single file in topology/, so the core's set can come from nowhere else. A set
// that is empty or leaves out the CPU it belongs to is not believed, and with nothing further to
// try the CPU is a core by itself. In a mask of several words the lowest comes last:
// "00000000,00000003" is CPUs 0 and 1.
TEST(SysfsTopology, CoreAndPackageSetsFallBackInOrder) {
  const struct {
    const char* core;  // file under topology/ and its content, for both CPUs of each core
    const char* content;
    const char* coreLine;
  } cases[] = {
      {"core_cpus_list", "0-1", "core 3 flags 1"},
      {"thread_siblings_list", "0-1", "core 3 flags 1"},
      {"core_cpus", "3", "core 3 flags 1"},
      {"thread_siblings", "00000000,00000003", "core 3 flags 1"},
      {"thread_siblings_list", "5", "core 1 flags 0"},  // leaves the CPU out: unparsable
      {"core_cpus_list", "", "core 1 flags 0"},
  };
  for (const auto& c : cases) {
    TempTree tree;
    WriteSmallMachine(tree, 2, 2);
    for (const char* cpu : {"cpu0", "cpu1"}) {
      // Taking the whole directory away also removes the package files, which is why each case
      // ends with one package of both CPUs.
      tree.Remove(Cpu + cpu + "/topology");
      tree.File(Cpu + cpu + "/topology/" + c.core, std::string(c.content) + "\n");
    }
    Lines lines = Describe(tree);
    Lines cores = Only(lines, "core");
    ASSERT_FALSE(cores.empty()) << c.core << " " << c.content;
    // The first core is enough to tell the outcomes apart: mask 3 when the file was used, mask 1
    // when CPU 0 was left alone.
    EXPECT_EQ(cores.front(), c.coreLine) << c.core << " " << c.content;
    EXPECT_EQ(Only(lines, "package"), (Lines{"package 3"})) << "one package holds every CPU";
  }
  TempTree tree;
  WriteSmallMachine(tree, 4, 1);
  for (const char* cpu : {"cpu0", "cpu1", "cpu2", "cpu3"}) {
    // CPU 9 is not the CPU the file belongs to, so the list is passed over and the core_siblings
    // mask below is used: 3 for CPUs 0 and 1, c for CPUs 2 and 3. cpu[3] is the digit in the CPU's
    // name.
    tree.File(Cpu + cpu + "/topology/package_cpus_list", "9\n");
    tree.File(Cpu + cpu + "/topology/core_siblings", cpu[3] < '2' ? "3\n" : "c\n");
  }
  EXPECT_EQ(Only(Describe(tree), "package"), (Lines{"package 3", "package C"}));
}

// The older names are made to tell another story: read first, they would give four cores of one
// thread and packages 3 and C.
TEST(SysfsTopology, TheNewerFileWinsWhereTwoDisagree) {
  TempTree tree;
  WriteSmallMachine(tree, 4, 2);
  for (unsigned cpu = 0; cpu < 4; ++cpu) {
    std::string dir = Cpu + "cpu" + std::to_string(cpu) + "/topology/";
    tree.File(dir + "thread_siblings_list", std::to_string(cpu) + "\n");
    tree.File(dir + "core_siblings_list", cpu < 2 ? "0-1\n" : "2-3\n");
  }
  Lines lines = Describe(tree);
  EXPECT_EQ(Only(lines, "core"), (Lines{"core 3 flags 1", "core C flags 1"}))
      << "core_cpus_list before thread_siblings_list";
  EXPECT_EQ(Only(lines, "package"), (Lines{"package F"}))
      << "package_cpus_list before core_siblings_list";
}

// The same contest one step further down, between masks, once core_cpus_list is gone.
// thread_siblings would split the pair into cores 1 and 2.
TEST(SysfsTopology, TheCoreMaskWinsOverTheSiblingsMask) {
  TempTree tree;
  WriteSmallMachine(tree, 2, 2);
  for (const char* cpu : {"cpu0", "cpu1"}) {
    tree.Remove(Cpu + cpu + "/topology/core_cpus_list");
    tree.File(Cpu + cpu + "/topology/core_cpus", "3\n");
    tree.File(Cpu + cpu + "/topology/thread_siblings", cpu[3] == '0' ? "1\n" : "2\n");
  }
  EXPECT_EQ(Only(Describe(tree), "core"), (Lines{"core 3 flags 1"}));
}

// CPUs 0 and 3 make mask 9, CPUs 1 and 2 mask 6. Sorting by the value of the mask would put 6
// first, but package 9 holds CPU 0.
TEST(SysfsTopology, PackagesGoByTheirLowestProcessorNotTheirMask) {
  TempTree tree;
  WriteSmallMachine(tree, 4, 1);
  for (unsigned cpu = 0; cpu < 4; ++cpu) {
    tree.File(Cpu + "cpu" + std::to_string(cpu) + "/topology/package_cpus_list",
              cpu == 0 || cpu == 3 ? "0,3\n" : "1-2\n");
  }
  EXPECT_EQ(Only(Describe(tree), "package"), (Lines{"package 9", "package 6"}));
}

// Without package files one package holds the group's every processor: all 64 bits, never a
// shift by 64.
TEST(SysfsTopology, OnePackageOfAWholeGroupWithoutPackageFiles) {
  // 64 CPUs fill the group exactly; 100 go past it and are cut to the first 64, so both end in the
  // same full mask.
  for (unsigned cpus : {64u, 100u}) {
    TempTree tree;
    WriteSmallMachine(tree, cpus, 1);
    for (unsigned cpu = 0; cpu < cpus; ++cpu) {
      tree.Remove(Cpu + "cpu" + std::to_string(cpu) + "/topology/package_cpus_list");
    }
    EXPECT_EQ(Only(Describe(tree), "package"), (Lines{"package FFFFFFFFFFFFFFFF"})) << cpus;
  }
}

// CPUs 1 and 2 are one core, mask 6, that reaches into both packages. Its lowest processor is CPU
// 1, in package 3, so it is listed once, before that package, and package C is preceded by CPU 3's
// core alone.
TEST(SysfsTopology, ACoreGoesWithThePackageOfItsLowestProcessor) {
  TempTree tree;
  WriteSmallMachine(tree, 4, 1);
  const char* cores[] = {"0", "1-2", "1-2", "3"};  // CPUs 1 and 2 one core in two packages
  for (unsigned cpu = 0; cpu < 4; ++cpu) {
    std::string dir = Cpu + "cpu" + std::to_string(cpu) + "/";
    tree.File(dir + "topology/core_cpus_list", std::string(cores[cpu]) + "\n");
    tree.File(dir + "topology/package_cpus_list", cpu < 2 ? "0-1\n" : "2-3\n");
    // The L1 and L2 sets are kept equal to the core's, so that no cache contradicts the core
    // layout under test.
    for (const char* index : {"index0", "index1", "index2"}) {
      tree.File(dir + "cache/" + index + "/shared_cpu_list", std::string(cores[cpu]) + "\n");
    }
  }
  Lines lines = Describe(tree);
  // Two kinds of line are picked in one pass, since their order relative to each other is what is
  // compared; two calls of Only would lose it.
  Lines order;
  for (const std::string& line : lines) {
    if (line.rfind("core", 0) == 0 || line.rfind("package", 0) == 0) {
      order.push_back(line);
    }
  }
  EXPECT_EQ(order, (Lines{"core 1 flags 0", "core 6 flags 1", "package 3", "core 8 flags 0",
                          "package C"}));
}

// Each L2 now spans two cores, so it is listed after the package rather than with a core. The two
// have the same level and type, and mask 3 comes before C because CPU 0 is lower than CPU 2. The
// L3 follows them as the higher level.
TEST(SysfsTopology, CachesOfOneRankGoByTheirLowestProcessor) {
  TempTree tree;
  WriteSmallMachine(tree, 4, 1);
  for (unsigned cpu = 0; cpu < 4; ++cpu) {
    tree.File(Cpu + "cpu" + std::to_string(cpu) + "/cache/index2/shared_cpu_list",
              cpu < 2 ? "0-1\n" : "2-3\n");
  }
  EXPECT_EQ(Only(Describe(tree), "cache "),
            (Lines{"cache 1 L1 data 8w 64B 32768", "cache 1 L1 instruction 8w 64B 32768",
                   "cache 2 L1 data 8w 64B 32768", "cache 2 L1 instruction 8w 64B 32768",
                   "cache 4 L1 data 8w 64B 32768", "cache 4 L1 instruction 8w 64B 32768",
                   "cache 8 L1 data 8w 64B 32768", "cache 8 L1 instruction 8w 64B 32768",
                   "cache 3 L2 unified 8w 64B 1048576", "cache C L2 unified 8w 64B 1048576",
                   "cache F L3 unified 8w 64B 33554432"}));
}

// Values too large for their field are held at its largest value: 32 bits for the size, 16 for the
// line size, 8 for ways and level. So 4294967296, one too many, gives 4294967295, while 48K is 48
// * 1024 = 49152. A size, line size or number of ways that is missing or has other text in it
// becomes 0 and the cache stays. Without a usable level or type there is no telling what the cache
// is, and it is left out; the type is matched with its capital letter.
TEST(SysfsTopology, CacheAttributesClampAndUnknownsAreZero) {
  const struct {
    const char* file;
    const char* content;  // nullptr removes the file
    const char* line;     // the L1 data cache's line, or nullptr when it is left out
  } cases[] = {
      {"size", "8G", "cache 1 L1 data 8w 64B 4294967295"},
      {"size", "4294967296", "cache 1 L1 data 8w 64B 4294967295"},
      {"size", "48K", "cache 1 L1 data 8w 64B 49152"},
      {"size", nullptr, "cache 1 L1 data 8w 64B 0"},
      {"size", "big", "cache 1 L1 data 8w 64B 0"},
      {"coherency_line_size", "70000", "cache 1 L1 data 8w 65535B 32768"},
      {"coherency_line_size", nullptr, "cache 1 L1 data 8w 0B 32768"},
      {"coherency_line_size", "64 bytes", "cache 1 L1 data 8w 0B 32768"},
      {"ways_of_associativity", "300", "cache 1 L1 data 255w 64B 32768"},
      {"ways_of_associativity", "0", "cache 1 L1 data 0w 64B 32768"},
      {"ways_of_associativity", nullptr, "cache 1 L1 data 0w 64B 32768"},
      {"ways_of_associativity", "8-way", "cache 1 L1 data 0w 64B 32768"},
      {"level", "300", "cache 1 L255 data 8w 64B 32768"},
      {"level", nullptr, nullptr},
      {"level", "one", nullptr},
      {"type", "Trace", nullptr},
      {"type", "data", nullptr},
      {"type", nullptr, nullptr},
      {"shared_cpu_list", nullptr, "cache 1 L1 data 8w 64B 32768"},
  };
  for (const auto& c : cases) {
    TempTree tree;
    WriteSmallMachine(tree, 1, 1);
    std::string path = Cpu + "cpu0/cache/index0/" + c.file;
    if (c.content) {
      tree.File(path, std::string(c.content) + "\n");
    } else {
      tree.Remove(path);
    }
    Lines lines = Only(Describe(tree), "cache 1 L");
    // The machine has four caches, L1 data, L1 instruction, L2 and L3. Counting them shows that a
    // bad file costs at most the cache it belongs to.
    EXPECT_EQ(lines.size(), c.line ? 4u : 3u) << c.file << " " << (c.content ? c.content : "-");
    if (c.line) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
          << c.file << " " << (c.content ? c.content : "-");
    }
  }
}

// Zero ways together with a single set means fully associative, written as 255. Zero ways alone
// stay 0, as in the table of attributes above.
TEST(SysfsTopology, FullyAssociativeCacheHasWaysFF) {
  TempTree tree;
  WriteSmallMachine(tree, 1, 1);
  tree.File(Cpu + "cpu0/cache/index3/ways_of_associativity", "0\n");
  tree.File(Cpu + "cpu0/cache/index3/number_of_sets", "1\n");
  EXPECT_EQ(Only(Describe(tree), "cache 1 L3"), (Lines{"cache 1 L3 unified 255w 64B 33554432"}));
}

// The L3 loses its list but has a mask, so it is still one cache of both CPUs. The L2 loses its
// list and gets nothing in return, so it shrinks to the CPU's own core, here one CPU, and two L2
// caches appear.
TEST(SysfsTopology, CacheSharingFallsBackToTheMaskThenToTheCpu) {
  TempTree tree;
  WriteSmallMachine(tree, 2, 1);
  for (const char* cpu : {"cpu0", "cpu1"}) {
    std::string dir = Cpu + cpu + "/cache/index3/";
    tree.Remove(dir + "shared_cpu_list");
    tree.File(dir + "shared_cpu_map", "00000003\n");
    tree.Remove(Cpu + cpu + "/cache/index2/shared_cpu_list");
  }
  EXPECT_EQ(Only(Describe(tree), "cache"),
            (Lines{"cache 1 L1 data 8w 64B 32768", "cache 1 L1 instruction 8w 64B 32768",
                   "cache 1 L2 unified 8w 64B 1048576", "cache 2 L1 data 8w 64B 32768",
                   "cache 2 L1 instruction 8w 64B 32768", "cache 2 L2 unified 8w 64B 1048576",
                   "cache 3 L3 unified 8w 64B 33554432"}));
}

// The mask is tried before the list, and a set that is empty or overlaps a cache already found is
// not used. In the second case CPU 0's mask gives cache 3, which settles CPU 1 as well; CPU 2's
// mask 6 meets that cache at CPU 1, so its list, CPU 2 alone, gives cache 4. With neither set
// usable, the cache serves what is left of the core: in the seventh case thread 0 has taken mask
// 1, so the empty mask of thread 1 becomes 6.
TEST(SysfsTopology, CacheSharingIsTheMaskUnlessItContradictsItself) {
  const struct {
    // Names the case in the failure message; nothing is chosen by it.
    const char* tree;
    unsigned cpus;
    // One pair for each CPU, in order: the loop below indexes this by CPU number up to `cpus`, so
    // a case with fewer pairs would read past the end.
    unsigned threads;
    // per CPU: its L2's shared_cpu_map and shared_cpu_list, "" for no such file; a map of "-"
    // for a CPU without the L2's index
    std::vector<std::pair<std::string, std::string>> sharing;
    Lines caches;  // the L2 caches found
  } cases[] = {
      {"a list that disagrees with the mask, as edited by hand",
       2,
       1,
       {{"3", "0"}, {"3", "1"}},
       {"cache 3 L2 unified 8w 64B 1048576"}},
      {"a mask that partly overlaps a cache already found",
       3,
       1,
       {{"3", "0-1"}, {"6", "0-1"}, {"6", "2"}},
       {"cache 4 L2 unified 8w 64B 1048576", "cache 3 L2 unified 8w 64B 1048576"}},
      {"an all-zero mask on a two-thread core, as old kernels wrote",
       4,
       2,
       {{"00000000", ""}, {"00000000", ""}, {"0000000c", ""}, {"0000000c", ""}},
       {"cache 3 L2 unified 8w 64B 1048576", "cache C L2 unified 8w 64B 1048576"}},
      {"no file at all on a two-thread core",
       2,
       2,
       {{"", ""}, {"", ""}},
       {"cache 3 L2 unified 8w 64B 1048576"}},
      {"a core of eight threads whose L2 caches serve four each",
       8,
       8,
       {{"0f", ""},
        {"0f", ""},
        {"0f", ""},
        {"0f", ""},
        {"f0", ""},
        {"f0", ""},
        {"f0", ""},
        {"f0", ""}},
       {"cache F L2 unified 8w 64B 1048576", "cache F0 L2 unified 8w 64B 1048576"}},
      {"a second core whose own sets contradict the cache that holds it",
       2,
       1,
       {{"3", ""}, {"2", "1"}},
       {"cache 3 L2 unified 8w 64B 1048576"}},
      {"a thread naming itself alone, then one with an empty mask: it gets the rest of the core",
       3,
       3,
       {{"1", ""}, {"0", ""}, {"4", ""}},
       {"cache 1 L2 unified 8w 64B 1048576", "cache 6 L2 unified 8w 64B 1048576"}},
      {"the first CPU without the index, a later mask naming it beside the first cache found",
       3,
       1,
       {{"-", ""}, {"2", ""}, {"5", ""}},
       {"cache 2 L2 unified 8w 64B 1048576", "cache 5 L2 unified 8w 64B 1048576"}},
  };
  for (const auto& c : cases) {
    TempTree tree;
    WriteSmallMachine(tree, c.cpus, c.threads);
    for (unsigned cpu = 0; cpu < c.cpus; ++cpu) {
      std::string dir = Cpu + "cpu" + std::to_string(cpu) + "/cache/index2/";
      // The machine comes with this list; with it gone, the CPU has only the files the case names.
      tree.Remove(dir + "shared_cpu_list");
      const auto& [map, list] = c.sharing[cpu];
      if (map == "-") {
        // The whole index goes, so this CPU says nothing about an L2 and can only be placed in one
        // by another CPU's set.
        tree.Remove(dir);
      } else if (!map.empty()) {
        tree.File(dir + "shared_cpu_map", map + "\n");
      }
      if (!list.empty()) {
        tree.File(dir + "shared_cpu_list", list + "\n");
      }
    }
    Lines l2;
    for (const std::string& line : Only(Describe(tree), "cache ")) {
      // The level stands after a mask of varying width, so it is searched for with its spaces
      // instead of by prefix.
      if (line.find(" L2 ") != std::string::npos) {
        l2.push_back(line);
      }
    }
    EXPECT_EQ(l2, c.caches) << c.tree;
  }
}

// Data and instruction caches are both level 1 here. If overlap were judged by level alone, the
// instruction cache of CPUs 0-1 would collide with CPU 0's data cache, mask 1, and one of them
// would be lost.
TEST(SysfsTopology, ACacheIsItsLevelAndTypeTogether) {
  // modules whose two cores share the instruction cache, each with a data cache of its own
  TempTree tree;
  WriteSmallMachine(tree, 4, 1);
  for (unsigned cpu = 0; cpu < 4; ++cpu) {
    // index1 is the L1 instruction cache; index0, the data cache, keeps one CPU each.
    tree.File(Cpu + "cpu" + std::to_string(cpu) + "/cache/index1/shared_cpu_list",
              cpu < 2 ? "0-1\n" : "2-3\n");
  }
  Lines l1;
  for (const std::string& line : Only(Describe(tree), "cache ")) {
    if (line.find(" L1 ") != std::string::npos) {
      l1.push_back(line);
    }
  }
  EXPECT_EQ(l1,
            (Lines{"cache 1 L1 data 8w 64B 32768", "cache 2 L1 data 8w 64B 32768",
                   "cache 4 L1 data 8w 64B 32768", "cache 8 L1 data 8w 64B 32768",
                   "cache 3 L1 instruction 8w 64B 32768", "cache C L1 instruction 8w 64B 32768"}))
      << "each core's data cache with the core, the shared instruction caches after the package";
}

// With index1 gone, counting up from index0 to the first gap would miss the L2, the L3 and index7.
// The new cache has only a level and a type, so its other values are 0 and it belongs to its own
// CPU. It is listed by level and type, before the unified L2, although its index is the highest.
// The file uevent is no index and adds nothing.
TEST(SysfsTopology, CacheIndicesAreScannedNotCounted) {
  TempTree tree;
  WriteSmallMachine(tree, 1, 1);
  tree.Remove(Cpu + "cpu0/cache/index1");
  tree.File(Cpu + "cpu0/cache/index7/level", "2\n");
  tree.File(Cpu + "cpu0/cache/index7/type", "Instruction\n");
  tree.File(Cpu + "cpu0/cache/uevent", "");
  Lines lines = Only(Describe(tree), "cache");
  EXPECT_EQ(lines,
            (Lines{"cache 1 L1 data 8w 64B 32768", "cache 1 L2 instruction 0w 0B 0",
                   "cache 1 L2 unified 8w 64B 1048576", "cache 1 L3 unified 8w 64B 33554432"}));
}

// Without any node that lists CPUs, a single node 0 holds them all. Otherwise nodes keep their own
// numbers and are listed by them, neither by directory order nor by lowest CPU. CPUs that no node
// names are in no node: where node 1 gives no usable list, only node 2 with mask C is found.
TEST(SysfsTopology, NumaNodes) {
  const struct {
    // Picks the branch below by its exact text. "absent" matches none of them and so leaves the
    // tree without a node directory.
    const char* setup;
    Lines nodes;
  } cases[] = {
      {"absent", {"node F 0"}},
      {"no node", {"node F 0"}},
      {"sparse", {"node 3 4", "node C 9"}},
      {"cpumap", {"node F 2"}},
      // a CPU belongs to the lowest node that lists it; a node left with none is left out
      {"every node lists every CPU", {"node F 0"}},
      {"memory-only node lists its initiators' CPUs", {"node 3 1", "node C 2"}},
      {"a node directory with neither list", {"node C 2"}},
      {"a node whose list and mask both fail part way lists none", {"node C 2"}},
      {"the list before the mask", {"node F 0"}},
      {"a higher node holds the lowest CPUs: by node number", {"node C 0", "node 3 1"}},
  };
  for (const auto& c : cases) {
    TempTree tree;
    WriteSmallMachine(tree, 4, 1);
    const std::string node = "devices/system/node/";
    tree.Remove(node);
    std::string setup = c.setup;
    if (setup == "no node") {
      tree.File(node + "online", "0\n");
    } else if (setup == "sparse") {
      // CPU 70 is not on this machine and is ignored, leaving CPUs 2-3. Nodes 8 and 250 below end
      // up with no CPU at all and are left out.
      tree.File(node + "node9/cpulist", "2-3,70\n");
      tree.File(node + "node4/cpulist", "0-1\n");
      tree.File(node + "node250/cpulist", "\n");
      tree.File(node + "node8/cpulist", "64-127\n");
    } else if (setup == "cpumap") {
      tree.File(node + "node2/cpumap", "0000000f\n");
    } else if (setup == "every node lists every CPU") {
      for (const char* name : {"node0", "node1", "node2"}) {
        tree.File(node + name + "/cpulist", "0-3\n");
      }
    } else if (setup == "a node directory with neither list") {
      tree.File(node + "node1/meminfo", "");
      tree.File(node + "node2/cpulist", "2-3\n");
    } else if (setup == "a node whose list and mask both fail part way lists none") {
      // Both files contain a part that would read as CPUs 0 and 1. Neither part may be used, or a
      // node 1 with mask 3 would appear.
      tree.File(node + "node1/cpulist", "0-1,x\n");
      tree.File(node + "node1/cpumap", "x,00000003\n");
      tree.File(node + "node2/cpulist", "2-3\n");
    } else if (setup == "the list before the mask") {
      tree.File(node + "node0/cpulist", "0-3\n");
      // The mask names only CPUs 0 and 1, so the expected F shows that the list was used.
      tree.File(node + "node0/cpumap", "3\n");
    } else if (setup == "a higher node holds the lowest CPUs: by node number") {
      tree.File(node + "node1/cpulist", "0-1\n");
      tree.File(node + "node0/cpulist", "2-3\n");
    } else if (setup == "memory-only node lists its initiators' CPUs") {
      tree.File(node + "node1/cpulist", "0-1\n");
      tree.File(node + "node2/cpulist", "2-3\n");
      // CPUs 0 and 1 already belong to node 1, and CPUs 2 and 3 to node 2, so node 3 is left with
      // none.
      tree.File(node + "node3/cpulist", "0-3\n");
    }
    EXPECT_EQ(Only(Describe(tree), "node"), c.nodes) << c.setup;
  }
}

TEST(SysfsTopology, FilesMayEndInWhiteSpaceAndNulBytes) {
  TempTree tree;
  WriteSmallMachine(tree, 2, 2);
  // The length is given because a string made from the literal alone would stop at the first NUL.
  // It must count every byte: three characters, the newline and three NULs make 7.
  tree.File(Cpu + "online", std::string("0-1\n\0\0\0", 7));
  tree.File(Cpu + "cpu0/topology/core_cpus_list", std::string("0-1 \t\n\0", 7));
  tree.File(Cpu + "cpu0/cache/index0/size", std::string("48K\0\0", 5));
  Lines lines = Describe(tree);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "core 3 flags 1");
  EXPECT_EQ(lines[1], "cache 3 L1 data 8w 64B 49152");
}

uint32_t ErrorOf(const std::string& root) { return ReadSysfsTopology(root.c_str()).error; }

// The steps build on one tree, each going one further than the last. The error is 2 as long as no
// CPU can be found, and 50 once CPUs exist but none is online.
TEST(SysfsTopology, NoCpuAtAllIsAnError) {
  TempTree tree;
  EXPECT_EQ(ErrorOf(tree.Path("missing")), 2u);
  EXPECT_EQ(ErrorOf(tree.Root()), 2u) << "no cpu directory";
  tree.Directory(Cpu + "cpufreq");
  EXPECT_EQ(ErrorOf(tree.Root()), 2u) << "no CPU directory in it";
  // An empty list and two CPUs that call themselves offline: whichever is asked, no CPU is online.
  tree.File(Cpu + "online", "\n");
  tree.File(Cpu + "cpu0/online", "0\n");
  tree.File(Cpu + "cpu1/online", "0\n");
  EXPECT_EQ(ErrorOf(tree.Root()), 50u) << "every CPU offline";
  tree.Remove(Cpu);
  tree.File("devices/system/cpu", "not a directory");
  EXPECT_EQ(ErrorOf(tree.Root()), 2u);
}

// The errors are told apart where Windows has a matching code, and several errnos may share one:
// EACCES and EPERM are both 5, ENOENT and ENOTDIR both 2.
TEST(SysfsTopology, AnOpenThatFailsGivesTheErrorOfItsErrno) {
  if (!CanRefuseSystemCalls()) {
    GTEST_SKIP() << "no seccomp filter can make the opens fail here";
  }
  TempTree tree;
  WriteSmallMachine(tree, 2, 1);
  const struct {
    int error;
    uint32_t windowsError;
  } cases[] = {{EACCES, 5}, {EPERM, 5},  {ENOENT, 2}, {ENOTDIR, 2},
               {ENOMEM, 8}, {EMFILE, 4}, {EIO, 1117}, {EBUSY, 50}};
  for (const auto& c : cases) {
    // A process cannot take off a seccomp filter once it has one, so each case installs its own in
    // a child, which hands the result back as text.
    std::string error = InChild([&] {
      // Both calls are refused, since the files can also be read by openat where openat2 fails. If
      // the filter cannot be installed, the text "no filter" makes the comparison fail instead of
      // passing unnoticed.
      return RefuseSystemCalls({SYS_openat, SYS_openat2}, c.error)
                 ? std::to_string(ErrorOf(tree.Root()))
                 : std::string("no filter");
    });
    EXPECT_EQ(error, std::to_string(c.windowsError)) << std::strerror(c.error);
  }
}

// A refusal must not be mistaken for something that is merely absent: a missing cpu directory
// gives 2, one that may not be read gives 5.
TEST(SysfsTopology, RefusedReadsAreAccessDenied) {
  const struct {
    const char* refused;
    std::string path;
    bool withoutCpuDirectories;
  } cases[] = {
      {"the cpu directory", Cpu, false},
      {"the online list, where no CPU directory is left to count", Cpu + "online", true},
      {"a CPU's own directory: its core, package and caches cannot be known", Cpu + "cpu1", false},
  };
  for (const auto& c : cases) {
    TempTree tree;
    WriteSmallMachine(tree, 2, 1);
    if (c.withoutCpuDirectories) {
      // With these directories in place the CPUs could be counted without the online list, and its
      // refusal would not show.
      tree.Remove(Cpu + "cpu0");
      tree.Remove(Cpu + "cpu1");
    }
    // The child may run as another user and has to get through the root. Refused there, it would
    // report 5 in every case without ever reaching the path under test.
    ASSERT_EQ(chmod(tree.Root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(tree.Path(c.path).c_str(), 0), 0);
    // Root reads past permissions, so the reading is done by an unprivileged child.
    pid_t child = fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
      // A run without root keeps its user, as mode 0 stops the owner as well.
      if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) {
        // 100 marks a child that could not change its user, so that this is not taken for a result
        // of the read. _exit leaves without running the test program's own exit handlers a second
        // time.
        _exit(100);
      }
      // An exit status carries only the low 8 bits. The expected 5 fits, but an error of 1117
      // would arrive as 93.
      _exit(static_cast<int>(ErrorOf(tree.Root())));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Restored before the assertions, which may leave the test early: an unprivileged run could
    // not list or empty a directory left at mode 0.
    chmod(tree.Path(c.path).c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status)) << c.refused;
    ASSERT_NE(WEXITSTATUS(status), 100) << "cannot drop privileges";
    EXPECT_EQ(WEXITSTATUS(status), 5) << c.refused;
  }
}

// Every line ends in a newline, the last one too, and the expected texts below are written the
// same way.
std::string Joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  return text;
}

// The descriptors this process holds into `tree`, by what they name. Only the reading can have
// opened these: the descriptors that a sanitizer's runtime opens and closes for itself as it
// likes (a pipe for its memory probes, say) name no file of the tree.
std::vector<std::string> DescriptorsInto(const TempTree& tree) {
  // The links in /proc/self/fd give resolved paths, so the root has to be resolved too in case the
  // tree lies behind a link.
  const std::string root = std::filesystem::canonical(tree.Root()).string();
  std::vector<std::string> into;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    // A descriptor closed in the meantime gives an error and an empty target, which matches
    // neither test below.
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    // The slash keeps out a neighbour whose name merely begins like the root's, such as /tmp/ab
    // beside /tmp/a.
    if (target == root || target.starts_with(root + "/")) {
      into.push_back(target);
    }
  }
  // The directory has no order to rely on; sorted, the lists from before and after the read can be
  // compared directly.
  std::sort(into.begin(), into.end());
  return into;
}

// The records of `tree` as lines: read here, where openat2 serves, or in a child that has none.
// Either way no descriptor into the tree outlives the read; one that does is named.
std::string DescribeWith(int openat2Error, const TempTree& tree) {
  auto describe = [&] {
    std::vector<std::string> before = DescriptorsInto(tree);
    std::string described = Joined(Describe(tree));
    std::vector<std::string> after = DescriptorsInto(tree);
    // Compared with the list from before the read, not with an empty one, so a descriptor that was
    // already open is not blamed on the read. A leak replaces the records in the result, and the
    // caller's comparison then prints it.
    if (after == before) {
      return described;
    }
    std::string left = "descriptors into the tree left open, " + std::to_string(before.size()) +
                       " before the read, " + std::to_string(after.size()) + " after:";
    for (const std::string& target : after) {
      left += " " + target;
    }
    return left + "\n";
  };
  return openat2Error == 0 ? describe() : WithoutOpenat2(openat2Error, describe);
}

// Whatever a link outside the root leads to is treated as missing, not as an error: the CPU keeps
// its core, package and node and loses only its caches. An errno of 0 means openat2 is left alone;
// ENOSYS and EPERM stand for a kernel without it and a filter that forbids it, and the result must
// be the same for all three.
TEST(SysfsTopology, LinksCannotLeadOutOfTheRootOnAnyKernel) {
  TempTree outside;
  WriteSmallMachine(outside, 1, 1);
  const std::string withoutCaches = "core 1 flags 0\npackage 1\nnode 1 0\n";
  for (int openat2Error : {0, ENOSYS, EPERM}) {
    if (openat2Error != 0 && !CanRefuseSystemCalls()) {
      // The first round, with openat2 left alone, has been checked by the time this is reached.
      GTEST_SKIP() << "shown with openat2 only: no seccomp filter can refuse it here";
    }
    // One absolute target and one that climbs. Going up from / stays at /, so more ".." than the
    // path is deep still arrives there, and the absolute path of the other tree follows.
    for (const std::string& target :
         {outside.Path(Cpu + "cpu0/cache"),
          "../../../../../../../../../../../.." + outside.Root() + "/" + Cpu + "cpu0/cache"}) {
      TempTree tree;
      WriteSmallMachine(tree, 1, 1);
      tree.Remove(Cpu + "cpu0/cache");
      tree.Symlink(Cpu + "cpu0/cache", target);
      EXPECT_EQ(DescribeWith(openat2Error, tree), withoutCaches) << target << " " << openat2Error;
    }
    // links to outside as the last component of a path and on the way: as if not there
    TempTree linked;
    WriteSmallMachine(linked, 1, 1);
    linked.Remove(Cpu + "cpu0/cache/index0/level");
    linked.Remove(Cpu + "cpu0/cache/index1");
    // Read before the links are made, so this is the answer for a tree that truly lacks those
    // entries. Without its level index0 is no cache, and index1 is gone altogether.
    const std::string withoutThem = DescribeWith(0, linked);
    linked.Symlink(Cpu + "cpu0/cache/index0/level", outside.Path(Cpu + "cpu0/cache/index0/level"));
    linked.Symlink(Cpu + "cpu0/cache/index1", outside.Path(Cpu + "cpu0/cache/index1"));
    EXPECT_EQ(DescribeWith(openat2Error, linked), withoutThem) << openat2Error;
    TempTree looping;
    WriteSmallMachine(looping, 1, 1);
    looping.Remove(Cpu + "cpu0/topology");
    // A link to itself can never be resolved, so the CPU has no topology files and stands alone as
    // core and package.
    looping.Symlink(Cpu + "cpu0/topology", "topology");
    looping.Remove(Cpu + "cpu0/cache");
    // This link stays inside the root but leads back to the directory that holds it. Followed or
    // not, no index directory is found there.
    looping.Symlink(Cpu + "cpu0/cache", "../cpu0");
    EXPECT_EQ(DescribeWith(openat2Error, looping), withoutCaches) << openat2Error;
  }
}

// Shows the one difference between the two ways of opening: the same harmless link is followed
// with openat2 and counts as missing without it.
TEST(SysfsTopology, LinksInsideTheRootAreFollowedOnlyWhereOpenat2Is) {
  TempTree tree;
  WriteSmallMachine(tree, 1, 1);
  // The caches move next to cpu0, within the root. The link is relative to cpu0, so "../cache0"
  // finds them there.
  std::rename(tree.Path(Cpu + "cpu0/cache").c_str(), tree.Path(Cpu + "cache0").c_str());
  tree.Symlink(Cpu + "cpu0/cache", "../cache0");
  const std::string withoutCaches = "core 1 flags 0\npackage 1\nnode 1 0\n";
  if (HaveOpenat2()) {
    const std::string described = DescribeWith(0, tree);
    EXPECT_NE(described.find("cache 1 L3"), std::string::npos) << described;
  } else {
    EXPECT_EQ(DescribeWith(0, tree), withoutCaches) << "this kernel has no openat2";
  }
  if (!CanRefuseSystemCalls()) {
    GTEST_SKIP() << "shown with openat2 only: no seccomp filter can refuse it here";
  }
  EXPECT_EQ(DescribeWith(ENOSYS, tree), withoutCaches);
}

// Where each path is opened a component at a time, a component as long as a name can be opens
// as any other, ".." is refused as a way out of the tree, and an empty component names nothing.
TEST(SysfsTopology, APathOpenedAComponentAtATimeTakesEveryNameAFileCanHave) {
  if (!CanRefuseSystemCalls()) {
    GTEST_SKIP() << "no seccomp filter can refuse openat2 here";
  }
  TempTree tree;
  // NAME_MAX does not count the terminating NUL, so a buffer that holds one component needs a byte
  // more than this. The name is tried both as the last component and as a directory on the way.
  const std::string longest(NAME_MAX, 'n');
  tree.File("a/b", "1");
  tree.File("a/" + longest, "2");
  tree.File(longest + "/c", "3");
  // The outcome is the file's content, or the text of the error. "a/../a/b" is refused although it
  // would end inside the tree, and a trailing slash leaves an empty last component, which is not
  // found.
  const struct {
    std::string path;
    std::string outcome;
  } cases[] = {
      {"a/b", "1"},
      {"a/" + longest, "2"},
      {longest + "/c", "3"},
      {"..", std::strerror(EXDEV)},
      {"a/../a/b", std::strerror(EXDEV)},
      {"a/..", std::strerror(EXDEV)},
      {"a//b", std::strerror(ENOENT)},
      {"a/", std::strerror(ENOENT)},
      {"a/c", std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    std::string outcome = WithoutOpenat2(ENOSYS, [&] {
      const SysfsFiles& files = SystemSysfsFiles();
      int root = files.OpenRoot(tree.Root().c_str());
      // Failures are negative errno values. One from OpenRoot is passed on as the descriptor, so
      // it shows in the outcome and nothing is opened beneath it.
      int fd = root < 0 ? root : files.Open(root, c.path.c_str(), false);
      std::string seen = fd < 0 ? std::strerror(-fd) : "";
      char bytes[16];
      long got = fd < 0 ? 0 : files.Read(fd, bytes, sizeof bytes);
      // A failed read adds nothing, and the empty text then matches no expected outcome.
      seen.append(bytes, got > 0 ? static_cast<size_t>(got) : 0);
      if (fd >= 0) {
        files.Close(fd);
      }
      if (root >= 0) {
        files.Close(root);
      }
      return seen;
    });
    EXPECT_EQ(outcome, c.outcome) << c.path;
  }
}

}  // namespace
