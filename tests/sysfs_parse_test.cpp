/*
 * Checks the parsers that turn sysfs text into CPU sets and numbers, mostly with tables of a text
 * and its expected result. FromList and FromMask parse into a fresh set and print it back through
 * Listed, so a refusal and a wrong set both show up as a differing string. Other tests limit the
 * heap to see how many runs are held at once, cut a text short to see that its length is
 * respected, and query sets already parsed.
 */
#include "platform/linux/sysfs_parse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/cpu_list.h"

namespace {

// A set as the kernel would list it, or "reject" when the parser refuses the text.
std::string Listed(bool parsed, const CpuSet& set) { return parsed ? CpuList(set) : "reject"; }

std::string FromList(const std::string& text) {
  CpuSet set;
  bool parsed = ParseCpuList(text, set);
  return Listed(parsed, set);
}

std::string FromMask(const std::string& text) {
  CpuSet set;
  bool parsed = ParseCpuMask(text, set);
  return Listed(parsed, set);
}

TEST(CpuList, ParsesRangesAndRejectsMalformedText) {
  // Runs come out sorted and joined where they overlap or touch: "0-3,4-7" gives "0-7". 4294967295
  // is the highest number a uint32_t holds, so 4294967296 has to be refused, not wrapped to 0. One
  // bad item refuses the whole text, as in "0-3x".
  const struct {
    const char* text;
    const char* set;
  } cases[] = {
      {"0", "0"},
      {"0-3,8,10-11", "0-3,8,10-11"},
      {"0-15,88-103", "0-15,88-103"},
      {"8,0-3", "0-3,8"},
      {"0-3,2-5", "0-5"},
      {"0-3,4-7", "0-7"},
      {"0-7,2-3", "0-7"},
      {"2-3,0-7", "0-7"},
      {"0-7,2-3,5,9", "0-7,9"},
      // more runs than a sort takes one by one, all beginning at one CPU
      {"0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", "0"},
      {"4-7,4-5,4-9,4,4-7,4-5,4-9,4,4-7,4-5,4-9,4,4-7,4-5,4-9,4,4-7,4-5,4-9,4,2", "2,4-9"},
      {"0-4294967295", "0-4294967295"},
      {"4294967295", "4294967295"},
      {"3-3", "3"},
      {"0-0,2", "0,2"},
      {"", "reject"},
      {"3-1", "reject"},
      {"0-", "reject"},
      {"-3", "reject"},
      {"0,", "reject"},
      {",0", "reject"},
      {"0,,1", "reject"},
      {"0-3x", "reject"},
      {"0 1", "reject"},
      {" 0", "reject"},
      {"4294967296", "reject"},
      {"0-99999999999999999999", "reject"},
      {"0--3", "reject"},
      {"a", "reject"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FromList(c.text), c.set) << '"' << c.text << '"';
  }
}

TEST(CpuMask, ReadsWordsFromTheLeastSignificantEnd) {
  // A word covers 32 CPUs and the last one starts at CPU 0: in "80000000,00000001" bit 31 of the
  // first word is CPU 32 + 31 = 63. A short word is fine, nine digits are not, and a mask of zeros
  // is an empty set, which differs from a refusal.
  const struct {
    const char* text;
    const char* set;
  } cases[] = {
      {"1", "0"},
      {"7fff", "0-14"},
      {"00000000,000000ff", "0-7"},
      {"0000,00000000,00000000,00000000,00000000,000000ff", "0-7"},
      {"ffffffff,00000000", "32-63"},
      {"80000000,00000001", "0,63"},
      {"AAAAAAAA", "1,3,5,7,9,11,13,15,17,19,21,23,25,27,29,31"},
      {"FF,Ff", "0-7,32-39"},
      {"a0", "5,7"},
      {"00000000", ""},
      {"", "reject"},
      {",ff", "reject"},
      {"ff,", "reject"},
      {"ff,,ff", "reject"},
      {"123456789", "reject"},
      {"0x1", "reject"},
      {"fg", "reject"},
      {"ff ff", "reject"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FromMask(c.text), c.set) << '"' << c.text << '"';
  }
}

TEST(CpuMask, WideMasksStayWithinCpuNumbers) {
  std::string wide = "1";
  // 127 words follow the 1, so its bit is CPU 127 * 32 = 4064.
  for (int i = 0; i < 127; ++i) {
    wide += ",00000000";
  }
  EXPECT_EQ(FromMask(wide), "4064");
  std::string zeros = "0";
  for (int i = 0; i < 200000; ++i) {
    zeros += ",00000000";
  }
  EXPECT_EQ(FromMask(zeros), "") << "zero words past every CPU number are harmless";
  // The leading 0 gives way to a 1 with 200000 words below it: 200000 * 32 = 6400000.
  EXPECT_EQ(FromMask(std::string("1") + zeros.substr(1)), "6400000");
}

// A heap that grants blocks of at most eight runs, the smallest an array takes.
void* ResizeWithinEightRuns(void* block, size_t size) {
  // Like a failed realloc, a refusal leaves the old block valid and still owned by the caller.
  return size <= 8 * sizeof(CpuRange) ? std::realloc(block, size) : nullptr;
}

// Neighbouring set bits extend one run as they are read, so a mask of a whole large machine
// never holds a run a CPU on its way to one run.
TEST(CpuMask, SetBitsJoinTheirRunAsTheyAreRead) {
  std::string full = "ffffffff";
  // 256 words of 32 bits make CPUs 0-8191; one run per CPU would pass the limit of eight within
  // the first word.
  for (int i = 0; i < 255; ++i) {
    full += ",ffffffff";
  }
  const struct {
    std::string text;
    const char* set;
  } cases[] = {{full, "0-8191"}, {"f0f0f0f0", "4-7,12-15,20-23,28-31"}};
  for (const auto& c : cases) {
    // A new heap per row, so that one row's exhaustion cannot show in the next.
    LayerHeap small{ResizeWithinEightRuns, std::free};
    CpuSet set(small);
    EXPECT_TRUE(ParseCpuMask(c.text, set));
    EXPECT_EQ(CpuList(set), c.set);
    EXPECT_FALSE(small.exhausted) << c.set << ": more than eight runs were held";
  }
}

TEST(Numbers, DecimalsSizesAndNames) {
  // UINT64_MAX is the last value taken; one more is refused.
  const struct {
    const char* text;
    bool parsed;
    uint64_t value;
  } decimals[] = {{"0", true, 0},
                  {"64", true, 64},
                  {"18446744073709551615", true, UINT64_MAX},
                  {"18446744073709551616", false, 0},
                  {"", false, 0},
                  {"-1", false, 0},
                  {"1K", false, 0},
                  {"0x10", false, 0},
                  {"12 ", false, 0}};
  for (const auto& c : decimals) {
    uint64_t value = 0;
    EXPECT_EQ(ParseDecimal(c.text, value), c.parsed) << c.text;
    // What a failed parse leaves in the value is not pinned down.
    if (c.parsed) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // A product too large is clamped, not refused: 17179869184G is 2^34 * 2^30, one past UINT64_MAX.
  // 18014398509481983K is 2^64 - 1024 and still exact.
  const struct {
    const char* text;
    bool parsed;
    uint64_t value;
  } sizes[] = {{"32K", true, 32768},
               {"1024K", true, 1 << 20},
               {"8M", true, 8 << 20},
               {"2G", true, uint64_t{2} << 30},
               {"512", true, 512},
               {"0K", true, 0},
               {"17179869184G", true, UINT64_MAX},
               {"18446744073709551615K", true, UINT64_MAX},
               {"18014398509481983K", true, UINT64_MAX - 1023},
               {"K", false, 0},
               {"32k", false, 0},
               {"32KB", false, 0},
               {"32 K", false, 0},
               {"32T", false, 0},
               {"", false, 0}};
  for (const auto& c : sizes) {
    uint64_t value = 0;
    EXPECT_EQ(ParseCacheSize(c.text, value), c.parsed) << c.text;
    if (c.parsed) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // A leading zero is refused, so cpu01 cannot stand for the same CPU as cpu1.
  const struct {
    const char* name;
    bool parsed;
    uint32_t number;
  } names[] = {{"cpu0", true, 0},     {"cpu103", true, 103}, {"cpu4294967295", true, UINT32_MAX},
               {"cpu", false, 0},     {"cpu01", false, 0},   {"cpu4294967296", false, 0},
               {"cpufreq", false, 0}, {"cpu1a", false, 0},   {"xcpu1", false, 0},
               {"cpu-1", false, 0}};
  for (const auto& c : names) {
    uint32_t number = 0;
    EXPECT_EQ(ParseNumberedName(c.name, "cpu", number), c.parsed) << c.name;
    if (c.parsed) {
      EXPECT_EQ(number, c.number) << c.name;
    }
  }
}

// Every attribute is read into one buffer in turn, so the bytes just past a file's text are
// whatever a longer file left there: a parser reads its text and not a byte beyond.
TEST(Numbers, TheBytesPastTheTextAreNotRead) {
  const std::string buffer = "1-45,60";
  CpuSet set;
  const struct {
    size_t length;
    const char* list;
  } lists[] = {{1, "1"}, {3, "1-4"}, {4, "1-45"}, {7, "1-45,60"}};
  for (const auto& c : lists) {
    // Listed takes the set by reference and so sees it filled, whichever argument is evaluated
    // first.
    EXPECT_EQ(Listed(ParseCpuList(std::string_view(buffer).substr(0, c.length), set), set), c.list)
        << buffer.substr(0, c.length);
  }
  EXPECT_EQ(Listed(ParseCpuList(std::string_view(buffer).substr(0, 2), set), set), "reject")
      << "a run without its end";
  uint64_t value = 0;
  EXPECT_TRUE(ParseDecimal(std::string_view(buffer).substr(0, 1), value));
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(ParseCacheSize(std::string_view("32K").substr(0, 2), value));
  EXPECT_EQ(value, 32u);
  uint32_t number = 0;
  EXPECT_TRUE(ParseNumberedName(std::string_view("cpu12").substr(0, 4), "cpu", number));
  EXPECT_EQ(number, 1u);
  HeapArray<uint64_t> values;
  EXPECT_TRUE(ParseDecimalList(std::string_view("10 20").substr(0, 4), values));
  // The cut leaves "10 2"; reading on would give 20.
  EXPECT_EQ(std::vector<uint64_t>(values.begin(), values.end()), (std::vector<uint64_t>{10, 2}));
}

TEST(Numbers, DistanceLists) {
  const struct {
    const char* text;
    std::vector<uint64_t> values;  // none: rejected
  } cases[] = {{"10 20 40", {10, 20, 40}},
               {"10\t20\t40", {10, 20, 40}},
               {" 10  21", {10, 21}},
               {"10", {10}},
               {"", {}},
               {"  ", {}},
               {"10 x", {}},
               {"10,20", {}},
               {"10 18446744073709551616", {}}};
  for (const auto& c : cases) {
    HeapArray<uint64_t> values;
    bool parsed = ParseDecimalList(c.text, values);
    // An empty list in the table marks a refusal, so a text without numbers must fail and not give
    // an empty array.
    EXPECT_EQ(parsed, !c.values.empty()) << c.text;
    if (parsed) {
      EXPECT_EQ(std::vector<uint64_t>(values.begin(), values.end()), c.values) << c.text;
    }
  }
}

TEST(CpuSetQueries, MembershipAndCommonCount) {
  CpuSet a;
  CpuSet b;
  // The last run ends at UINT32_MAX, where stepping one past the end would wrap to 0.
  ASSERT_TRUE(ParseCpuList("0-3,8,10-4294967295", a));
  ASSERT_TRUE(ParseCpuList("2-9", b));
  const struct {
    uint32_t cpu;
    bool member;
  } members[] = {{0, true}, {3, true}, {4, false}, {8, true}, {9, false}, {UINT32_MAX, true}};
  for (const auto& c : members) {
    EXPECT_EQ(CpuSetContains(a, c.cpu), c.member) << c.cpu;
  }
  EXPECT_FALSE(CpuSetContains(CpuSet{}, 0));
  EXPECT_EQ(CountCommonCpus(a, b), 3u);  // 2, 3 and 8
  // 10 to 4294967295 is 4294967286 CPUs, and 0-3 with 8 add 5: 4294967291 still fits 32 bits.
  EXPECT_EQ(CountCommonCpus(a, a), 4294967295u - 10 + 1 + 5);
  EXPECT_EQ(CountCommonCpus(a, CpuSet{}), 0u);
}

}  // namespace
