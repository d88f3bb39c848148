// The built program as a user runs it: output to a file, a pipe or a device, and its exit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lscpu.h"
#include "tests/machines.h"
#include "tests/open_counts.h"
#include "tests/program_run.h"
#include "tests/record_text.h"
#include "tests/strace_log.h"

namespace {

std::string ExpectedReport() { return RenderTopology(ReadSysfsTopology("/sys")); }

TEST(Program, FileAndPipeGetTheWholeReport) {
  std::string expected = ExpectedReport();
  ASSERT_NE(expected.find("\r\nGetLogicalProcessorInformation results:\r\n"), std::string::npos);
  for (Output kind : {Output::File, Output::Pipe}) {
    ProgramRun outcome = RunProgram({.output = kind});
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, expected);
    EXPECT_EQ(outcome.errors, "");
  }
}

TEST(Program, ArgumentsAndEnvironmentChangeNothing) {
  std::string expected = ExpectedReport();
  ProgramRun outcome =
      RunProgram({.arguments = {"--help", "-v", "", "/sys", "\xff"},
                  .environment = {{"LANG=de_DE.UTF-8", "LC_ALL=C", "CPUTOPO=1", "PATH="}}});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, expected);
  EXPECT_EQ(outcome.errors, "");
}

TEST(Program, OutputThatCannotBeReadOrWrittenChangesNoExitCode) {
  for (Output kind : {Output::DevNull, Output::DevFull, Output::Closed, Output::GonePipe,
                      Output::LeavingReader}) {
    ProgramRun outcome = RunProgram({.output = kind});
    EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.signal;
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.errors, "");
  }
}

// A shell that sets a limit of its own before it runs the program.
std::vector<std::string> WithLimit(const std::string& limit) {
  return {"sh", "-c", "ulimit " + limit + " && exec \"$@\"", "sh"};
}

TEST(Program, OutputThatCanBeDeliveredArrives) {
  std::string expected = ExpectedReport();
  const struct {
    const char* output;
    ProgramOptions options;
    bool whole;  // else a part from the start
  } cases[] = {
      {"a non-blocking pipe of 4 KiB read slowly", {.output = Output::SlowPipe}, true},
      {"a file past its size limit", {.wrapper = WithLimit("-f 1")}, false},
  };
  for (const auto& c : cases) {
    ProgramRun run = RunProgram(c.options);
    EXPECT_TRUE(run.exited) << c.output << ": killed by signal " << run.signal << run.errors;
    EXPECT_EQ(run.exitCode, 0) << c.output;
    EXPECT_EQ(run.errors, "") << c.output;
    if (c.whole) {
      EXPECT_EQ(run.output, expected) << c.output;
    } else {
      EXPECT_FALSE(run.output.empty()) << c.output;
      EXPECT_LT(run.output.size(), expected.size()) << c.output;
      EXPECT_EQ(run.output, expected.substr(0, run.output.size())) << c.output;
    }
  }
}

// The kernel starts the stack up to 8 KiB below its top, at random, so a program that needs
// more than about 8 KiB of a 16 KiB stack fails only on some runs: it runs several times.
TEST(Program, RunsOnASmallStack) {
  if (CPUTOPO_SANITIZED || RunsUnderEmulation()) {
    GTEST_SKIP() << "the sanitizers' frames, or the emulator's own, need more than the stack";
  }
  std::string expected = ExpectedReport();
  for (int run = 0; run < 20; ++run) {
    ProgramRun outcome =
        RunProgram({.environment = std::vector<std::string>{}, .wrapper = WithLimit("-s 16")});
    ASSERT_TRUE(outcome.exited) << "killed by signal " << outcome.signal << " on run " << run;
    ASSERT_EQ(outcome.exitCode, 0);
    ASSERT_EQ(outcome.output, expected);
  }
}

// The sizes of the program's writes to standard output, as strace saw them, with its standard
// output of the kind given.
std::vector<size_t> WriteSizes(Output kind) {
  TempTree work;
  std::string log = work.Path("strace");
  ProgramRun run = RunProgram({.output = kind, .wrapper = Strace(log, "write")});
  EXPECT_TRUE(run.Succeeded()) << run.setupError << "exit code " << run.exitCode << ", signal "
                               << run.signal << " " << run.errors << run.output.substr(0, 100);
  return TracedWriteSizes(ReadWholeFile(log));
}

TEST(Program, BytesLeaveInBlocksOrOnePrintAWrite) {
  if (!HaveCommand("strace") || RunsUnderEmulation()) {
    GTEST_SKIP() << "needs strace, and the program's own system calls, not an emulator's";
  }
  std::string report = ExpectedReport();
  std::string text;  // the report before its line ends were translated
  for (char c : report) {
    if (c != '\r') {
      text += c;
    }
  }
  std::vector<size_t> blocks;
  for (size_t at = 0; at < text.size(); at += 4096) {
    std::string block = text.substr(at, 4096);
    blocks.push_back(block.size() +
                     static_cast<size_t>(std::count(block.begin(), block.end(), '\n')));
  }
  ASSERT_GT(blocks.size(), 1u) << "a report this short shows no block boundary";
  EXPECT_EQ(WriteSizes(Output::File), blocks);
  EXPECT_EQ(WriteSizes(Output::Pipe), blocks);

  // One write per print: each line, an empty line going with the line that follows it.
  std::vector<size_t> prints;
  size_t pending = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    pending += line.size() + 2;
    if (!line.empty()) {
      prints.push_back(pending);
      pending = 0;
    }
  }
  EXPECT_EQ(WriteSizes(Output::DevNull), prints);
}

// Each file once, the online list twice, by the path the program passed: the online list is
// opened by its name in the CPU folder.
void ExpectEachOpenedOnce(const std::vector<TracedOpen>& opens, const std::string& machine) {
  std::map<std::string, unsigned> times;
  for (const TracedOpen& open : opens) {
    ++times[open.where];
  }
  ExpectEachOpenedOnceButTheOnlineList(times, " online", machine);
}

TEST(Program, ReadsTheTreeOnceAndEachFileWithOneRead) {
  if (!HaveCommand("strace") || RunsUnderEmulation()) {
    GTEST_SKIP() << "needs strace, and the program's own system calls, not an emulator's";
  }
  TempTree tree;
  WriteSmallMachine(tree, 4, 2);
  // One attribute comes from a FIFO whose writer stays connected: a reader that waits for the
  // end of the file would wait, or fail, there.
  const std::string fifo = tree.Path("devices/system/cpu/cpu0/cache/index0/size");
  ASSERT_EQ(unlink(fifo.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "48K\n", 4), 4);
  TempTree work;
  ProgramRun run = RunProgram(
      {.sysRoot = tree.Root(), .wrapper = Strace(work.Path("log"), "openat,openat2,read,close")});
  close(writer);
  if (!run.setupError.empty()) {
    GTEST_SKIP() << run.setupError;
  }
  ASSERT_TRUE(run.Succeeded()) << run.errors;
  EXPECT_NE(run.output.find("\t.Cache.Size:\t0x0000C000\t//49152\r\n"), std::string::npos)
      << "the FIFO's text was read";
  std::vector<TracedOpen> opens = TracedOpens(ReadWholeFile(work.Path("log")));
  ASSERT_GT(opens.size(), 20u) << ReadWholeFile(work.Path("log"));
  ExpectEachOpenedOnce(opens, "the small machine");
  for (const TracedOpen& open : opens) {
    if (open.fd >= 0 && !open.directory) {
      EXPECT_EQ(open.reads, 1u) << open.where;
    }
  }
}

// On a two-socket machine of two-thread cores numbered as x86 kernels number them, siblings c
// and c + cpus/2, a socket and its node: with 128 CPUs the group is node 0, with 4096 it is the
// first 32 cores of node 0's 2048 CPUs. Both give the same report, and reading the larger takes
// about as many opens: the cost grows with the nodes and the group, not with the CPUs.
TEST(Program, ALargeMachineCostsAboutWhatItsGroupCosts) {
  if (!HaveCommand("strace") || RunsUnderEmulation()) {
    GTEST_SKIP() << "needs strace, and the program's own system calls, not an emulator's";
  }
  std::map<unsigned, std::vector<TracedOpen>> opens;
  std::map<unsigned, std::string> reports;
  for (unsigned cpus : {128u, 4096u}) {
    TempTree tree;
    WriteMachine(tree, TwoSocketMachine(cpus));
    TempTree work;
    ProgramRun run = RunProgram(
        {.sysRoot = tree.Root(), .wrapper = Strace(work.Path("log"), "openat,openat2,read,close")});
    if (!run.setupError.empty()) {
      GTEST_SKIP() << run.setupError;
    }
    ASSERT_TRUE(run.Succeeded()) << run.errors;
    opens[cpus] = TracedOpens(ReadWholeFile(work.Path("log")));
    reports[cpus] = run.output;
    ExpectEachOpenedOnce(opens[cpus], std::to_string(cpus) + " CPUs");
  }
  EXPECT_NE(reports[128].find("Number of NUMA nodes: 1\r\nNumber of physical processor packages: "
                              "1\r\nNumber of processor cores: 32\r\nNumber of logical "
                              "processors: 64\r\n"),
            std::string::npos)
      << reports[128];
  const std::string multithreaded = "\t.Reserved[0]:\t//0x0000000000000001\t1\r\n";
  size_t cores = 0;
  for (size_t at = reports[128].find(multithreaded); at != std::string::npos;
       at = reports[128].find(multithreaded, at + 1)) {
    ++cores;
  }
  EXPECT_EQ(cores, 32u) << "every core has two threads";
  EXPECT_EQ(reports[4096], reports[128]);
  EXPECT_LE(opens[4096].size() * 10, opens[128].size() * 11)
      << opens[4096].size() << " opens with 4096 CPUs, " << opens[128].size() << " with 128";
}

TEST(Program, CleanUnderValgrind) {
  if (CPUTOPO_SANITIZED || RunsUnderEmulation() || !HaveCommand("valgrind")) {
    GTEST_SKIP() << "needs valgrind, and a build without sanitizers for this processor";
  }
  ProgramRun run =
      RunCommand({"valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
                  "--show-leak-kinds=all", "--errors-for-leak-kinds=all", CPUTOPO_DYNAMIC_PROGRAM});
  // valgrind's own failure to start the program ("valgrind: ...") is no run of the program;
  // its notes (lines "--pid--", such as a system call it does not know) are not errors
  size_t own = run.errors.find("valgrind: ");
  if (own != std::string::npos) {
    GTEST_SKIP() << "valgrind cannot start the program here: "
                 << run.errors.substr(own, run.errors.find('\n', own) - own);
  }
  std::istringstream log(run.errors);
  std::string line;
  while (std::getline(log, line)) {
    EXPECT_EQ(line.rfind("--", 0), 0u) << line;
  }
  EXPECT_TRUE(run.Succeeded()) << run.errors;
  EXPECT_EQ(run.output, ExpectedReport());
}

TEST(Program, LscpuCachesReadInBothFormats) {
  const struct {
    const char* header;
    const char* row;
    std::vector<std::string> caches;
  } cases[] = {
      {"CPU,Core,Socket,Node,,L1d,L1i,L2,L3",
       "3,1,0,0,,1,1,0,0",
       {"L1d/1", "L1i/1", "L2/0", "L3/0"}},
      {"CPU,Core,Socket,Node,L1d:L1i:L2:L3", "3,1,0,0,1:1:0:0", {"L1d/1", "L1i/1", "L2/0", "L3/0"}},
      {"CPU,Core,Socket,Node,L1d:L1i:L2", "0,0,0,,0:0:0", {"L1d/0", "L1i/0", "L2/0"}},
      {"CPU,Core,Socket,Node,", "0,0,0,0,", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LscpuCaches(SplitFields(c.header), SplitFields(c.row)), c.caches) << c.header;
  }
}

TEST(Program, AgreesWithLscpuOnThisMachine) {
  std::map<std::string, size_t> lscpu = LscpuCounts();
  if (lscpu["cpus"] == 0) {
    GTEST_SKIP() << "lscpu is not available";
  }
  std::string report = RunProgram().output;
  auto number = [&](const std::string& label) {
    size_t at = report.find(label);
    return at == std::string::npos
               ? std::string("?")
               : report.substr(at + label.size(), report.find("\r\n", at) - at - label.size());
  };
  EXPECT_EQ(number("Number of logical processors: "), std::to_string(lscpu["cpus"]));
  EXPECT_EQ(number("Number of processor cores: "), std::to_string(lscpu["cores"]));
  EXPECT_EQ(number("Number of physical processor packages: "), std::to_string(lscpu["packages"]));
  EXPECT_EQ(number("Number of NUMA nodes: "), std::to_string(lscpu["nodes"]));
  EXPECT_EQ(number("Number of processor L1/L2/L3 caches: "), std::to_string(lscpu["L1"]) + "/" +
                                                                 std::to_string(lscpu["L2"]) + "/" +
                                                                 std::to_string(lscpu["L3"]));
}

}  // namespace
