// The layer's reads under the faults a real machine can produce, through its file seam: a read
// that fails is a failed query, an absent file is a fact about the machine, and a tree that
// changes while it is read is reported in one state or not at all.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "tests/machines.h"
#include "tests/memory_files.h"
#include "tests/record_text.h"
#include "tests/report_check.h"

namespace {

using Call = MemoryFiles::Call;

const std::string Cpu = "devices/system/cpu/";

// A copy of the small machine's tree, written to disk once per shape.
MemoryFiles SmallMachine(unsigned cpus = 4, unsigned threads = 2) {
  static std::map<std::pair<unsigned, unsigned>, MemoryFiles> written;
  auto shape = std::make_pair(cpus, threads);
  if (written.count(shape) == 0) {
    TempTree tree;
    WriteSmallMachine(tree, cpus, threads);
    written[shape] = MemoryFiles(tree.Root());
  }
  return written[shape];
}

// What the program prints for the tree, its error message included; the tree's descriptors
// must all be closed by then.
std::string Report(MemoryFiles& files) {
  std::string report = RenderTopology(files.Read());
  EXPECT_EQ(files.OpenDescriptors(), 0) << "a descriptor outlived its read";
  return report;
}

std::string ErrorReport(unsigned error) { return "\r\nError " + std::to_string(error) + "\r\n"; }

unsigned CallsOf(MemoryFiles files) {
  files.Read();
  return static_cast<unsigned>(files.Log().size());
}

TEST(ReadFaults, AFailedCallAnywhereFailsTheQueryWithItsCause) {
  const struct {
    int error;
    unsigned windowsError;
  } cases[] = {{EACCES, 5}, {EPERM, 5},   {ENOMEM, 8},         {EMFILE, 4}, {ENFILE, 4},
               {EIO, 1117}, {EFBIG, 223}, {ENAMETOOLONG, 206}, {EBUSY, 50}, {ESTALE, 50}};
  unsigned calls = CallsOf(SmallMachine());
  ASSERT_GT(calls, 20u);
  for (const auto& c : cases) {
    for (unsigned at : {1u, calls / 2, calls}) {
      MemoryFiles files = SmallMachine();
      files.FailCall(at, c.error);
      EXPECT_EQ(Report(files), ErrorReport(c.windowsError))
          << std::strerror(c.error) << " at call " << at << " of " << calls;
    }
  }
}

TEST(ReadFaults, AnInputOutputErrorAtEveryCallInTurnIsError1117) {
  unsigned calls = CallsOf(SmallMachine());
  for (unsigned at = 1; at <= calls; ++at) {
    MemoryFiles files = SmallMachine();
    files.FailCall(at, EIO);
    std::string report = Report(files);
    EXPECT_EQ(report, ErrorReport(1117)) << "at call " << at << ", " << files.Log()[at - 1].path;
  }
}

// A file that is not there, however the kernel says so, gives the report of the same tree
// without it; the root and the cpu directory must be there.
TEST(ReadFaults, AnAbsentFileAnywhereIsTheTreeWithoutIt) {
  const struct {
    int error;
    Call call;
  } cases[] = {{ENOENT, Call::Open}, {ENOTDIR, Call::Open}, {EXDEV, Call::Open},
               {ELOOP, Call::Open},  {EINVAL, Call::Read},  {EAGAIN, Call::Read}};
  MemoryFiles clean = SmallMachine();
  clean.Read();
  const auto log = clean.Log();
  for (const auto& c : cases) {
    unsigned tried = 0;
    for (unsigned at = 1; at <= log.size(); ++at) {
      const auto& call = log[at - 1];
      bool openOfRoot = call.call == Call::OpenRoot && c.call == Call::Open;
      if (call.call != c.call && !openOfRoot) {
        continue;
      }
      ++tried;
      MemoryFiles files = SmallMachine();
      files.FailCall(at, c.error);
      MemoryFiles without = SmallMachine();
      without.Remove(call.path.ends_with("/.") ? call.path.substr(0, call.path.size() - 2)
                                               : call.path);
      EXPECT_EQ(Report(files), Report(without))
          << std::strerror(c.error) << " at call " << at << ", " << call.path;
    }
    EXPECT_GT(tried, 10u) << std::strerror(c.error);
  }
  MemoryFiles noRoot = SmallMachine();
  noRoot.FailCall(1, ENOENT);
  EXPECT_EQ(Report(noRoot), ErrorReport(2));
}

TEST(ReadFaults, AFileThatWentAwayAsItWasReadIsReadAgainThenTheQueryGivesUp) {
  MemoryFiles clean = SmallMachine();
  std::string undisturbed = Report(clean);
  unsigned calls = static_cast<unsigned>(clean.Log().size());
  for (unsigned at = 1; at <= calls; ++at) {
    MemoryFiles files = SmallMachine();
    files.FailCall(at, ENODEV);
    EXPECT_EQ(Report(files), undisturbed) << "ENODEV once, at call " << at;
    EXPECT_EQ(CountCalls(files.Log(), Call::OpenRoot, ""), 2u)
        << "read again from the start, at call " << at;
  }
  MemoryFiles always = SmallMachine();
  always.FailCall(2, ENODEV, 0);
  EXPECT_EQ(Report(always), ErrorReport(1237));
  EXPECT_EQ(CountCalls(always.Log(), Call::OpenRoot, ""), 3u) << "three readings in all";
}

// CPU 3 of four goes offline, or comes back, at any point of the reading.
TEST(ReadFaults, ACpuGoingOfflineOrOnlineWhileReadGivesOneStateOrRetries) {
  static const MemoryFiles four = SmallMachine(4, 2);
  static const MemoryFiles three = [] {
    MemoryFiles files = SmallMachine(3, 2);
    files.Write(Cpu + "cpu2/topology/core_cpus_list", "2\n");
    for (const char* index : {"index0", "index1", "index2"}) {
      files.Write(Cpu + "cpu2/cache/" + index + "/shared_cpu_list", "2\n");
    }
    files.Write(Cpu + "cpu3/online", "0\n");
    return files;
  }();
  const struct {
    const char* change;
    const MemoryFiles& before;
    const MemoryFiles& after;
  } cases[] = {{"offline", four, three}, {"online", three, four}};
  for (const auto& c : cases) {
    MemoryFiles before = c.before;
    MemoryFiles after = c.after;
    std::string first = Report(before);
    std::string second = Report(after);
    ASSERT_NE(first, second);
    ASSERT_EQ(LayerReportInconsistency(second), "");
    unsigned calls = static_cast<unsigned>(before.Log().size());
    for (unsigned at = 2; at <= calls; ++at) {
      MemoryFiles files = c.before;
      files.ChangeBeforeCall(at, [&](MemoryFiles& served) { served.ServeTreeOf(c.after); });
      std::string report = Report(files);
      EXPECT_TRUE(report == first || report == second)
          << c.change << " before call " << at << ": " << report;
    }
  }
}

TEST(ReadFaults, AnUnreadableOnlineListIsAccessDeniedWhateverTheDirectoriesSay) {
  for (bool everyCpuOffline : {false, true}) {
    MemoryFiles files = SmallMachine();
    for (unsigned cpu = 0; everyCpuOffline && cpu < 4; ++cpu) {
      files.Write(Cpu + "cpu" + std::to_string(cpu) + "/online", "0\n");
    }
    files.Read();
    unsigned at = 0;
    while (files.Log()[at].path != Cpu + "online") {
      ++at;
    }
    files.FailCall(at + 1, EACCES);
    EXPECT_EQ(Report(files), ErrorReport(5)) << everyCpuOffline;
  }
}

// The cost: each file is opened once and read with one read where it fits a page, but the
// online list, read again at the end; the cache attributes that a core's threads share are read
// for one of them.
TEST(FileSeam, EachFileOnceAndTheOnlineListTwice) {
  MemoryFiles files = SmallMachine(8, 2);
  ASSERT_EQ(LayerReportInconsistency(Report(files)), "");
  std::map<std::string, unsigned> opens;
  for (const auto& call : files.Log()) {
    if (call.call == Call::Open || call.call == Call::OpenRoot) {
      ++opens[call.path];
    }
  }
  for (const auto& [path, count] : opens) {
    EXPECT_EQ(count, path == Cpu + "online" ? 2u : 1u) << path;
    unsigned reads = CountCalls(files.Log(), Call::Read, path);
    EXPECT_TRUE(reads == 0 || reads == count) << reads << " reads of " << path;
  }
  EXPECT_EQ(opens.count(Cpu + "cpu1/cache/index0/level"), 0u) << "CPU 0's sibling";
  EXPECT_EQ(opens.count(Cpu + "cpu2/cache/index3/level"), 0u) << "the L3 that CPU 0 described";
}

// The cost grows with the nodes and the group, not the CPUs: a two-socket machine of two-thread
// cores, siblings c and c + cpus/2, a socket and its node, opens no more files with 1024 CPUs
// than with 128, and gives the same records.
TEST(FileSeam, ALargeMachineOpensNoMoreThanASmallOneOfItsShape) {
  std::map<unsigned, unsigned> opens;
  std::map<unsigned, std::string> reports;
  for (unsigned cpus : {128u, 1024u}) {
    unsigned half = cpus / 2;
    TempTree tree;
    WriteMachine(
        tree,
        {.cpus = cpus,
         .coreOf = [=](unsigned c) { return c % half; },
         .packageOf = [=](unsigned c) { return c % half / (half / 2); },
         .nodeLists = {CpuList(0, half / 2 - 1) + "," + CpuList(half, half + half / 2 - 1),
                       CpuList(half / 2, half - 1) + "," + CpuList(half + half / 2, cpus - 1)},
         .distances = {"10 21", "21 10"},
         .cpuCaches = false});
    MemoryFiles files(tree.Root());
    reports[cpus] = Report(files);
    std::map<std::string, unsigned> times;
    for (const auto& call : files.Log()) {
      if (call.call == Call::Open) {
        ++opens[cpus];
        ++times[call.path];
      }
    }
    for (const auto& [path, count] : times) {
      EXPECT_EQ(count, path == Cpu + "online" ? 2u : 1u) << cpus << " CPUs: " << path;
    }
  }
  EXPECT_NE(reports[128].find("Number of logical processors: 64\r\n"), std::string::npos);
  EXPECT_EQ(reports[1024], reports[128]);
  EXPECT_LE(opens[1024], opens[128])
      << opens[1024] << " opens with 1024 CPUs, " << opens[128] << " with 128";
}

// sysfs hands out a page a read; a file that fills the 64 KiB buffer is too large, since its
// end cannot be told from a full buffer, while one byte less still fits.
TEST(FileSeam, LongFilesArriveAPageAtATime) {
  std::string list = "0";
  for (unsigned cpu = 2; list.size() < 10000; cpu += 2) {
    list += ",1," + std::to_string(cpu) + ",3";
  }
  MemoryFiles whole = SmallMachine();
  whole.Write(Cpu + "online", list + "\n");
  whole.pageSize = 1 << 20;
  MemoryFiles paged = SmallMachine();
  paged.Write(Cpu + "online", list + "\n");
  std::string report = Report(paged);
  EXPECT_EQ(report, Report(whole));
  EXPECT_EQ(CountCalls(paged.Log(), Call::Read, Cpu + "online"), 2u * 3u) << "three pages, twice";
  const struct {
    size_t size;
    std::string report;
  } sizes[] = {{64 * 1024 - 1, Report(whole)}, {64 * 1024, ErrorReport(223)}};
  for (const auto& s : sizes) {
    MemoryFiles files = SmallMachine();
    files.Write(Cpu + "online", list + std::string(s.size - list.size(), '\n'));
    EXPECT_EQ(Report(files), s.report) << s.size << " bytes";
  }
}

}  // namespace
