// The layer's reads under the faults a real machine can produce, through its file seam: a read
// that fails is a failed query, an absent file is a fact about the machine, and a tree that
// changes while it is read is reported in one state or not at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/machines.h"
#include "tests/memory_files.h"
#include "tests/open_counts.h"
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

// The small machine with a page of line feeds after each file's text, so that every file takes
// two reads: the text arrives with the first, and the second can still fail.
MemoryFiles SmallMachineOfTwoPageFiles() {
  static const MemoryFiles padded = [] {
    TempTree tree;
    WriteSmallMachine(tree, 4, 2);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.Root())) {
      if (entry.is_regular_file() && !entry.is_symlink()) {
        std::ofstream(entry.path(), std::ios::app) << std::string(4096, '\n');
      }
    }
    return MemoryFiles(tree.Root());
  }();
  return padded;
}

// A file that is not there, however the kernel says so, gives the report of the same tree
// without it, even where the kernel says so only once some of the file has been read; the
// root and the cpu directory must be there. Where the tree without it cannot be a settled
// machine's, it is read again, and the file is there then.
TEST(ReadFaults, AnAbsentFileAnywhereIsTheTreeWithoutIt) {
  const struct {
    int error;
    Call call;
  } cases[] = {{ENOENT, Call::Open}, {ENOTDIR, Call::Open}, {EXDEV, Call::Open},
               {ELOOP, Call::Open},  {EINVAL, Call::Read},  {EAGAIN, Call::Read}};
  for (MemoryFiles (*machine)() : {+[] { return SmallMachine(); }, SmallMachineOfTwoPageFiles}) {
    MemoryFiles clean = machine();
    const std::string undisturbed = Report(clean);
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
        MemoryFiles files = machine();
        files.FailCall(at, c.error);
        MemoryFiles without = machine();
        without.Remove(call.path.ends_with("/.") ? call.path.substr(0, call.path.size() - 2)
                                                 : call.path);
        std::string expected = Report(without);
        if (CountCalls(without.Log(), Call::OpenRoot, "") > 1) {
          expected = undisturbed;
        }
        EXPECT_EQ(Report(files), expected)
            << std::strerror(c.error) << " at call " << at << ", " << call.path;
      }
      EXPECT_GT(tried, 10u) << std::strerror(c.error);
    }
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

// A change decides the reading where it is met: no later call of that reading is made, so no
// later failure can put its own code in place of Error 1237. Once the cpu directory is open,
// the kernel is asked after it how its CPUs stand, and a failure there counts for nothing.
TEST(ReadFaults, AChangeStopsTheReadingWhereItIsMet) {
  unsigned calls = CallsOf(SmallMachine());
  for (unsigned at = 1; at <= calls; ++at) {
    MemoryFiles files = SmallMachine();
    files.FailInEachReading([at](unsigned number) {
      return number == at ? ENODEV : number > at ? EIO : 0;
    });
    EXPECT_EQ(Report(files), ErrorReport(1237)) << "ENODEV at call " << at << " of each reading";
    const auto& log = files.Log();
    unsigned readings = 0;
    for (size_t first = 0; first < log.size(); ++readings) {
      size_t next = first + 1;
      while (next < log.size() && log[next].call != Call::OpenRoot) {
        ++next;
      }
      const bool asked = next - first == at + 1 && log[next - 1].path == Cpu + "present";
      EXPECT_TRUE(next - first == at || asked)
          << "reading " << readings << " made " << next - first << " calls, ENODEV at " << at;
      first = next;
    }
    EXPECT_GE(readings, 3u) << "at call " << at;
  }
}

// A request the heap refuses decides the reading as a failed call does: no file more is opened
// (a listing under way reads to its end), and no other reading is made.
TEST(ReadFaults, MemoryThatRunsOutStopsTheReading) {
  static unsigned requests = 0;
  static unsigned refused = 0;
  static size_t callsAtRefusal = 0;
  static const MemoryFiles* reading = nullptr;
  LayerHeap heap{[](void* block, size_t size) -> void* {
                   if (++requests != refused) {
                     return std::realloc(block, size);
                   }
                   callsAtRefusal = reading->Log().size();
                   return nullptr;
                 },
                 std::free};
  MemoryFiles clean = SmallMachine();
  requests = refused = 0;
  ASSERT_EQ(clean.Read(heap).error, 0u);
  const unsigned total = requests;
  ASSERT_GT(total, 20u);
  for (refused = 1; refused <= total; ++refused) {
    MemoryFiles files = SmallMachine();
    reading = &files;
    requests = 0;
    SysfsTopology topology = files.Read(heap);
    EXPECT_EQ(topology.error, 8u) << "request " << refused;
    EXPECT_TRUE(topology.records.empty()) << "request " << refused;
    for (size_t call = callsAtRefusal; call < files.Log().size(); ++call) {
      EXPECT_EQ(files.Log()[call].call, Call::ReadEntries)
          << "request " << refused << ", then " << files.Log()[call].path;
    }
    EXPECT_EQ(files.OpenDescriptors(), 0) << "request " << refused;
  }
  reading = nullptr;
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

// CPU 3 of the small machine part way through the kernel's steps of taking it offline or
// bringing it online: whether it is in the online list and its siblings' lists (those change
// together), which other CPUs' cache maps name it, and which of its own cache indexes are there.
struct HotplugState {
  bool listed = true;
  std::set<std::pair<unsigned, unsigned>> namedBy;  // (CPU, index) of the maps that name CPU 3
  std::set<unsigned> indexes = {0, 1, 2, 3};
};

constexpr unsigned Leaving = 3;

// The (CPU, index) pairs of other CPUs whose maps name CPU 3 when it is online.
std::set<std::pair<unsigned, unsigned>> MapsNamingLeaving(unsigned threads) {
  std::set<std::pair<unsigned, unsigned>> maps;
  for (unsigned cpu = 0; cpu < Leaving; ++cpu) {
    maps.insert({cpu, 3});
    for (unsigned index = 0; threads == 2 && cpu == 2 && index < 3; ++index) {
      maps.insert({cpu, index});
    }
  }
  return maps;
}

MemoryFiles Served(const HotplugState& state, unsigned threads) {
  MemoryFiles files = SmallMachine(4, threads);
  auto without = [&](unsigned first, unsigned last) {
    return state.listed ? CpuList(first, last) : CpuList(first, std::min(last, Leaving - 1));
  };
  files.Write(Cpu + "online", without(0, 3) + "\n");
  files.Write("devices/system/node/node0/cpulist", without(0, 3) + "\n");
  for (unsigned cpu = 0; cpu < Leaving; ++cpu) {
    const std::string dir = Cpu + "cpu" + std::to_string(cpu) + "/";
    unsigned first = cpu / threads * threads;
    files.Write(dir + "topology/core_cpus_list", without(first, first + threads - 1) + "\n");
    files.Write(dir + "topology/package_cpus_list", without(0, 3) + "\n");
    for (const auto& [named, index] : MapsNamingLeaving(threads)) {
      if (named == cpu && state.namedBy.count({cpu, index}) == 0) {
        unsigned from = index == 3 ? 0 : first;
        files.Write(dir + "cache/index" + std::to_string(index) + "/shared_cpu_list",
                    CpuList(from, Leaving - 1) + "\n");
      }
    }
  }
  const std::string leaving = Cpu + "cpu" + std::to_string(Leaving) + "/";
  if (!state.listed) {
    files.Write(leaving + "online", "0\n");
    files.Remove(leaving + "topology");
  }
  for (unsigned index = 0; index < 4; ++index) {
    if (state.indexes.count(index) == 0) {
      files.Remove(leaving + "cache/index" + std::to_string(index));
    }
  }
  if (state.indexes.empty()) {
    files.Remove(leaving + "cache");
  }
  return files;
}

// The kernel's steps, each a state of the tree. Going offline, the CPU's cache indexes go one
// by one, then the other CPUs' maps drop it one by one, then it leaves the lists. Coming online,
// it joins the lists, the other CPUs' maps name it one by one, then its indexes come one by one.
std::vector<MemoryFiles> HotplugSteps(bool offline, unsigned threads) {
  HotplugState state;
  std::vector<HotplugState> states;
  if (offline) {
    state.namedBy = MapsNamingLeaving(threads);
    states.push_back(state);
    for (unsigned index = 0; index < 4; ++index) {
      state.indexes.erase(index);
      states.push_back(state);
    }
    for (const auto& map : MapsNamingLeaving(threads)) {
      state.namedBy.erase(map);
      states.push_back(state);
    }
    state.listed = false;
    states.push_back(state);
  } else {
    state = {false, {}, {}};
    states.push_back(state);
    state.listed = true;
    states.push_back(state);
    for (const auto& map : MapsNamingLeaving(threads)) {
      state.namedBy.insert(map);
      states.push_back(state);
    }
    for (unsigned index = 0; index < 4; ++index) {
      state.indexes.insert(index);
      states.push_back(state);
    }
  }
  std::vector<MemoryFiles> trees;
  for (const HotplugState& each : states) {
    trees.push_back(Served(each, threads));
  }
  return trees;
}

// The first of the trees, which becomes each next one in turn: before call AT, then every PACE
// calls after it.
MemoryFiles Played(const std::vector<MemoryFiles>& steps, unsigned at, unsigned pace) {
  MemoryFiles files = steps.front();
  for (size_t step = 1; step < steps.size(); ++step) {
    const MemoryFiles& next = steps[step];
    files.ChangeBeforeCall(at + static_cast<unsigned>(step - 1) * pace,
                           [&next](MemoryFiles& served) { served.ServeTreeOf(next); });
  }
  return files;
}

// The kernel's steps played one at a time, a step before every call or every other call, from
// any call of the first reading on: each run gives the machine before, the machine after, or
// Error 1237, never a machine that was neither.
TEST(ReadFaults, ACpuTakenOfflineOrBroughtOnlineStepByStepGivesOneStateOrRetries) {
  for (unsigned threads : {1u, 2u}) {
    for (bool offline : {true, false}) {
      const std::vector<MemoryFiles> steps = HotplugSteps(offline, threads);
      MemoryFiles first = steps.front();
      MemoryFiles last = steps.back();
      const std::string before = Report(first);
      const std::string after = Report(last);
      ASSERT_EQ(LayerReportInconsistency(before), "");
      ASSERT_EQ(LayerReportInconsistency(after), "");
      ASSERT_NE(before, after);
      const std::string shape = std::string(offline ? "offline" : "online") + ", " +
                                std::to_string(threads) + " threads a core";
      const unsigned calls = static_cast<unsigned>(first.Log().size());
      for (unsigned pace : {1u, 2u}) {
        for (unsigned at = 1; at <= calls; ++at) {
          MemoryFiles files = Played(steps, at, pace);
          std::string report = Report(files);
          EXPECT_TRUE(report == before || report == after || report == ErrorReport(1237))
              << shape << ", a step every " << pace << " calls from call " << at << ":\n"
              << report;
        }
      }
    }
  }
}

// The kernel takes a cache index away a file at a time, in the order of its attributes: its type
// and level first, its size last. Wherever the steps fall, the index is described whole or not
// at all, never with the zeros of its sizes already gone, which a settled kernel also shows for
// a size it does not know.
TEST(ReadFaults, ACacheIndexTakenAwayFileByFileIsWholeOrNotThere) {
  const std::string index = Cpu + "cpu3/cache/index0/";  // its own: one thread a core
  std::vector<MemoryFiles> steps = {SmallMachine(4, 1)};
  for (const char* file : {"type", "level", "shared_cpu_list", "coherency_line_size",
                           "ways_of_associativity", "number_of_sets", "size"}) {
    MemoryFiles next = steps.back();
    next.Remove(index + file);
    steps.push_back(next);
  }
  MemoryFiles first = steps.front();
  MemoryFiles last = steps.back();
  const std::string before = Report(first);
  const std::string after = Report(last);
  ASSERT_NE(before, after);
  const unsigned calls = static_cast<unsigned>(first.Log().size());
  for (unsigned pace : {1u, 2u, 3u}) {
    for (unsigned at = 1; at <= calls; ++at) {
      MemoryFiles files = Played(steps, at, pace);
      std::string report = Report(files);
      EXPECT_TRUE(report == before || report == after || report == ErrorReport(1237))
          << "a file gone every " << pace << " calls from call " << at << ":\n"
          << report;
    }
  }
}

// A tree that disagrees with itself in any of the ways a CPU coming or going shows, held
// still, is read twice and reported as it is; so is each state of the kernel's way, while the
// machines at either end are read once.
TEST(ReadFaults, ATreeThatDisagreesButDoesNotChangeGivesItsReportAfterTwoReadings) {
  const std::string cache3 = Cpu + "cpu3/cache/";
  const struct {
    const char* disagreement;
    std::function<void(MemoryFiles&)> make;
  } trees[] = {
      {"a map names CPUs whose listings have no such index",
       [&](MemoryFiles& files) {
         for (unsigned cpu = 0; cpu < 4; ++cpu) {
           files.Write(Cpu + "cpu" + std::to_string(cpu) + "/topology/package_cpus_list",
                       cpu < 2 ? "0-1\n" : "2-3\n");
         }
         files.Remove(Cpu + "cpu2/cache/index3");
         files.Remove(cache3 + "index3");
       }},
      {"a map names a CPU whose index is of another type",
       [&](MemoryFiles& files) {
         files.Write(Cpu + "cpu0/cache/index1/shared_cpu_list", "0-1\n");
         files.Write(Cpu + "cpu1/cache/index1/type", "Data\n");
       }},
      {"two maps of one kind overlap and differ",
       [&](MemoryFiles& files) {
         files.Write(Cpu + "cpu0/cache/index2/shared_cpu_list", "0-1\n");
         files.Write(Cpu + "cpu1/cache/index2/shared_cpu_list", "1-2\n");
       }},
      {"a CPU lacks an index that the others of its package have",
       [&](MemoryFiles& files) { files.Remove(cache3 + "index1"); }},
      {"an index directory holds none of its files",
       [&](MemoryFiles& files) {
         files.Remove(cache3 + "index1");
         files.Write(cache3 + "index1/uevent", "");
       }},
      {"an index directory has its sharing but no level, as while it is filled or emptied",
       [&](MemoryFiles& files) { files.Remove(cache3 + "index0/level"); }},
      {"an index directory has its level but no type",
       [&](MemoryFiles& files) { files.Remove(cache3 + "index2/type"); }},
  };
  for (const auto& t : trees) {
    MemoryFiles files = SmallMachine(4, 1);
    t.make(files);
    std::string report = Report(files);
    EXPECT_EQ(report.find("Error"), std::string::npos) << t.disagreement << ": " << report;
    EXPECT_EQ(CountCalls(files.Log(), Call::OpenRoot, ""), 2u) << t.disagreement;
  }
  MemoryFiles files = Served(HotplugState{true, {}, {}}, 1);
  SysfsTopology topology = files.Read();
  EXPECT_EQ(topology.error, 0u);
  EXPECT_EQ(
      DescribeRecords(topology),
      (std::vector<std::string>{
          "core 1 flags 0", "cache 1 L1 data 8w 64B 32768", "cache 1 L1 instruction 8w 64B 32768",
          "cache 1 L2 unified 8w 64B 1048576", "core 2 flags 0", "cache 2 L1 data 8w 64B 32768",
          "cache 2 L1 instruction 8w 64B 32768", "cache 2 L2 unified 8w 64B 1048576",
          "core 4 flags 0", "cache 4 L1 data 8w 64B 32768", "cache 4 L1 instruction 8w 64B 32768",
          "cache 4 L2 unified 8w 64B 1048576", "core 8 flags 0", "package F",
          "cache 7 L3 unified 8w 64B 33554432", "node F 0"}))
      << "CPU 3 without caches, the L3 without it";
  EXPECT_EQ(CountCalls(files.Log(), Call::OpenRoot, ""), 2u);
  unsigned disagreeing = 0;
  for (unsigned threads : {1u, 2u}) {
    for (bool offline : {true, false}) {
      std::vector<MemoryFiles> steps = HotplugSteps(offline, threads);
      const std::string before = Report(steps.front());
      const std::string after = Report(steps.back());
      for (size_t step = 0; step < steps.size(); ++step) {
        const std::string state = std::string(offline ? "offline" : "online") + ", " +
                                  std::to_string(threads) + " threads, step " +
                                  std::to_string(step);
        MemoryFiles& still = steps[step];
        std::string report = Report(still);
        unsigned readings = CountCalls(still.Log(), Call::OpenRoot, "");
        EXPECT_EQ(report.find("Error"), std::string::npos) << state << ": " << report;
        if (step == 0 || step + 1 == steps.size() || readings == 1) {
          EXPECT_EQ(readings, 1u) << state;
          EXPECT_TRUE(report == before || report == after) << state << ":\n" << report;
        } else {
          EXPECT_EQ(readings, 2u) << state;
          ++disagreeing;
        }
      }
    }
  }
  EXPECT_GT(disagreeing, 10u);
}

// A tree that disagrees with itself is taken once two readings in a row give the same records;
// a reading that saw the CPUs online change as it ended is no such reading, even where its
// records are those of the next one.
TEST(ReadFaults, AReadingThatSawTheCpusChangeVouchesForNoOther) {
  MemoryFiles files = SmallMachine(4, 1);
  files.Write(Cpu + "cpu0/cache/index2/shared_cpu_list", "0-1\n");
  files.Write(Cpu + "cpu1/cache/index2/shared_cpu_list", "1-2\n");
  const std::string report = Report(files);
  ASSERT_EQ(CountCalls(files.Log(), Call::OpenRoot, ""), 2u) << "the tree must disagree";
  unsigned recheck = 0;  // the first reading's open of the online list as it ends
  for (unsigned call = 1; call <= files.Log().size(); ++call) {
    const MemoryFiles::LoggedCall& logged = files.Log()[call - 1];
    if (call > 1 && logged.call == Call::OpenRoot) {
      break;
    }
    if (logged.call == Call::Open && logged.path == Cpu + "online") {
      recheck = call;
    }
  }
  ASSERT_GT(recheck, 1u);
  // CPU 3 is offline for that one look, and online again before the next reading begins
  files.ChangeBeforeCall(recheck, [](MemoryFiles& f) { f.Write(Cpu + "online", "0-2\n"); });
  files.ChangeBeforeCall(recheck + 1, [](MemoryFiles& f) { f.Write(Cpu + "online", "0-3\n"); });
  EXPECT_EQ(Report(files), report);
  EXPECT_EQ(CountCalls(files.Log(), Call::OpenRoot, ""), 3u)
      << "the change, then two readings that agree";
}

// A CPU's hotplug/state and hotplug/target, as the kernel shows its steps on- and offline; a
// 7.3 kernel numbers its online state 235, and rests a CPU it takes offline at 142 for a moment,
// as its target then.
using CpuStep = std::pair<unsigned, unsigned>;
constexpr CpuStep SettledOnline{235, 235};
constexpr CpuStep SettledOffline{0, 0};
constexpr CpuStep GoingOffline{201, 0};
constexpr CpuStep ComingOnline{100, 235};
constexpr CpuStep PartWayDown{142, 142};

// The small machine's four CPUs present, each settled online but CPU 3, at `leaving`.
void WriteCpuSteps(MemoryFiles& files, CpuStep leaving) {
  files.Write(Cpu + "present", "0-3\n");
  for (unsigned cpu = 0; cpu < 4; ++cpu) {
    const auto& [state, target] = cpu == Leaving ? leaving : SettledOnline;
    const std::string dir = Cpu + "cpu" + std::to_string(cpu) + "/hotplug/";
    files.Write(dir + "state", std::to_string(state) + "\n");
    files.Write(dir + "target", std::to_string(target) + "\n");
  }
}

MemoryFiles WithCpuSteps(MemoryFiles files, CpuStep leaving) {
  WriteCpuSteps(files, leaving);
  return files;
}

bool AskedTheKernel(const MemoryFiles& files) {
  for (const auto& call : files.Log()) {
    if (call.path.find("/hotplug/") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The calls of reading `reading` (from 0), each from its open of the root: their numbers.
std::vector<unsigned> CallsOfReading(const MemoryFiles& files, unsigned reading) {
  std::vector<unsigned> calls;
  unsigned seen = 0;
  for (unsigned call = 1; call <= files.Log().size(); ++call) {
    seen += files.Log()[call - 1].call == Call::OpenRoot ? 1u : 0u;
    if (seen == reading + 1) {
      calls.push_back(call);
    }
  }
  return calls;
}

// Where the kernel has hotplug files, a machine that nothing changes reads none of them, and a
// tree held still part way through the kernel's steps, with a CPU between states, is never
// reported: it is read again after pauses that grow, within their bound, then Error 1237. A
// step whose tree agrees with itself is still reported at once: it is one of the two machines.
TEST(CpuSteps, ATransitionHeldStillIsNeverReported) {
  unsigned retried = 0;
  for (unsigned threads : {1u, 2u}) {
    for (bool offline : {true, false}) {
      const std::vector<MemoryFiles> steps = HotplugSteps(offline, threads);
      MemoryFiles first = WithCpuSteps(steps.front(), offline ? SettledOnline : SettledOffline);
      MemoryFiles last = WithCpuSteps(steps.back(), offline ? SettledOffline : SettledOnline);
      const std::string before = Report(first);
      const std::string after = Report(last);
      for (const MemoryFiles* settled : {&first, &last}) {
        EXPECT_EQ(CountCalls(settled->Log(), Call::OpenRoot, ""), 1u);
        EXPECT_FALSE(AskedTheKernel(*settled)) << "a settled machine reads no file more";
      }
      for (size_t step = 1; step + 1 < steps.size(); ++step) {
        const std::string state = std::string(offline ? "offline" : "online") + ", " +
                                  std::to_string(threads) + " threads, step " +
                                  std::to_string(step);
        MemoryFiles still = WithCpuSteps(steps[step], offline ? GoingOffline : ComingOnline);
        std::string report = Report(still);
        if (CountCalls(still.Log(), Call::OpenRoot, "") == 1) {
          EXPECT_TRUE(report == before || report == after) << state << ":\n" << report;
          continue;
        }
        ++retried;
        EXPECT_EQ(report, ErrorReport(1237)) << state;
        const std::vector<uint32_t>& pauses = still.Pauses();
        ASSERT_GE(pauses.size(), 5u) << state;
        EXPECT_EQ(std::vector<uint32_t>(pauses.begin(), pauses.begin() + 5),
                  (std::vector<uint32_t>{1, 2, 4, 8, 8}))
            << state;
        uint32_t total = 0;
        for (uint32_t pause : pauses) {
          total += pause;
        }
        EXPECT_LE(total, 1000u) << state;
        EXPECT_GT(total, 990u) << state << ": gave up before its bound";
      }
    }
  }
  EXPECT_GT(retried, 10u);
}

// A CPU coming online with an L3 of its own beside the others' agrees with itself, as no cache
// file contradicts it. Once a reading has seen the CPUs change, it waits for the kernel to say
// the CPU has arrived; without hotplug files it is taken for the machine.
TEST(CpuSteps, AHalfWayShapeThatAgreesWithItselfWaitsForTheKernel) {
  MemoryFiles halfWay = SmallMachine(4, 1);
  for (unsigned cpu = 0; cpu < Leaving; ++cpu) {
    halfWay.Write(Cpu + "cpu" + std::to_string(cpu) + "/cache/index3/shared_cpu_list", "0-2\n");
  }
  halfWay.Write(Cpu + "cpu3/cache/index3/shared_cpu_list", "3\n");
  MemoryFiles arrived = WithCpuSteps(SmallMachine(4, 1), SettledOnline);
  MemoryFiles still = halfWay;
  const std::string halfWayReport = Report(still);
  ASSERT_EQ(CountCalls(still.Log(), Call::OpenRoot, ""), 1u) << "the shape must agree";
  const std::string arrivedReport = Report(arrived);
  ASSERT_NE(halfWayReport, arrivedReport);
  for (bool hotplugFiles : {true, false}) {
    MemoryFiles files = hotplugFiles ? WithCpuSteps(halfWay, ComingOnline) : halfWay;
    files.FailCall(5, ENODEV);  // a file went away as the first reading read it
    files.ChangeDuringPause(3, [&](MemoryFiles& served) { served.ServeTreeOf(arrived); });
    EXPECT_EQ(Report(files), hotplugFiles ? arrivedReport : halfWayReport) << hotplugFiles;
    EXPECT_EQ(files.Pauses(),
              (hotplugFiles ? std::vector<uint32_t>{1, 2, 4} : std::vector<uint32_t>{}))
        << hotplugFiles;
  }
}

// A reading stands only where the kernel says the CPUs are settled, in the same states, both
// before it and after it: a CPU resting part way down is no settled CPU, and one that settled
// elsewhere by the end of a reading may have been seen on its way.
TEST(CpuSteps, ACpuMustRestOnlineOrOfflineAndTheSameAtBothEnds) {
  MemoryFiles leaving = Served(HotplugState{true, {}, {}}, 1);  // no caches, the L3 without it
  MemoryFiles gone = WithCpuSteps(HotplugSteps(true, 1).back(), SettledOffline);
  const std::string goneReport = Report(gone);

  MemoryFiles resting = WithCpuSteps(leaving, PartWayDown);
  EXPECT_EQ(Report(resting), ErrorReport(1237));
  EXPECT_FALSE(resting.Pauses().empty());

  // settled online at the second reading's start, offline at its end
  MemoryFiles moved = WithCpuSteps(leaving, SettledOnline);
  MemoryFiles probe = moved;
  probe.Read();
  std::vector<unsigned> second = CallsOfReading(probe, 1);
  std::vector<unsigned> asked;
  for (unsigned call : second) {
    const MemoryFiles::LoggedCall& logged = probe.Log()[call - 1];
    if (logged.call == Call::Open && logged.path == Cpu + "cpu0/hotplug/state") {
      asked.push_back(call);
    }
  }
  ASSERT_EQ(asked.size(), 2u) << "the kernel asked before the second reading and after it";
  moved.ChangeBeforeCall(asked[1], [&](MemoryFiles& served) { served.ServeTreeOf(gone); });
  EXPECT_EQ(Report(moved), goneReport);
  EXPECT_EQ(CountCalls(moved.Log(), Call::OpenRoot, ""), 3u);
}

// Where the kernel cannot say how its CPUs stand, a tree that disagrees with itself is taken
// once two readings give the same records, as without hotplug files; where one of its files is
// there but cannot be read, the query fails with the cause.
TEST(CpuSteps, AKernelThatCannotSayKeepsTheRuleOfTwoReadingsThatRepeat) {
  MemoryFiles disagreeing = SmallMachine(4, 1);
  disagreeing.Remove(Cpu + "cpu3/cache/index1");
  MemoryFiles plain = disagreeing;
  const std::string report = Report(plain);
  ASSERT_EQ(CountCalls(plain.Log(), Call::OpenRoot, ""), 2u) << "the tree must disagree";
  const struct {
    const char* kernel;
    std::function<void(MemoryFiles&)> make;
    std::string report;
  } cases[] = {
      {"no present list", [](MemoryFiles& f) { f.Remove(Cpu + "present"); }, report},
      {"no hotplug folder", [](MemoryFiles& f) { f.Remove(Cpu + "cpu2/hotplug"); }, report},
      {"a target that does not parse",
       [](MemoryFiles& f) { f.Write(Cpu + "cpu1/hotplug/target", "online\n"); }, report},
      {"a state that cannot be read", [](MemoryFiles&) {}, ErrorReport(5)},
  };
  for (const auto& c : cases) {
    MemoryFiles files = WithCpuSteps(disagreeing, ComingOnline);
    c.make(files);
    if (c.report != report) {
      MemoryFiles probe = files;
      probe.Read();
      unsigned state = 0;
      while (probe.Log()[state].call != Call::Open ||
             probe.Log()[state].path != Cpu + "cpu0/hotplug/state") {
        ++state;
      }
      files.FailCall(state + 1, EACCES);
    }
    EXPECT_EQ(Report(files), c.report) << c.kernel;
    EXPECT_TRUE(files.Pauses().empty()) << c.kernel;
    EXPECT_LE(CountCalls(files.Log(), Call::OpenRoot, ""), 2u) << c.kernel;
  }
}

// Packages may differ in their caches: an index that one package's CPUs all have and another's
// all lack is no CPU coming or going, and the tree is read once.
TEST(ReadFaults, PackagesWithDifferentIndexesAgreeWithThemselves) {
  for (unsigned lacking : {0u, 2u}) {
    MemoryFiles files = SmallMachine(4, 1);
    for (unsigned cpu = 0; cpu < 4; ++cpu) {
      const std::string dir = Cpu + "cpu" + std::to_string(cpu);
      files.Write(dir + "/topology/package_cpus_list", cpu < 2 ? "0-1\n" : "2-3\n");
      if (cpu / 2 * 2 == lacking) {
        files.Remove(dir + "/cache/index3");
      } else {
        files.Write(dir + "/cache/index3/shared_cpu_list", cpu < 2 ? "0-1\n" : "2-3\n");
      }
    }
    std::string report = Report(files);
    EXPECT_EQ(report.find("Error"), std::string::npos) << "CPUs " << lacking << ": " << report;
    EXPECT_EQ(CountCalls(files.Log(), Call::OpenRoot, ""), 1u)
        << "the package of CPUs " << lacking << "-" << lacking + 1 << " without an L3";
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
  ExpectEachOpenedOnceButTheOnlineList(opens, Cpu + "online", "the small machine");
  for (const auto& [path, count] : opens) {
    unsigned reads = CountCalls(files.Log(), Call::Read, path);
    EXPECT_TRUE(reads == 0 || reads == count) << reads << " reads of " << path;
  }
  EXPECT_EQ(opens.count(Cpu + "cpu1/cache/index0/level"), 0u) << "CPU 0's sibling";
  EXPECT_EQ(opens.count(Cpu + "cpu2/cache/index3/level"), 0u) << "the L3 that CPU 0 described";
  EXPECT_EQ(opens.count(Cpu + "present"), 1u) << "what each node can hold, read on every reading";
}

// A real machine that nothing changes agrees with itself: it is read once.
TEST(FileSeam, EveryFixtureIsReadOnce) {
  for (const std::string& name : FixtureNames()) {
    const std::string root = FixtureSysRoot(name);
    ASSERT_FALSE(root.empty()) << name;
    MemoryFiles files(root);
    EXPECT_EQ(files.Read().error, 0u) << name;
    EXPECT_EQ(CountCalls(files.Log(), Call::OpenRoot, ""), 1u) << name;
  }
}

// The cost grows with the nodes and the group, not the CPUs: a two-socket machine of two-thread
// cores, siblings c and c + cpus/2, a socket and its node, opens no more files with 1024 CPUs
// than with 128, and gives the same records.
TEST(FileSeam, ALargeMachineOpensNoMoreThanASmallOneOfItsShape) {
  std::map<unsigned, unsigned> opens;
  std::map<unsigned, std::string> reports;
  for (unsigned cpus : {128u, 1024u}) {
    TempTree tree;
    WriteMachine(tree, TwoSocketMachine(cpus));
    MemoryFiles files(tree.Root());
    reports[cpus] = Report(files);
    std::map<std::string, unsigned> times;
    for (const auto& call : files.Log()) {
      if (call.call == Call::Open) {
        ++opens[cpus];
        ++times[call.path];
      }
    }
    ExpectEachOpenedOnceButTheOnlineList(times, Cpu + "online", std::to_string(cpus) + " CPUs");
  }
  EXPECT_NE(reports[128].find("Number of logical processors: 64\r\n"), std::string::npos);
  EXPECT_EQ(reports[1024], reports[128]);
  EXPECT_LE(opens[1024], opens[128])
      << opens[1024] << " opens with 1024 CPUs, " << opens[128] << " with 128";
}

// What a node can hold costs the present list on every reading, and, only where more than a
// group's CPUs are present and some are offline, a listing of the cpu folder and one of each
// offline CPU's own folder, for its node: a machine whose CPUs are all online opens nothing
// else for it.
TEST(FileSeam, OfflineCpusCostAListingEachWhereMoreThanAGroupIsPresent) {
  struct Reading {
    std::set<std::string> opened;
    std::string report;
  };
  auto read = [](MachineShape shape, const std::string& online, const std::string& present = "") {
    shape.online = online;
    shape.offlineAsTheKernelShows = true;
    TempTree tree;
    WriteMachine(tree, shape);
    if (!present.empty()) {
      tree.File(Cpu + "present", present);
    }
    tree.Directory("devices/system/node");  // where a machine without nodes has none in it
    MemoryFiles files(tree.Root());
    Reading reading{{}, Report(files)};
    std::map<std::string, unsigned> times;
    for (const auto& call : files.Log()) {
      if (call.call == Call::Open) {
        reading.opened.insert(call.path);
        ++times[call.path];
      }
    }
    ExpectEachOpenedOnceButTheOnlineList(times, Cpu + "online", online);
    EXPECT_EQ(times[Cpu + "present"], 1u) << online;
    return reading;
  };
  auto folders = [](unsigned first, unsigned last) {
    std::set<std::string> paths;
    for (unsigned cpu = first; cpu <= last; ++cpu) {
      paths.insert(Cpu + "cpu" + std::to_string(cpu));
    }
    return paths;
  };
  auto without = [](std::set<std::string> paths, const std::set<std::string>& gone) {
    for (const std::string& path : gone) {
      paths.erase(path);
    }
    return paths;
  };
  // the second threads of socket 1 offline leave each node's capacity and the group as they were
  const MachineShape twoSockets = TwoSocketMachine(128);
  Reading allOnline = read(twoSockets, "0-127");
  Reading someOffline = read(twoSockets, "0-95");
  EXPECT_EQ(someOffline.report, allOnline.report);
  const std::set<std::string> cpuFolder = {Cpu + "."};  // listed for the folders there are
  EXPECT_EQ(without(allOnline.opened, folders(0, 127)), allOnline.opened) << "no folder listed";
  EXPECT_EQ(allOnline.opened.count(Cpu + "."), 0u) << "nor the cpu folder";
  EXPECT_EQ(without(without(someOffline.opened, folders(96, 127)), cpuFolder), allOnline.opened);
  EXPECT_EQ(someOffline.opened.size(), allOnline.opened.size() + 33);
  Reading unparsed = read(twoSockets, "0-127", "0-255,x\n");
  EXPECT_EQ(unparsed.report, allOnline.report);
  EXPECT_EQ(unparsed.opened, allOnline.opened) << "a present list that does not parse names none";
  const MachineShape small{
      64, [](unsigned c) { return c; }, [](unsigned c) { return c / 32; }, {"0-31", "32-63"}};
  Reading smallOffline = read(small, "0-31,40-47");
  EXPECT_EQ(without(without(smallOffline.opened, folders(0, 63)), cpuFolder), smallOffline.opened)
      << "at most 64 present: every online CPU whatever the nodes";
  Reading withoutNodes =
      read({100, [](unsigned c) { return c; }, [](unsigned) { return 0u; }}, "0-59");
  EXPECT_EQ(without(without(withoutNodes.opened, folders(0, 99)), cpuFolder), withoutNodes.opened)
      << "without nodes, node 0 holds every present CPU: no folder is listed for one";
  EXPECT_EQ(std::count_if(withoutNodes.opened.begin(), withoutNodes.opened.end(),
                          [](const std::string& path) { return path.ends_with("distance"); }),
            0)
      << "and its one node is as large as a group needs: no distance is asked";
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
