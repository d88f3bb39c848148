// The layer's growable array on its own: what a move leaves behind, and how much memory it asks
// for as it grows, which is what a tight memory limit sees.

#include "platform/linux/heap_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

template <typename T>
std::vector<T> Items(const HeapArray<T>& array) {
  return std::vector<T>(array.begin(), array.end());
}

// A moved-from array is swapped and reassigned by the layer; it must be empty, own nothing and
// take new items as a fresh one does.
TEST(HeapArray, AMovedFromArrayIsEmptyAndTakesNewItems) {
  for (bool assigned : {false, true}) {
    HeapArray<uint32_t> from;
    ASSERT_TRUE(from.push_back(7) && from.push_back(8));
    std::vector<uint32_t> moved;
    if (assigned) {
      HeapArray<uint32_t> to;
      ASSERT_TRUE(to.push_back(1));
      to = std::move(from);
      moved = Items(to);
    } else {
      HeapArray<uint32_t> to(std::move(from));
      moved = Items(to);
    }
    EXPECT_EQ(moved, (std::vector<uint32_t>{7, 8})) << "assigned: " << assigned;
    // NOLINTBEGIN(bugprone-use-after-move): the state a move leaves is what is checked
    EXPECT_TRUE(from.empty()) << "assigned: " << assigned;
    EXPECT_EQ(from.data(), nullptr) << "assigned: " << assigned;
    EXPECT_TRUE(from.push_back(9));
    EXPECT_EQ(Items(from), (std::vector<uint32_t>{9})) << "assigned: " << assigned;
    // NOLINTEND(bugprone-use-after-move)
  }
}

size_t largestBlock = 0;

void* RecordingResize(void* block, size_t size) {
  largestBlock = std::max(largestBlock, size);
  return std::realloc(block, size);
}

// Grown item by item or at once, an array's block holds its first eight items, or less than
// twice what it holds: the slack stays below the items, and the items survive each move.
TEST(HeapArray, ItsBlockIsUnderTwiceWhatItHolds) {
  LayerHeap heap{RecordingResize, std::free};
  for (size_t count : {1u, 7u, 8u, 9u, 16u, 17u, 100u, 128u, 1000u, 1024u}) {
    for (bool atOnce : {false, true}) {
      largestBlock = 0;
      HeapArray<uint64_t> array(heap);
      std::vector<uint64_t> expected(count, 0);
      if (atOnce) {
        ASSERT_TRUE(array.resize(count));
      } else {
        for (size_t i = 0; i < count; ++i) {
          expected[i] = 3 * i + 1;
          ASSERT_TRUE(array.push_back(expected[i]));
        }
      }
      const size_t most = std::max<size_t>(8, 2 * count - 1) * sizeof(uint64_t);
      EXPECT_GE(largestBlock, count * sizeof(uint64_t)) << count << (atOnce ? " at once" : "");
      EXPECT_LE(largestBlock, most) << count << (atOnce ? " at once" : "");
      EXPECT_EQ(Items(array), expected) << count << (atOnce ? " at once" : "");
      EXPECT_FALSE(heap.exhausted);
    }
  }
}

int requestsLeft = 0;

void* RationedResize(void* block, size_t size) {
  if (requestsLeft == 0) {
    return nullptr;
  }
  --requestsLeft;
  return std::realloc(block, size);
}

// An array asks the heap again only when its block is full: under a heap that grants one request,
// the first block's eight items all fit, and only the ninth is refused, leaving the eight.
TEST(HeapArray, ItAsksForMoreOnlyWhenItsBlockIsFull) {
  LayerHeap heap{RationedResize, std::free};
  for (bool atOnce : {false, true}) {
    requestsLeft = 1;
    heap.exhausted = false;
    HeapArray<uint32_t> array(heap);
    std::vector<uint32_t> expected;
    for (uint32_t i = 1; i <= 8; ++i) {
      if (atOnce) {
        ASSERT_TRUE(array.resize(i)) << i << " at once";
        expected.push_back(0);
      } else {
        ASSERT_TRUE(array.push_back(i)) << i;
        expected.push_back(i);
      }
    }
    EXPECT_FALSE(heap.exhausted) << (atOnce ? "at once" : "");
    EXPECT_FALSE(atOnce ? array.resize(9) : array.push_back(9));
    EXPECT_TRUE(heap.exhausted) << (atOnce ? "at once" : "");
    EXPECT_EQ(Items(array), expected) << (atOnce ? "at once" : "");
  }
}

}  // namespace
