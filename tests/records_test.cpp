/*
 * Checks a 32-byte record format: how many records a byte count holds, how numbers turn into
 * names, and where the members sit in the bytes. The layout test builds bytes with RecordBytes and
 * reads them as records; the round-trip test writes records first and then reads them back.
 * Together they hold reader and writer to one layout, including for numbers outside the known
 * enumerations.
 */
#include "topology/records.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "tests/test_support.h"

namespace {

// Converts character by character, which keeps the text only for plain ASCII, as the expected
// names are.
std::string Narrow(const wchar_t* text) { return std::string(text, text + std::wcslen(text)); }

// A record takes 32 bytes and a partial one at the end is dropped: 392 bytes hold 12, with 8 left
// over. The data pointer is null, so counting must work from the byte count alone.
TEST(Records, OnlyWholeRecordsCount) {
  const struct {
    uint32_t byteCount;
    uint32_t records;
  } cases[] = {{0, 0},  {31, 0}, {32, 1},   {63, 1},
               {64, 2}, {70, 2}, {392, 12}, {0xFFFFFFFF, 0x7FFFFFF}};
  for (const auto& c : cases) {
    ProcessorInformationBuffer buffer{nullptr, c.byteCount};
    EXPECT_EQ(CountWholeRecords(buffer), c.records) << c.byteCount;
  }
}

// Numbers below 0 take the first name and numbers past the end take the last, so 100 gives
// RelationGroup and CacheTrace; indexing a table with the raw number would read outside it.
TEST(Records, NamesClampIntoTheirTables) {
  const struct {
    int32_t value;
    const char* relationship;
    const char* cacheType;
  } cases[] = {
      {INT32_MIN, "RelationProcessorCore", "CacheUnified"},
      {-1, "RelationProcessorCore", "CacheUnified"},
      {0, "RelationProcessorCore", "CacheUnified"},
      {1, "RelationNumaNode", "CacheInstruction"},
      {2, "RelationCache", "CacheData"},
      {3, "RelationProcessorPackage", "CacheTrace"},
      {4, "RelationGroup", "CacheTrace"},
      {5, "RelationGroup", "CacheTrace"},
      {100, "RelationGroup", "CacheTrace"},
      {INT32_MAX, "RelationGroup", "CacheTrace"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Narrow(RelationshipName(c.value)), c.relationship) << c.value;
    EXPECT_EQ(Narrow(CacheTypeName(c.value)), c.cacheType) << c.value;
  }
}

TEST(Records, MembersSitAtTheirBytePlaces) {
  RecordBytes bytes;
  bytes.AddCache(0xC, 1, 8, 64, 32768, CacheData);
  bytes.Add(0x8000000000000001, -1, 0x1122334455667788, 0xFFFFFFFF80000000);
  ProcessorRecord cache = ReadProcessorRecord(bytes.Buffer(), 0);
  EXPECT_EQ(cache.ProcessorMask, 0xCu);
  EXPECT_EQ(cache.Relationship, RelationCache);
  // The cache members share this word, level in the lowest byte: level 0x01, associativity 0x08,
  // line size 0x0040 and size 0x00008000 make 0x0000800000400801.
  EXPECT_EQ(cache.Reserved[0], 0x0000800000400801u);
  EXPECT_EQ(cache.Reserved[1], 2u);
  EXPECT_EQ(cache.Cache.Level, 1);
  EXPECT_EQ(cache.Cache.Associativity, 8);
  EXPECT_EQ(cache.Cache.LineSize, 64);
  EXPECT_EQ(cache.Cache.Size, 32768u);
  EXPECT_EQ(cache.Cache.Type, CacheData);

  ProcessorRecord odd = ReadProcessorRecord(bytes.Buffer(), 1);
  EXPECT_EQ(odd.ProcessorMask, 0x8000000000000001u);
  EXPECT_EQ(odd.Relationship, -1);
  EXPECT_EQ(odd.Reserved[0], 0x1122334455667788u);
  EXPECT_EQ(odd.Reserved[1], 0xFFFFFFFF80000000u);
  EXPECT_EQ(odd.Cache.Type, INT32_MIN) << "only the low half of Reserved[1] is the type";
}

// A record written and read again keeps its members: a cache record its cache view, any other
// its two raw words, whatever the view it does not use holds.
TEST(Records, AWrittenRecordReadsBackAsItWas) {
  const ProcessorRecord records[] = {
      {0x8000000000000001,
       RelationProcessorCore,
       {0x1122334455667788, 0xFFFFFFFF80000001},
       {3, 16, 128, 0x40000, CacheTrace}},
      {~uint64_t{0}, RelationGroup, {1, ~uint64_t{0}}, {255, 255, 65535, 0xFFFFFFFF, -1}},
      {0xC,
       RelationCache,
       {0x1122334455667788, 0x99AABBCCDDEEFF00},
       {2, 8, 64, 0x80000, CacheUnified}},
      {0xF0, RelationCache, {}, {255, 255, 65535, 0xFFFFFFFF, INT32_MIN}},
  };
  for (const ProcessorRecord& record : records) {
    RecordBytes bytes;
    // Filled with 0xAB, so a byte the writer skips does not pass for a zero it wrote.
    bytes.bytes.assign(ProcessorRecordSize, 0xAB);
    WriteProcessorRecord(bytes.bytes.data(), record);
    ProcessorRecord read = ReadProcessorRecord(bytes.Buffer(), 0);
    EXPECT_EQ(read.ProcessorMask, record.ProcessorMask);
    EXPECT_EQ(read.Relationship, record.Relationship);
    if (record.Relationship == RelationCache) {
      EXPECT_EQ(read.Cache.Level, record.Cache.Level);
      EXPECT_EQ(read.Cache.Associativity, record.Cache.Associativity);
      EXPECT_EQ(read.Cache.LineSize, record.Cache.LineSize);
      EXPECT_EQ(read.Cache.Size, record.Cache.Size);
      EXPECT_EQ(read.Cache.Type, record.Cache.Type);
      // The cast keeps INT32_MIN as 0x80000000; widening it signed would expect
      // 0xFFFFFFFF80000000, with the upper half set.
      EXPECT_EQ(read.Reserved[1], static_cast<uint32_t>(record.Cache.Type))
          << "the four bytes after the type are 0";
    } else {
      EXPECT_EQ(read.Reserved[0], record.Reserved[0]) << record.Relationship;
      EXPECT_EQ(read.Reserved[1], record.Reserved[1]) << record.Relationship;
    }
  }
}

}  // namespace
