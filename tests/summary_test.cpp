/*
 * Feeds hand-made processor records to SummarizeProcessorInformation and compares the console
 * bytes with the full expected text. RecordBytes collects the records, Buffer hands them over with
 * an optional byte count, Summary captures what is printed, and Counts builds the closing block of
 * totals. A test with unsupported records expects one Unsupported message for each of them ahead
 * of that block.
 */
#include "report/summary.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace {

const char Unsupported[] = "\r\nError: Unsupported LOGICAL_PROCESSOR_RELATIONSHIP value.\r\n";

std::string Summary(const ProcessorInformationBuffer& buffer) {
  // Created before the call so that the output lands in it.
  CapturedConsole console;
  SummarizeProcessorInformation(buffer);
  return console.Bytes();
}

std::string Counts(int nodes, int packages, int cores, int logical, int l1, int l2, int l3) {
  // Line ends are plain here and left to WithCrLf, while Unsupported spells out its own.
  return WithCrLf(
      "\nGetLogicalProcessorInformation results:\n"
      "Number of NUMA nodes: " +
      std::to_string(nodes) + "\n" + "Number of physical processor packages: " +
      std::to_string(packages) + "\n" + "Number of processor cores: " + std::to_string(cores) +
      "\n" + "Number of logical processors: " + std::to_string(logical) + "\n" +
      "Number of processor L1/L2/L3 caches: " + std::to_string(l1) + "/" + std::to_string(l2) +
      "/" + std::to_string(l3) + "\n");
}

TEST(Summary, TwoCoreMachineCountsOnlyWholeRecords) {
  RecordBytes bytes;
  bytes.Add(3, RelationProcessorCore, 1)
      .AddCache(3, 1, 8, 64, 32768, CacheData)
      .AddCache(3, 1, 8, 64, 32768, CacheInstruction)
      .AddCache(3, 2, 8, 64, 1 << 20, CacheUnified)
      .Add(12, RelationProcessorCore, 1)
      .AddCache(12, 1, 8, 64, 32768, CacheData)
      .AddCache(12, 1, 8, 64, 32768, CacheInstruction)
      .AddCache(12, 2, 8, 64, 1 << 20, CacheUnified)
      .Add(15, RelationProcessorPackage)
      .AddCache(15, 3, 16, 64, 1 << 25, CacheUnified)
      .Add(15, RelationNumaNode)
      .Add(15, RelationGroup);
  // the 8 bytes past the last whole record would be a core if they were read
  bytes.Add(0xFF, RelationProcessorCore);
  // 392 is twelve 32-byte records and 8 bytes more. Masks 3 and 12 have two bits each, hence 4
  // logical processors, and the group record gives the one message.
  EXPECT_EQ(Summary(bytes.Buffer(392)), Unsupported + Counts(1, 1, 2, 4, 4, 2, 1));
}

TEST(Summary, NoWholeRecordGivesZeroCounts) {
  RecordBytes bytes;
  bytes.Add(1, RelationProcessorCore);
  // Even 31 bytes are one short of a record.
  for (uint32_t count : {0u, 1u, 31u}) {
    EXPECT_EQ(Summary(bytes.Buffer(count)), Counts(0, 0, 0, 0, 0, 0, 0)) << count;
  }
  EXPECT_EQ(Summary(ProcessorInformationBuffer{nullptr, 0}), Counts(0, 0, 0, 0, 0, 0, 0));
}

TEST(Summary, UnsupportedRelationshipsAreReportedInOrderAndCountedNowhere) {
  RecordBytes bytes;
  bytes.Add(1, RelationGroup)
      .Add(1, RelationProcessorCore)
      .Add(1, 5)
      .Add(1, INT32_MIN)
      .Add(2, RelationProcessorCore)
      .Add(1, -1);
  // The group, 5, INT32_MIN and -1 give the four messages; the two cores keep their one processor
  // each.
  EXPECT_EQ(Summary(bytes.Buffer()), std::string(Unsupported) + Unsupported + Unsupported +
                                         Unsupported + Counts(0, 0, 2, 2, 0, 0, 0));
}

TEST(Summary, CachesCountByLevelAloneAndOnlyLevelsOneToThree) {
  RecordBytes bytes;
  bytes.AddCache(1, 1, 8, 64, 32768, CacheData)
      .AddCache(1, 1, 8, 64, 32768, CacheInstruction)
      .AddCache(1, 1, 8, 64, 32768, CacheTrace)
      .AddCache(1, 2, 8, 64, 32768, 99)
      .AddCache(1, 3, 8, 64, 32768, CacheUnified)
      .AddCache(1, 0, 8, 64, 32768, CacheUnified)
      .AddCache(1, 4, 8, 64, 32768, CacheUnified)
      .AddCache(1, 255, 8, 64, 32768, CacheUnified);
  // Data, instruction and trace make three at L1, the unknown type 99 still counts at L2, and
  // levels 0, 4 and 255 add nothing.
  EXPECT_EQ(Summary(bytes.Buffer()), Counts(0, 0, 0, 0, 3, 1, 1));
}

TEST(Summary, LogicalProcessorsAreTheBitsOfCoreMasksOnly) {
  RecordBytes bytes;
  bytes.Add(0, RelationProcessorCore)
      .Add(~uint64_t{0}, RelationProcessorCore)
      .Add(uint64_t{1} << 63, RelationProcessorCore)
      .Add(~uint64_t{0}, RelationProcessorPackage)
      .Add(~uint64_t{0}, RelationNumaNode)
      .AddCache(~uint64_t{0}, 1, 8, 64, 32768, CacheData);
  // 0 + 64 + 1 bits make 65, and the core with an empty mask still counts as a core.
  EXPECT_EQ(Summary(bytes.Buffer()), Counts(1, 1, 3, 65, 1, 0, 0));
}

TEST(Summary, ACoreCountsEveryProcessorOfItsMask) {
  const struct {
    uint64_t mask;
    int processors;
  } cases[] = {{0, 0},
               {1, 1},
               {0xC, 2},
               {uint64_t{1} << 63, 1},
               {~uint64_t{0}, 64},
               {0xAAAAAAAAAAAAAAAA, 32}};
  for (const auto& c : cases) {
    RecordBytes bytes;
    bytes.Add(c.mask, RelationProcessorCore);
    EXPECT_EQ(Summary(bytes.Buffer()), Counts(0, 0, 1, c.processors, 0, 0, 0)) << c.mask;
  }
}

}  // namespace
