// The order of the records, from entities as the layer finds them, with no tree to read.

#include "platform/linux/record_order.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/record_text.h"

namespace {

using Lines = std::vector<std::string>;

// T has to be named at the call: nested braces such as {{0x1, false}} give the compiler nothing to
// deduce it from, and neither does {}.
template <typename T>
HeapArray<T> ArrayOf(std::initializer_list<T> items) {
  HeapArray<T> array;
  for (const T& item : items) {
    array.push_back(item);
  }
  return array;
}

// Only level, type and mask vary; the rest is fixed at 8 ways, 64-byte lines and size 32768, which
// is the "8w 64B 32768" in each expected cache line.
Cache L(uint8_t level, int32_t type, uint64_t mask) { return {mask, {level, 8, 64, 32768, type}}; }

Lines Arranged(TopologyEntities entities) {
  SysfsTopology topology;
  topology.records = ArrangeRecords(entities, SystemLayerHeap());
  return DescribeRecords(topology);
}

TEST(RecordOrder, PackagesWithTheirCoresAndCachesThenWhatSpansThemThenNodes) {
  // Package 0x5 holds processors 0 and 2, package 0xA holds 1 and 3, so cores 1 and 4 come out
  // together although core 2 was found between them.
  Lines lines = Arranged({
      ArrayOf<uint64_t>({0x5, 0xA}),
      ArrayOf<Core>({{0x1, false}, {0x2, false}, {0x4, false}, {0x8, false}}),
      ArrayOf<Cache>({L(3, CacheUnified, 0xF), L(2, CacheUnified, 0xA), L(1, CacheUnified, 0x2),
                      L(1, CacheInstruction, 0x1), L(1, CacheData, 0x1), L(2, CacheUnified, 0x5)}),
      ArrayOf<NumaNode>({{0xC, 1}, {0x3, 0}}),
  });
  // L1 data comes before L1 instruction although it was found after it. The L3 mask 0xF fits in
  // neither package, so it follows both, and the nodes keep the order found, C before 3.
  EXPECT_EQ(lines, (Lines{
                       "core 1 flags 0",
                       "cache 1 L1 data 8w 64B 32768",
                       "cache 1 L1 instruction 8w 64B 32768",
                       "core 4 flags 0",
                       "package 5",
                       "cache 5 L2 unified 8w 64B 32768",
                       "core 2 flags 0",
                       "cache 2 L1 unified 8w 64B 32768",
                       "core 8 flags 0",
                       "package A",
                       "cache A L2 unified 8w 64B 32768",
                       "cache F L3 unified 8w 64B 32768",
                       "node C 1",
                       "node 3 0",
                   }));
}

TEST(RecordOrder, CoreFlagsAndCachesOfOneRankByLowestProcessor) {
  // The mask places a cache, not its level: each L3 lies within one core and follows it, while the
  // L2 covers 0xF and follows the package.
  Lines lines = Arranged({
      ArrayOf<uint64_t>({0xF}),
      ArrayOf<Core>({{0x3, true}, {0xC, true}}),
      ArrayOf<Cache>({L(3, CacheUnified, 0xC), L(3, CacheUnified, 0x3), L(2, CacheData, 0xF)}),
      ArrayOf<NumaNode>({{0xF, 0}}),
  });
  EXPECT_EQ(lines, (Lines{
                       "core 3 flags 1",
                       "cache 3 L3 unified 8w 64B 32768",
                       "core C flags 1",
                       "cache C L3 unified 8w 64B 32768",
                       "package F",
                       "cache F L2 data 8w 64B 32768",
                       "node F 0",
                   }));
}

TEST(RecordOrder, CachesAlikeInRankAndLowestProcessorKeepTheOrderFound) {
  // Masks 0x3 and 0x1 share lowest processor 0, 0x4 and 0xC share 2. The wider mask was found
  // first in one pair and last in the other, so sorting by mask value in either direction would
  // break one of them.
  Lines lines = Arranged({
      ArrayOf<uint64_t>({0x3, 0xC}),
      ArrayOf<Core>({{0x3, true}, {0xC, true}}),
      ArrayOf<Cache>({L(2, CacheUnified, 0x3), L(2, CacheUnified, 0x1), L(2, CacheUnified, 0x4),
                      L(2, CacheUnified, 0xC)}),
      ArrayOf<NumaNode>({}),
  });
  EXPECT_EQ(lines, (Lines{
                       "core 3 flags 1",
                       "cache 3 L2 unified 8w 64B 32768",
                       "cache 1 L2 unified 8w 64B 32768",
                       "package 3",
                       "core C flags 1",
                       "cache 4 L2 unified 8w 64B 32768",
                       "cache C L2 unified 8w 64B 32768",
                       "package C",
                   }));
}

// Core 6 was found first, but its lowest processor, 1, lies in package 0x6, which is listed
// second, so it comes after core 1 and package 1.
TEST(RecordOrder, ACoreGoesUnderThePackageOfItsLowestProcessor) {
  // a cache equal to a whole one-core package stays with its core
  Lines lines = Arranged({
      ArrayOf<uint64_t>({0x1, 0x6}),
      ArrayOf<Core>({{0x6, true}, {0x1, false}}),
      ArrayOf<Cache>({L(2, CacheUnified, 0x1)}),
      ArrayOf<NumaNode>({}),
  });
  EXPECT_EQ(lines, (Lines{"core 1 flags 0", "cache 1 L2 unified 8w 64B 32768", "package 1",
                          "core 6 flags 1", "package 6"}));
}

}  // namespace
