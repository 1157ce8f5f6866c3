/*
 * Checks global memory blocks of both kinds: movable ones, whose handle stays the same while the
 * bytes may move, and fixed ones, whose handle is the address of the bytes. The tests allocate,
 * lock, resize and free blocks and compare handles, lock counts, sizes and contents along the way.
 * A pointer from GlobalLock is good only until the block is resized, so the tests lock again after
 * a resize.
 */
#include "platform/memory/global_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

TEST(GlobalMemory, MovableBlockLocksWithACount) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 16u);
  auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
  ASSERT_NE(bytes, nullptr);
  EXPECT_NE(static_cast<void*>(bytes), block);
  EXPECT_EQ(bytes[15], 0);
  EXPECT_EQ(GlobalLock(block), bytes);
  EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 2u);
  EXPECT_EQ(GlobalHandle(bytes), block);
  EXPECT_TRUE(GlobalUnlock(block));    // still locked once
  EXPECT_FALSE(GlobalUnlock(block));   // now unlocked
  EXPECT_FALSE(GlobalUnlock(block));   // not locked at all
  EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, MovableBlockOfSizeZeroCannotBeLocked) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 0u);
  EXPECT_EQ(GlobalLock(block), nullptr);
  EXPECT_NE(GlobalFlags(block) & GMEM_DISCARDED, 0u);

  // Growing it makes it lockable; shrinking to 0 discards the bytes again.
  ASSERT_EQ(GlobalReAlloc(block, 8, GMEM_MOVEABLE), block);
  // This lock stays held on purpose of the next check and is undone by the GlobalUnlock after it.
  EXPECT_NE(GlobalLock(block), nullptr);
  EXPECT_EQ(GlobalReAlloc(block, 0, GMEM_MOVEABLE), nullptr);  // refused while locked
  GlobalUnlock(block);
  EXPECT_EQ(GlobalReAlloc(block, 0, GMEM_MOVEABLE), block);
  EXPECT_EQ(GlobalLock(block), nullptr);
  GlobalFree(block);
}

TEST(GlobalMemory, FixedBlockIsItsOwnPointer) {
  HGLOBAL block = GlobalAlloc(GPTR, 4);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalLock(block), block);
  EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);  // fixed memory has no lock count
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GlobalHandle(block), block);
  EXPECT_EQ(GlobalSize(block), 4u);

  HGLOBAL empty = GlobalAlloc(GMEM_FIXED, 0);  // still a distinct, lockable pointer
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GlobalLock(empty), empty);
  GlobalFree(empty);

  // A fixed block may only move when the caller allows it; its handle then changes.
  std::memcpy(block, "abcd", 4);
  HGLOBAL grown = GlobalReAlloc(block, 1 << 20, GMEM_MOVEABLE);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "abcd", 4), 0);
  EXPECT_EQ(GlobalSize(grown), size_t{1} << 20);
  // The block was grown to a capacity of exactly 1 MiB, so 16 MiB needs a move, which flags of 0
  // do not allow for a fixed block. The old block survives the failure.
  EXPECT_EQ(GlobalReAlloc(grown, 1 << 24, 0), nullptr);
  EXPECT_EQ(GlobalSize(grown), size_t{1} << 20);
  GlobalFree(grown);
}

TEST(GlobalMemory, ReAllocKeepsContentsAndZeroesGrowth) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
  std::memcpy(GlobalLock(block), "xyz", 3);
  GlobalUnlock(block);
  // The "z" is cut off here and must not come back: growing to 6 has to show zeros from offset 2
  // on.
  ASSERT_EQ(GlobalReAlloc(block, 2, 0), block);
  ASSERT_EQ(GlobalReAlloc(block, 6, GMEM_MOVEABLE), block);
  EXPECT_EQ(GlobalSize(block), 6u);
  EXPECT_EQ(std::memcmp(GlobalLock(block), "xy\0\0\0\0", 6), 0);
  GlobalUnlock(block);
  GlobalFree(block);
}

TEST(GlobalMemory, GrowthIsGeometric) {
  // One byte at a time to 1 MiB: the bytes move only a few dozen times.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 0);
  std::set<void*> addresses;
  for (size_t size = 1; size <= (1 << 20); ++size) {
    ASSERT_EQ(GlobalReAlloc(block, size, GMEM_MOVEABLE), block);
    // Capacities above 4096 lie much more than 97 bytes apart, so sampling there still sees each
    // one.
    if (size % 97 == 0 || size < 4096) {
      addresses.insert(GlobalLock(block));
      GlobalUnlock(block);
    }
  }
  // Capacity starts at 64 and grows by half (64, 96, 144 and so on), reaching 1 MiB after about 25
  // allocations.
  EXPECT_LT(addresses.size(), 40u);
  GlobalFree(block);
}

TEST(GlobalMemory, ForeignHandlesFailCleanly) {
  int notABlock = 0;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 1);
  GlobalFree(block);
  // Both handles are only looked up by value in the table, never followed, so a freed one can be
  // passed here.
  for (HGLOBAL handle : {static_cast<HGLOBAL>(&notABlock), block}) {
    EXPECT_EQ(GlobalSize(handle), 0u);
    EXPECT_EQ(GlobalLock(handle), nullptr);
    EXPECT_EQ(GlobalFlags(handle), GMEM_INVALID_HANDLE);
    EXPECT_EQ(GlobalReAlloc(handle, 4, GMEM_MOVEABLE), nullptr);
    EXPECT_EQ(GlobalFree(handle), handle);
  }
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  EXPECT_EQ(GlobalHandle(&notABlock), nullptr);
}
