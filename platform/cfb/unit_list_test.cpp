#include "platform/cfb/unit_list.h"

#include <gtest/gtest.h>

using vantrel::cfb::SectorId;
using vantrel::cfb::UnitList;

// Growing large (from the heap into a mapping of its own, remapped again,
// outside sanitizer builds) keeps every unit; copies, moves and resizes see
// the same units.
TEST(UnitList, KeepsItsUnitsWhileGrowingLarge) {
  UnitList list;
  constexpr size_t kCount = 1 << 20;  // 4 MiB: heap, then several remaps
  for (size_t i = 0; i < kCount; ++i) list.push_back(static_cast<SectorId>(i * 3));
  ASSERT_EQ(list.size(), kCount);
  for (size_t i = 0; i < kCount; i += 4097) ASSERT_EQ(list[i], i * 3) << i;
  EXPECT_EQ(list.back(), (kCount - 1) * 3);

  UnitList copy = list;
  EXPECT_TRUE(copy == list);
  copy.resize(kCount + 5000, 0xFFFFFFFF);
  EXPECT_EQ(copy[kCount - 1], (kCount - 1) * 3);
  EXPECT_EQ(copy[kCount + 4999], 0xFFFFFFFFu);
  EXPECT_FALSE(copy == list);

  UnitList moved = std::move(copy);
  EXPECT_EQ(moved.size(), kCount + 5000);
  moved.resize(10);
  moved.pop_back();
  EXPECT_EQ(moved.size(), 9u);
  EXPECT_EQ(moved.back(), 24u);

  UnitList small;
  small.push_back(7);
  small.swap(moved);
  EXPECT_EQ(small.size(), 9u);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0], 7u);

  // A small list copied into a large one and shrunk back.
  small = list;
  EXPECT_TRUE(small == list);
  list.clear();
  list.shrink_to_fit();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.capacity(), 0u);
  list.reserve(100);
  list.resize(3, 9);
  list.shrink_to_fit();
  EXPECT_EQ(list.capacity(), 3u);
  EXPECT_EQ(list[2], 9u);
}

// The memory of large lists let go of is used again by later ones, which
// see their own units only, whether the reused mapping is large enough or
// has to grow.
TEST(UnitList, ListsMadeAfterOthersAreLetGoOfSeeOnlyTheirOwnUnits) {
  for (int round = 0; round < 3; ++round) {
    {
      UnitList a, b;
      a.resize(size_t{1} << 20, 5);
      b.resize(size_t{1} << 18, 6);
    }
    UnitList small, large, larger;
    small.resize(size_t{1} << 17, 7);
    large.resize(size_t{1} << 20, 8);
    larger.resize(size_t{3} << 20, 9);
    for (size_t i = 0; i < small.size(); i += 1021) ASSERT_EQ(small[i], 7u) << i;
    for (size_t i = 0; i < large.size(); i += 1021) ASSERT_EQ(large[i], 8u) << i;
    for (size_t i = 0; i < larger.size(); i += 1021) ASSERT_EQ(larger[i], 9u) << i;
    EXPECT_EQ(larger.back(), 9u);
    SectorId* fresh = larger.append_uninitialized(5);
    for (int k = 0; k < 5; ++k) fresh[k] = static_cast<SectorId>(k);
    EXPECT_EQ(larger.back(), 4u);
    EXPECT_EQ(larger[(size_t{3} << 20) - 1], 9u);
  }
}
