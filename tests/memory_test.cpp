// Memory that runs out: every allocation of a run refused in turn, and the real program under
// address-space limits. A run either reports or fails with its message; it never crashes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "driver/run.h"
#include "platform/linux/kernel32.h"
#include "platform/platform.h"
#include "tests/machines.h"
#include "tests/program_run.h"
#include "tests/test_support.h"

namespace {

// Every request of a run, the layer's and the record block's, counted in one sequence; the
// request numbered `refused` gets nothing.
struct Requests {
  unsigned made = 0;
  unsigned refused = 0;  // 0 refuses none
};
Requests requests;

bool Grant() { return ++requests.made != requests.refused; }

void* CountedResize(void* block, size_t size) {
  return Grant() ? std::realloc(block, size) : nullptr;
}

void* CountedAllocate(size_t size) { return Grant() ? AllocateBlock(size) : nullptr; }

LayerHeap countedHeap{CountedResize, std::free};
const char* treeRoot = nullptr;

// The layer's query over the test's tree, read at the first call as the system's is.
int QueryTree(void* block, uint32_t* count) {
  static SysfsTopology* topology = nullptr;
  if (!block && *count == 0) {
    delete topology;
    topology = new SysfsTopology(ReadSysfsTopology(treeRoot, SystemSysfsFiles(), countedHeap));
  }
  return ServeLogicalProcessorInformation(*topology, block, count);
}

struct ReportRun {
  int exitCode;
  std::string output;
};

ReportRun RunRefusing(unsigned refused) {
  requests = {0, refused};
  TopologyPlatform platform = SystemTopologyPlatform();
  platform.GetProcAddress = [](void*, const char*) -> LogicalProcessorInformationFunction {
    return QueryTree;
  };
  platform.Allocate = CountedAllocate;
  CapturedConsole console;
  int exitCode = RunProcessorReport(platform);
  return {exitCode, console.Bytes()};
}

// The small machine, one of 96 CPUs in three nodes, whose processor group is chosen between
// nodes and units, and one of 100 CPUs without nodes, all of them one run that a refusal can
// leave unrecorded: each allocation of the group's making refused in turn too.
TEST(MemoryShortage, EachRefusedAllocationFailsTheRunWithItsMessage) {
  TempTree small;
  WriteSmallMachine(small, 8, 2);
  TempTree large;
  WriteMachine(large, {.cpus = 96,
                       .coreOf = [](unsigned cpu) { return cpu; },
                       .packageOf = [](unsigned cpu) { return cpu / 48; },
                       .nodeLists = {"0-31", "32-63", "64-95"},
                       .distances = {"10 12 21", "12 10 21", "21 21 10"},
                       .cpuCaches = false});
  TempTree noNodes;
  WriteMachine(noNodes, {.cpus = 100,
                         .coreOf = [](unsigned cpu) { return cpu / 2; },
                         .packageOf = [](unsigned) { return 0; },
                         .cpuCaches = false});
  for (const TempTree* tree : {&small, &large, &noNodes}) {
    treeRoot = tree->Root().c_str();
    ReportRun whole = RunRefusing(0);
    ASSERT_EQ(whole.exitCode, 0);
    const unsigned total = requests.made;
    ASSERT_GT(total, 10u) << "the layer and the record block each allocate";
    unsigned layerFailures = 0;
    for (unsigned refused = 1; refused <= total; ++refused) {
      ReportRun run = RunRefusing(refused);
      if (run.exitCode == 3) {
        EXPECT_EQ(run.output, "\r\nError 8\r\n") << "request " << refused;
        ++layerFailures;
      } else {
        EXPECT_EQ(run.exitCode, 2) << "request " << refused;
        EXPECT_EQ(run.output, "\r\nError: Allocation failure\r\n") << "request " << refused;
      }
    }
    EXPECT_EQ(layerFailures, total - 1) << "only the last request is the record block's";
    EXPECT_EQ(RunRefusing(total + 1).output, whole.output);
  }
}

// The real program under an address-space limit, stepped from where it cannot start to where
// it succeeds. A run has started once main has made its first system call, which strace sees.
TEST(MemoryShortage, AddressSpaceLimitsNeverCrashTheProgram) {
  if (!HaveCommand("strace") || !HaveCommand("prlimit")) {
    GTEST_SKIP() << "needs strace, to see where main begins, and prlimit";
  }
  if (CPUTOPO_SANITIZED || RunsUnderEmulation()) {
    GTEST_SKIP() << "the sanitizers' shadow memory, or the emulator's reserve of address space, "
                    "needs more than any limit here, and strace would watch the emulator";
  }
  const std::string report = RunProgram().output;
  TempTree work;
  unsigned started = 0;
  unsigned succeeded = 0;
  for (unsigned kilobytes = 256; kilobytes <= 16384 && succeeded < 4; kilobytes += 8) {
    std::string limit = "--as=" + std::to_string(kilobytes * 1024);
    ProgramRun run =
        RunProgram({.wrapper = {"strace", "-f", "-qq", "-e", "trace=rt_sigaction", "-e",
                                "signal=none", "-o", work.Path("trace"), "prlimit", limit}});
    if (ReadWholeFile(work.Path("trace")).find("SIGPIPE") == std::string::npos) {
      continue;  // the C library could not start it: main never began
    }
    ++started;
    ASSERT_TRUE(run.exited) << kilobytes << " KiB: ended by signal " << run.signal;
    EXPECT_EQ(run.errors, "") << kilobytes << " KiB";
    if (run.exitCode == 0) {
      EXPECT_EQ(run.output, report) << kilobytes << " KiB";
      ++succeeded;
    } else if (run.exitCode == 2) {
      EXPECT_EQ(run.output, "\r\nError: Allocation failure\r\n") << kilobytes << " KiB";
    } else {
      EXPECT_EQ(run.exitCode, 3) << kilobytes << " KiB";
      EXPECT_EQ(run.output, "\r\nError 8\r\n") << kilobytes << " KiB";
    }
  }
  // A 64-bit program has limits at which it starts and then runs short; a static 32-bit one
  // goes from failing before main straight to success, so there the promise is all there is.
  if (sizeof(void*) == 8) {
    EXPECT_GT(started, succeeded) << "no limit let the program start and then run short";
  }
  EXPECT_GT(succeeded, 0u);
}

}  // namespace
