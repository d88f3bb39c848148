/*
 * Drives QueryProcessorInformation against a scripted platform and checks its exit code, buffer,
 * console bytes and sequence of platform calls. Each test fills a script whose steps give, for one
 * query apiece, success, error code and reported byte count. Acquire runs the script and gathers
 * what the tests compare. Most event logs are compared whole, so an extra, missing or reordered
 * call fails the test as surely as a wrong result.
 */
#include "topology/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake_platform.h"
#include "tests/test_support.h"

namespace {

using Events = std::vector<std::string>;

// A run logs these two events before its first query, and logs both even when the function turns
// out to be missing.
const Events Lookup = {"module kernel32", "proc GetLogicalProcessorInformation"};

// Takes the first list by value, so appending leaves the shared Lookup unchanged.
Events Then(Events first, const Events& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

struct Acquisition {
  ProcessorInformationResult result;
  std::string output;
  Events events;
};

class Query : public testing::Test {
 protected:
  // Blocks must outlive Acquire, since tests read through the returned pointer; this also frees
  // those that a failed run leaves allocated.
  void TearDown() override { ReleaseFakeBlocks(); }
};

Acquisition Acquire(FakePlatformScript& script) {
  // The console has to be captured before the query runs, or its error messages would miss the
  // comparison.
  CapturedConsole console;
  Acquisition acquisition;
  acquisition.result = QueryProcessorInformation(FakePlatform(script));
  acquisition.output = console.Bytes();
  acquisition.events = script.events;
  return acquisition;
}

TEST_F(Query, MissingFunctionIsCodeOneWithoutAnyCall) {
  FakePlatformScript script;
  script.queryMissing = true;
  Acquisition a = Acquire(script);
  EXPECT_EQ(a.result.exitCode, 1);
  EXPECT_EQ(a.output, "\r\nGetLogicalProcessorInformation is not supported.\r\n");
  EXPECT_EQ(a.events, Lookup);
  EXPECT_EQ(a.result.buffer.block, nullptr);
  EXPECT_EQ(a.result.buffer.byteCount, 0u) << "a failure leaves the buffer empty";
}

TEST_F(Query, OtherErrorsAreCodeThreeWithTheCodeSigned) {
  const struct {
    uint32_t error;
    // The unsigned code is printed as a signed 32-bit number: 2147483648 is 2^31 and wraps to
    // -2147483648, and 4294967295 becomes -1.
    const char* output;
  } cases[] = {{5, "\r\nError 5\r\n"},
               {87, "\r\nError 87\r\n"},
               {2147483648u, "\r\nError -2147483648\r\n"},
               {4294967295u, "\r\nError -1\r\n"}};
  for (const auto& c : cases) {
    FakePlatformScript first;
    first.steps = {{false, c.error, 0}};
    Acquisition a = Acquire(first);
    EXPECT_EQ(a.result.exitCode, 3);
    EXPECT_EQ(a.output, c.output);
    EXPECT_EQ(a.events, Then(Lookup, {"query none 0", "last error", "last error"}))
        << "nothing is allocated when the first call fails";
    EXPECT_EQ(a.result.buffer.byteCount, 0u) << "a failure leaves the buffer empty";

    FakePlatformScript later;
    // Error 122 leads to another pass with a block of the reported 64 bytes; the second error ends
    // the query.
    later.steps = {{false, 122, 64}, {false, c.error, 0}};
    Acquisition b = Acquire(later);
    EXPECT_EQ(b.result.exitCode, 3);
    EXPECT_EQ(b.output, c.output);
    EXPECT_EQ(b.events, Then(Lookup, {"query none 0", "last error", "release none", "allocate 64",
                                      "query #1 64", "last error", "last error"}))
        << "the block of the earlier pass is left allocated";
    EXPECT_EQ(b.result.buffer.block, nullptr);
    EXPECT_EQ(b.result.buffer.byteCount, 0u) << "a failure leaves the buffer empty";
  }
}

TEST_F(Query, GrowsUntilTheRecordsFitReleasingEachBlockFirst) {
  FakePlatformScript script;
  // Each allocation follows the latest reported size, even downwards: 64, 100, then 33. The last
  // call succeeds with 32, so the count is 32 although the block holds 33.
  script.steps = {{false, 122, 64}, {false, 122, 100}, {false, 122, 33}, {true, 0, 32}};
  script.records = std::vector<uint8_t>(100, 0xAB);
  Acquisition a = Acquire(script);
  EXPECT_EQ(a.result.exitCode, 0);
  EXPECT_EQ(a.output, "") << "a successful acquisition prints nothing";
  EXPECT_EQ(a.events,
            Then(Lookup, {"query none 0", "last error", "release none", "allocate 64",
                          "query #1 64", "last error", "release #1", "allocate 100", "query #2 100",
                          "last error", "release #2", "allocate 33", "query #3 33"}));
  EXPECT_EQ(FakeBlockName(a.result.buffer.block), "#3");
  EXPECT_EQ(a.result.buffer.byteCount, 32u);
  EXPECT_EQ(a.result.buffer.block[31], 0xAB);
}

TEST_F(Query, FailedAllocationIsCodeTwoWithNoBlockHeld) {
  for (uint32_t pass : {1u, 2u, 3u}) {
    FakePlatformScript script;
    script.steps = {{false, 122, 64}, {false, 122, 128}, {false, 122, 256}, {true, 0, 256}};
    // built by push_back: g++ 14 sees an out-of-bounds copy in the assignment of a one-element
    // list once sanitizers instrument it, and stops the build
    script.failingAllocations.push_back(pass);
    Acquisition a = Acquire(script);
    EXPECT_EQ(a.result.exitCode, 2) << pass;
    EXPECT_EQ(a.output, "\r\nError: Allocation failure\r\n");
    // Passes 1, 2 and 3 ask for 64, 128 and 256 bytes, and the refused request is the last event.
    EXPECT_EQ(a.events.back(), "allocate " + std::to_string(64u << (pass - 1)));
    // The release comes just before the allocation, so the old block is already gone when the new
    // one is refused.
    EXPECT_EQ(a.events[a.events.size() - 2],
              pass == 1 ? "release none" : "release #" + std::to_string(pass - 1));
    EXPECT_EQ(a.result.buffer.block, nullptr);
    EXPECT_EQ(a.result.buffer.byteCount, 0u) << pass;
  }
}

TEST_F(Query, SuccessWithoutABlockGivesAnEmptyBuffer) {
  FakePlatformScript script;
  script.steps = {{true, 0, 0}};
  Acquisition a = Acquire(script);
  EXPECT_EQ(a.result.exitCode, 0);
  EXPECT_EQ(a.result.buffer.block, nullptr);
  EXPECT_EQ(a.result.buffer.byteCount, 0u);
  EXPECT_EQ(a.events, Then(Lookup, {"query none 0"}));
}

TEST_F(Query, ByteCountNeverExceedsTheBlock) {
  FakePlatformScript noBlock;
  // The call claims 64 bytes, but no block was ever allocated, so the count must drop to 0.
  noBlock.steps = {{true, 0, 64}};
  EXPECT_EQ(Acquire(noBlock).result.buffer.byteCount, 0u);

  FakePlatformScript small;
  // The block has 32 bytes and the call reports 4096; the smaller number wins, which keeps readers
  // inside the block.
  small.steps = {{false, 122, 32}, {true, 0, 4096}};
  Acquisition a = Acquire(small);
  EXPECT_EQ(a.result.buffer.byteCount, 32u);
}

}  // namespace
