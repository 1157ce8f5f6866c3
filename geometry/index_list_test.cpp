/*
 * Runs lists of several lengths through growth, copying, moving and reuse, comparing the contents
 * with a vector filled alike, then checks resizing and word conversion.
 */
#include "geometry/index_list.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

std::vector<int32_t> Values(const IndexList& list) { return {list.begin(), list.end()}; }

TEST(IndexList, InlineAndOnTheHeapAlike) {
  // Four entries fit inside the list, so 4 and 5 straddle the move to the heap, and 9 outgrows the
  // next capacity of 8.
  for (size_t n : {0, 1, 3, 4, 5, 9, 100}) {
    SCOPED_TRACE(n);
    std::vector<int32_t> expected;
    IndexList list;
    for (size_t k = 0; k < n; ++k) {
      list.push_back(int32_t(k * 7 - 3));
      expected.push_back(int32_t(k * 7 - 3));
    }
    EXPECT_EQ(Values(list), expected);
    IndexList copy = list;
    copy.push_back(1);
    EXPECT_EQ(Values(list), expected);  // copies own their entries
    IndexList moved = std::move(copy);
    expected.push_back(1);
    EXPECT_EQ(Values(moved), expected);
    EXPECT_TRUE(copy.empty());
    copy = moved;  // reuse after a move
    EXPECT_EQ(copy, moved);
    moved = IndexList{5, 6};
    EXPECT_EQ(moved, (std::vector<int32_t>{5, 6}));
  }
}

TEST(IndexList, ResizeZeroesAndAssignConvertsWords) {
  IndexList list{1, 2, 3};
  list.resize(6);
  EXPECT_EQ(list, (std::vector<int32_t>{1, 2, 3, 0, 0, 0}));
  // Shrinking leaves the old 3 in storage, so growing again must overwrite it with 0.
  list.resize(2);
  list.resize(3);
  EXPECT_EQ(list, (std::vector<int32_t>{1, 2, 0}));
  // 0xFFFFFFFE keeps its bits and reads as -2.
  const std::vector<uint32_t> words = {0xFFFFFFFEu, 7, 0x80000000u, 1, 2};
  list.assign(words.begin(), words.end());
  EXPECT_EQ(list, (std::vector<int32_t>{-2, 7, INT32_MIN, 1, 2}));
  list.assign(words.begin(), words.begin() + 1);
  EXPECT_EQ(list, (std::vector<int32_t>{-2}));
  EXPECT_FALSE(list == (std::vector<int32_t>{-2, 0}));
}

}  // namespace
