#include "platform/memory/large_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace vantrel::memory {

void* MapHugePages(size_t bytes, size_t* mappedSize) {
  if (bytes == 0 || bytes > SIZE_MAX - 2 * kHugePageSize) return nullptr;
  const size_t size = (bytes + kHugePageSize - 1) & ~(kHugePageSize - 1);
  // Map a huge page more than needed and trim the region to a boundary.
  void* region = mmap(nullptr, size + kHugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(region);
  const uintptr_t aligned = (start + kHugePageSize - 1) & ~(kHugePageSize - 1);
  if (aligned > start) munmap(region, aligned - start);
  const size_t tail = start + size + kHugePageSize - (aligned + size);
  if (tail) munmap(reinterpret_cast<void*>(aligned + size), tail);
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // advice only: 4 KiB pages still work
  *mappedSize = size;
  return reinterpret_cast<void*>(aligned);
}

void UnmapHugePages(void* block, size_t mappedSize) {
  if (block) munmap(block, mappedSize);
}

void* AllocateLargeBlock(size_t bytes) {
  if (bytes < kLargeBlockFrom || !kMapLargeBlocks) {
    if (void* block = std::malloc(bytes ? bytes : 1)) return block;
    throw std::bad_alloc();
  }
  size_t mapped = 0;
  if (void* block = MapHugePages(bytes, &mapped)) return block;
  throw std::bad_alloc();
}

void FreeLargeBlock(void* block, size_t bytes) {
  if (!block) return;
  if (bytes < kLargeBlockFrom || !kMapLargeBlocks) {
    std::free(block);
    return;
  }
  UnmapHugePages(block, (bytes + kHugePageSize - 1) & ~(kHugePageSize - 1));
}

}  // namespace vantrel::memory
