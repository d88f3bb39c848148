/*
 * Runs the whole report against a scripted platform and compares the exit code, the exact bytes on
 * the console and the events logged on the way. The script sets the answers to successive queries
 * and which allocations fail, so the tests can drive failure and success without the real call.
 * RunWith ties these together and hands back all three results.
 */
#include "driver/run.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fake_platform.h"
#include "tests/test_support.h"

namespace {

struct RunOutcome {
  int exitCode;
  std::string output;
  std::vector<std::string> events;
};

class Run : public testing::Test {
 protected:
  // GoogleTest calls this after a failed test too, so one test's fake blocks are not left to the
  // next.
  void TearDown() override { ReleaseFakeBlocks(); }
};

RunOutcome RunWith(FakePlatformScript& script) {
  // The capture must be in place before the run starts, and the script's events are read after it,
  // since the run adds to them.
  CapturedConsole console;
  int exitCode = RunProcessorReport(FakePlatform(script));
  return {exitCode, console.Bytes(), script.events};
}

// A query that fails with 122 leads on to an allocation, which fails here and gives exit code 2;
// one that fails with 1359 ends the run with that number in the message and gives 3.
TEST_F(Run, FailuresPrintOnlyTheirMessage) {
  const struct {
    bool missing;
    std::vector<QueryStep> steps;
    std::vector<uint32_t> failingAllocations;
    int exitCode;
    const char* output;
  } cases[] = {
      {true, {}, {}, 1, "\r\nGetLogicalProcessorInformation is not supported.\r\n"},
      {false, {{false, 122, 64}}, {1}, 2, "\r\nError: Allocation failure\r\n"},
      {false, {{false, 1359, 0}}, {}, 3, "\r\nError 1359\r\n"},
  };
  for (const auto& c : cases) {
    FakePlatformScript script;
    script.queryMissing = c.missing;
    script.steps = c.steps;
    script.failingAllocations = c.failingAllocations;
    RunOutcome run = RunWith(script);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.output, c.output);
    // rfind at position 0 gives 0 only when the event starts with that word, so this asserts that
    // the prefix is absent.
    EXPECT_NE(run.events.back().rfind("release", 0), 0u) << "a failed run releases nothing after";
  }
}

TEST_F(Run, ReportListsThenSummarizesThenReleases) {
  RecordBytes records;
  // The second record is listed in full, then reported as unsupported and left out of the counts:
  // both masks are 1, yet one logical processor is counted.
  records.Add(1, RelationProcessorCore).Add(1, RelationGroup);
  FakePlatformScript script;
  script.steps = {{false, 122, 64}, {true, 0, 64}};
  script.records = records.bytes;
  RunOutcome run = RunWith(script);
  EXPECT_EQ(run.exitCode, 0) << "an unsupported relationship does not fail the run";
  EXPECT_EQ(run.output, WithCrLf("SYSTEM_LOGICAL_PROCESSOR_INFORMATION[0]\n"
                                 "\t.ProcessorMask:\t0x0000000000000001\t//1\n"
                                 "\t.Relationship:\t0\t//RelationProcessorCore\n"
                                 "\t.Reserved[0]:\t//0x0000000000000000\t0\n"
                                 "\t.Reserved[1]:\t//0x0000000000000000\t0\n"
                                 "SYSTEM_LOGICAL_PROCESSOR_INFORMATION[1]\n"
                                 "\t.ProcessorMask:\t0x0000000000000001\t//1\n"
                                 "\t.Relationship:\t4\t//RelationGroup\n"
                                 "\t.Reserved[0]:\t//0x0000000000000000\t0\n"
                                 "\t.Reserved[1]:\t//0x0000000000000000\t0\n"
                                 "\nError: Unsupported LOGICAL_PROCESSOR_RELATIONSHIP value.\n"
                                 "\nGetLogicalProcessorInformation results:\n"
                                 "Number of NUMA nodes: 0\n"
                                 "Number of physical processor packages: 0\n"
                                 "Number of processor cores: 1\n"
                                 "Number of logical processors: 1\n"
                                 "Number of processor L1/L2/L3 caches: 0/0/0\n"));
  EXPECT_EQ(run.events.back(), "release #1") << "the block is released, last of all";
}

TEST_F(Run, SuccessWithoutABlockReportsZeroCounts) {
  FakePlatformScript script;
  // Success at the first query with 0 bytes leaves no records to list, but the summary and the
  // release step still take place.
  script.steps = {{true, 0, 0}};
  RunOutcome run = RunWith(script);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, WithCrLf("\nGetLogicalProcessorInformation results:\n"
                                 "Number of NUMA nodes: 0\n"
                                 "Number of physical processor packages: 0\n"
                                 "Number of processor cores: 0\n"
                                 "Number of logical processors: 0\n"
                                 "Number of processor L1/L2/L3 caches: 0/0/0\n"));
  EXPECT_EQ(run.events.back(), "release none");
}

}  // namespace
