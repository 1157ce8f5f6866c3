#include "platform/memory/large_mapping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace vantrel::memory {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

bool AllBytesAre(const void* block, size_t bytes, uint8_t value) {
  const auto* p = static_cast<const uint8_t*>(block);
  for (size_t i = 0; i < bytes; ++i)
    if (p[i] != value) return false;
  return true;
}

// Heap blocks below the policy's size; above it mappings in whole pages, on
// 2 MiB boundaries for huge pages; every block holds what is written to it.
TEST(MappingPool, HeapBelowTheSizeAndWholePagesAbove) {
  MappingPool pool({.mapFrom = 4 * kMiB, .hugePages = true});
  size_t size = 0;
  void* small = pool.Allocate(4 * kMiB - 1, true, &size);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(size, 4 * kMiB - 1);
  EXPECT_TRUE(AllBytesAre(small, size, 0));
  pool.Release(small, size);

  void* large = pool.Allocate(5 * kMiB, true, &size);
  ASSERT_NE(large, nullptr);
  EXPECT_TRUE(AllBytesAre(large, 5 * kMiB, 0));
  std::memset(large, 0xAB, 5 * kMiB);
  if (kMapLargeBlocks) {
    EXPECT_EQ(size, 6 * kMiB);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % kHugePageSize, 0u);
  } else {
    EXPECT_EQ(size, 5 * kMiB);  // sanitizer builds: the heap
  }
  pool.Release(large, size);
}

TEST(MappingPool, KeepsFreedMappingsForTheNextBlocks) {
  if (!kMapLargeBlocks) GTEST_SKIP() << "sanitizer builds take every block from the heap";
  MappingPool pool({.mapFrom = 256 * 1024, .keepCount = 4, .keepLargest = 4 * kMiB, .keepTotal = 6 * kMiB,
                    .giveBackLazily = true});
  size_t oneSize = 0, threeSize = 0, bigSize = 0;
  void* one = pool.Allocate(1 * kMiB, false, &oneSize);
  void* three = pool.Allocate(3 * kMiB, false, &threeSize);
  void* big = pool.Allocate(5 * kMiB, false, &bigSize);
  ASSERT_TRUE(one && three && big);
  pool.Release(one, oneSize);
  pool.Release(three, threeSize);
  pool.Release(big, bigSize);  // larger than any kept: unmapped

  // The smallest kept mapping that fits, whole, and zero-filled when asked.
  size_t size = 0;
  void* block = pool.Allocate(2 * kMiB, true, &size);
  EXPECT_EQ(block, three);
  EXPECT_EQ(size, threeSize);
  EXPECT_TRUE(AllBytesAre(block, 2 * kMiB, 0));
  // None fits (the 5 MiB mapping was too large to keep): the largest left
  // grows by remapping.
  size_t grownSize = 0;
  void* grown = pool.Allocate(2 * kMiB + 4096, false, &grownSize);
  EXPECT_EQ(grownSize, 2 * kMiB + 4096);
  ASSERT_NE(grown, nullptr);
  std::memset(grown, 1, grownSize);
  pool.Release(grown, grownSize);

  pool.Release(block, size);
}

// A freed mapping is kept only while the kept ones stay within the total.
TEST(MappingPool, KeepsNoMoreThanTheTotal) {
  if (!kMapLargeBlocks) GTEST_SKIP() << "sanitizer builds take every block from the heap";
  MappingPool pool({.mapFrom = 256 * 1024, .keepCount = 4, .keepLargest = 4 * kMiB, .keepTotal = 6 * kMiB});
  size_t fourSize = 0, threeSize = 0, size = 0;
  void* four = pool.Allocate(4 * kMiB, false, &fourSize);
  void* three = pool.Allocate(3 * kMiB, false, &threeSize);
  ASSERT_TRUE(four && three);
  pool.Release(four, fourSize);
  pool.Release(three, threeSize);  // 7 MiB in all: unmapped
  // Had the 3 MiB mapping been kept, it would serve as the smallest that fits.
  void* block = pool.Allocate(3 * kMiB, false, &size);
  EXPECT_EQ(block, four);
  EXPECT_EQ(size, 4 * kMiB);
  pool.Release(block, size);
}

TEST(MappingPool, ExactSizeReuseAndTheNewestKept) {
  if (!kMapLargeBlocks) GTEST_SKIP() << "sanitizer builds take every block from the heap";
  MappingPool pool({.mapFrom = 3 * kMiB, .hugePages = true, .keepCount = 1, .keepLargest = 16 * kMiB,
                    .keepTotal = 16 * kMiB, .reuseExactSize = true, .newestFirst = true});
  size_t firstSize = 0, secondSize = 0, size = 0;
  void* first = pool.Allocate(8 * kMiB, false, &firstSize);
  void* second = pool.Allocate(4 * kMiB, false, &secondSize);
  ASSERT_TRUE(first && second);
  std::memset(second, 0x5A, secondSize);
  pool.Release(first, firstSize);
  pool.Release(second, secondSize);  // displaces the first

  // The kept 4 MiB mapping serves neither a larger nor a smaller block...
  void* other = pool.Allocate(6 * kMiB, false, &size);
  EXPECT_NE(other, second);
  EXPECT_EQ(size, 6 * kMiB);
  // ...only one of its own size, with what it held, or zeroed when asked.
  size_t reusedSize = 0;
  void* reused = pool.Allocate(4 * kMiB, false, &reusedSize);
  EXPECT_EQ(reused, second);
  EXPECT_TRUE(AllBytesAre(reused, reusedSize, 0x5A));
  pool.Release(reused, reusedSize);
  reused = pool.Allocate(4 * kMiB - 100, true, &reusedSize);
  EXPECT_EQ(reused, second);
  EXPECT_TRUE(AllBytesAre(reused, reusedSize, 0));
  pool.Release(reused, reusedSize);
  pool.Release(other, size);
}

// A block keeps its contents as it moves from the heap into a mapping and
// grows there; a mapping does not shrink.
TEST(MappingPool, ResizeKeepsTheContents) {
  MappingPool pool({.mapFrom = 256 * 1024, .keepCount = 4, .keepLargest = 16 * kMiB, .keepTotal = 32 * kMiB});
  size_t size = 0;
  void* block = pool.Allocate(1000, false, &size);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x11, size);
  for (const size_t bytes : {size_t{100 * 1024}, size_t{300 * 1024}, size_t{5 * kMiB}, size_t{12 * kMiB}}) {
    const size_t filled = size;
    size_t newSize = 0;
    block = pool.Resize(block, size, bytes, filled, &newSize);
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_GE(newSize, bytes);
    EXPECT_TRUE(AllBytesAre(block, filled, 0x11)) << bytes;
    std::memset(block, 0x11, newSize);
    size = newSize;
  }
  // Made smaller: a mapping stays as it is; a heap block (sanitizer builds) shrinks.
  size_t newSize = 0;
  void* smaller = pool.Resize(block, size, 1 * kMiB, 1 * kMiB, &newSize);
  ASSERT_NE(smaller, nullptr);
  if (kMapLargeBlocks) {
    EXPECT_EQ(smaller, block);
    EXPECT_EQ(newSize, size);
  } else {
    EXPECT_EQ(newSize, 1 * kMiB);
  }
  EXPECT_TRUE(AllBytesAre(smaller, 1 * kMiB, 0x11));
  pool.Release(smaller, newSize);
}

}  // namespace
}  // namespace vantrel::memory
