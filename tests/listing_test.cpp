/*
 * Pins the exact text of the processor listing, down to tabs, digits and line ends. Each test
 * builds records in a RecordBytes, hands its buffer to ListProcessorInformation while a
 * CapturedConsole exists, and compares the captured bytes with literals whose line ends WithCrLf
 * converts. The cases run from one plain record through cache records, out-of-range enum values
 * and extreme integers to buffers that end inside a record.
 */
#include "report/listing.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace {

// The console must exist before the listing is made and be read before it goes out of scope, so
// each call captures just its own output.
std::string Listing(const ProcessorInformationBuffer& buffer) {
  CapturedConsole console;
  ListProcessorInformation(buffer);
  return console.Bytes();
}

// The listing of a buffer holding only `record`, from its third line to its last.
std::string MemberLines(RecordBytes record) {
  std::string text = Listing(record.Buffer());
  // `second` is where line two starts, just past the first CRLF; the next CRLF from there ends
  // that line. This drops the heading and the mask, and needs a listing of at least two lines.
  size_t second = text.find("\r\n") + 2;
  return text.substr(text.find("\r\n", second) + 2);
}

TEST(Listing, CoreRecordPrintsFiveLines) {
  RecordBytes bytes;
  bytes.Add(3, RelationProcessorCore, 1);
  EXPECT_EQ(Listing(bytes.Buffer()), WithCrLf("SYSTEM_LOGICAL_PROCESSOR_INFORMATION[0]\n"
                                              "\t.ProcessorMask:\t0x0000000000000003\t//3\n"
                                              "\t.Relationship:\t0\t//RelationProcessorCore\n"
                                              "\t.Reserved[0]:\t//0x0000000000000001\t1\n"
                                              "\t.Reserved[1]:\t//0x0000000000000000\t0\n"));
}

TEST(Listing, CacheRecordPrintsTenLines) {
  RecordBytes bytes;
  // Three records ahead of the cache record put it at index 3, so the heading is checked to count
  // records.
  for (int i = 0; i < 3; ++i) {
    bytes.Add(0, RelationNumaNode);
  }
  // Reserved overlays the cache fields, lowest byte first: level 01, associativity 08, line size
  // 0040 and size 00008000 make 0x0000800000400801, and the type is the low part of Reserved[1].
  bytes.AddCache(0xC, 1, 8, 64, 32768, CacheData);
  std::string text = Listing(bytes.Buffer());
  EXPECT_EQ(text.substr(text.find("SYSTEM_LOGICAL_PROCESSOR_INFORMATION[3]")),
            WithCrLf("SYSTEM_LOGICAL_PROCESSOR_INFORMATION[3]\n"
                     "\t.ProcessorMask:\t0x000000000000000C\t//12\n"
                     "\t.Relationship:\t2\t//RelationCache\n"
                     "\t.Reserved[0]:\t//0x0000800000400801\t140737492551681\n"
                     "\t.Reserved[1]:\t//0x0000000000000002\t2\n"
                     "\t.Cache.Level:\t1\n"
                     "\t.Cache.Associativity:\t0x08\t//8\n"
                     "\t.Cache.LineSize:\t0x0040\t//64\n"
                     "\t.Cache.Size:\t0x00008000\t//32768\n"
                     "\t.Cache.Type:\t2\t//CacheData\n"));
}

// The number printed is the stored one; only the name is clamped. Values past the last name take
// the last, as 5 gives RelationGroup, and negative ones take the first.
TEST(Listing, StoredValuesPrintBesideClampedNames) {
  const struct {
    int32_t relationship;
    const char* line;
  } relationships[] = {
      {4, "\t.Relationship:\t4\t//RelationGroup\n"},
      {5, "\t.Relationship:\t5\t//RelationGroup\n"},
      {-1, "\t.Relationship:\t-1\t//RelationProcessorCore\n"},
      {INT32_MIN, "\t.Relationship:\t-2147483648\t//RelationProcessorCore\n"},
  };
  for (const auto& c : relationships) {
    RecordBytes bytes;
    bytes.Add(1, c.relationship, 0, 2);
    // The comparison runs to the end of the listing, so a stray cache line after Reserved[1] would
    // fail it.
    EXPECT_EQ(MemberLines(bytes),
              WithCrLf(std::string(c.line) + "\t.Reserved[0]:\t//0x0000000000000000\t0\n" +
                       "\t.Reserved[1]:\t//0x0000000000000002\t2\n"))
        << "no cache lines for " << c.relationship;
  }
  const struct {
    int32_t type;
    const char* line;
  } types[] = {
      {7, "\t.Cache.Type:\t7\t//CacheTrace\n"},
      {-1, "\t.Cache.Type:\t-1\t//CacheUnified\n"},
      {3, "\t.Cache.Type:\t3\t//CacheTrace\n"},
  };
  for (const auto& c : types) {
    RecordBytes bytes;
    bytes.AddCache(1, 2, 0, 0, 0, c.type);
    std::string text = Listing(bytes.Buffer());
    EXPECT_EQ(text.substr(text.find("\t.Cache.Type")), WithCrLf(c.line));
  }
}

TEST(Listing, WideValuesKeepAllTheirDigitsAndSigns) {
  RecordBytes bytes;
  // The decimals are signed 64-bit, so the top bit alone reads as -9223372036854775808 and all
  // ones as -1, while the hex keeps its 16 digits.
  bytes.Add(0x8000000000000000, RelationProcessorPackage, ~uint64_t{0}, 0x8000000000000000);
  EXPECT_EQ(Listing(bytes.Buffer()),
            WithCrLf("SYSTEM_LOGICAL_PROCESSOR_INFORMATION[0]\n"
                     "\t.ProcessorMask:\t0x8000000000000000\t//-9223372036854775808\n"
                     "\t.Relationship:\t3\t//RelationProcessorPackage\n"
                     "\t.Reserved[0]:\t//0xFFFFFFFFFFFFFFFF\t-1\n"
                     "\t.Reserved[1]:\t//0x8000000000000000\t-9223372036854775808\n"));

  RecordBytes cache;
  // Cache fields, unlike the mask, print unsigned: 0xFFFFFFFF is 4294967295. The four widest
  // values fill all eight bytes of Reserved[0].
  cache.AddCache(~uint64_t{0}, 255, 255, 65535, 0xFFFFFFFF, CacheUnified);
  std::string text = Listing(cache.Buffer());
  EXPECT_EQ(text.substr(text.find("\t.ProcessorMask")),
            WithCrLf("\t.ProcessorMask:\t0xFFFFFFFFFFFFFFFF\t//-1\n"
                     "\t.Relationship:\t2\t//RelationCache\n"
                     "\t.Reserved[0]:\t//0xFFFFFFFFFFFFFFFF\t-1\n"
                     "\t.Reserved[1]:\t//0x0000000000000000\t0\n"
                     "\t.Cache.Level:\t255\n"
                     "\t.Cache.Associativity:\t0xFF\t//255\n"
                     "\t.Cache.LineSize:\t0xFFFF\t//65535\n"
                     "\t.Cache.Size:\t0xFFFFFFFF\t//4294967295\n"
                     "\t.Cache.Type:\t0\t//CacheUnified\n"));
}

TEST(Listing, OnlyWholeRecordsArePrinted) {
  RecordBytes bytes;
  bytes.Add(1, RelationProcessorCore).Add(2, RelationProcessorCore).Add(4, RelationProcessorCore);
  // A record takes 32 bytes, so 31 is one short of the first, and the 70 used below is two records
  // and 6 bytes over.
  for (uint32_t count : {0u, 31u}) {
    EXPECT_EQ(Listing(bytes.Buffer(count)), "") << count;
  }
  EXPECT_EQ(Listing(ProcessorInformationBuffer{nullptr, 0}), "") << "no block is read";
  std::string two = Listing(bytes.Buffer(70));
  EXPECT_NE(two.find("INFORMATION[1]"), std::string::npos);
  EXPECT_EQ(two.find("INFORMATION[2]"), std::string::npos) << "70 bytes hold two records";
}

}  // namespace
