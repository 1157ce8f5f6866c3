/*
 * Hands out blocks from the heap or from anonymous mappings, the choice depending only on the
 * block's size, so Resize and Release must be given the size that tells them which kind they hold.
 * Allocate first tries Take for a kept mapping and only then maps afresh; Release passes mappings
 * to Keep, which stores or unmaps them. The kept slots are the only state that changes, and the
 * lock covers just them, with remapping and unmapping done outside it.
 */
#include "platform/memory/large_mapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vantrel::memory {

namespace {

size_t SystemPageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

void* MapPages(size_t size) {
  void* region = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return region == MAP_FAILED ? nullptr : region;
}

// `size` is a whole number of huge pages. Maps a huge page more than needed
// and trims the region to a boundary.
void* MapHugePages(size_t size) {
  void* region = MapPages(size + kHugePageSize);
  if (!region) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(region);
  // Rounds up to the next 2 MiB boundary. For 4 MiB, 6 are mapped; if they start 0.5 MiB past a
  // boundary, 1.5 MiB are cut off in front and 0.5 MiB behind. On an aligned start the whole spare
  // page is the tail.
  const uintptr_t aligned = (start + kHugePageSize - 1) & ~(kHugePageSize - 1);
  if (aligned > start) munmap(region, aligned - start);
  const size_t tail = start + size + kHugePageSize - (aligned + size);
  if (tail) munmap(reinterpret_cast<void*>(aligned + size), tail);
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // advice only: 4 KiB pages still work
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

size_t MappingPool::MappedSize(size_t bytes) const {
  const size_t page = policy_.hugePages ? kHugePageSize : SystemPageSize();
  // Rounds up to whole pages: 5 MiB becomes 6 MiB with huge pages. A size that is already whole
  // stays the same, so rounding twice does no harm.
  return (bytes + page - 1) / page * page;
}

void* MappingPool::Allocate(size_t bytes, bool zeroed, size_t* size) {
  if (!Maps(bytes)) {
    *size = bytes;
    // malloc(0) may return null, which the caller would take for running out of memory.
    const size_t heapBytes = bytes ? bytes : 1;
    return zeroed ? std::calloc(1, heapBytes) : std::malloc(heapBytes);
  }
  // Leaves room for rounding up and for the spare page in MapHugePages, so neither sum can
  // overflow.
  if (bytes > SIZE_MAX - 2 * kHugePageSize) return nullptr;
  Kept kept = Take(MappedSize(bytes));
  if (kept.data) {
    // A kept mapping holds what its last block left there.
    if (zeroed) std::memset(kept.data, 0, kept.bytes);
    *size = kept.bytes;
    return kept.data;
  }
  // The kernel delivers fresh anonymous pages zeroed, so `zeroed` needs no work here.
  return Map(MappedSize(bytes), size);
}

void* MappingPool::Map(size_t bytes, size_t* size) {
  void* fresh = policy_.hugePages ? MapHugePages(bytes) : MapPages(bytes);
  if (fresh) *size = bytes;
  return fresh;
}

// `keep` matters only when a heap block moves into a mapping; realloc and mremap carry the
// contents over themselves. `*newSize` is set only on success.
void* MappingPool::Resize(void* block, size_t size, size_t bytes, size_t keep, size_t* newSize) {
  if (Maps(size)) {
    if (bytes <= size) {
      *newSize = size;
      return block;
    }
    if (bytes > SIZE_MAX - 2 * kHugePageSize) return nullptr;
    const size_t mapped = MappedSize(bytes);
    void* grown = mremap(block, size, mapped, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) return nullptr;
    *newSize = mapped;
    return grown;
  }
  if (!Maps(bytes)) {
    void* grown = std::realloc(block, bytes);
    if (grown) *newSize = bytes;
    return grown;
  }
  size_t mapped = 0;
  void* moved = Allocate(bytes, false, &mapped);
  if (!moved) return nullptr;
  if (keep) std::memcpy(moved, block, keep);
  std::free(block);
  *newSize = mapped;
  return moved;
}

void MappingPool::Release(void* block, size_t size) {
  if (!block) return;
  if (!Maps(size)) {
    std::free(block);
    return;
  }
  // Rounding lets a caller pass the size it asked for when nothing larger was served. If a larger
  // kept mapping was served, only the size Allocate reported covers all of it.
  Keep(block, MappedSize(size));
}

MappingPool::Kept MappingPool::Take(size_t bytes) {
  Kept taken;
  if (policy_.keepCount == 0) return taken;
  {
    std::lock_guard hold(lock_);
    Kept* best = nullptr;
    for (Kept& kept : kept_) {
      if (!kept.data) continue;
      if (policy_.reuseExactSize) {
        if (kept.bytes == bytes) best = &kept;
        continue;
      }
      // The smallest that fits, else the largest.
      const bool fits = kept.bytes >= bytes;
      // With 1, 3 and 4 MiB kept, a request for 2 goes from 1 to 3, the first that fits, and stays
      // there as 4 is no smaller. A request for 5 climbs to 4, the largest, which is then grown
      // below.
      if (!best || (fits && (best->bytes < bytes || kept.bytes < best->bytes)) ||
          (!fits && best->bytes < bytes && kept.bytes > best->bytes))
        best = &kept;
    }
    // The swap empties the slot under the lock, so no other thread can be given the same mapping,
    // and the remapping can follow without the lock.
    if (best) std::swap(taken, *best);
  }
  if (taken.data && taken.bytes < bytes) {
    void* grown = mremap(taken.data, taken.bytes, bytes, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) {
      munmap(taken.data, taken.bytes);
      // An empty result sends Allocate on to make a fresh mapping.
      return Kept{};
    }
    taken = {grown, bytes};
  }
  return taken;
}

// Takes over the mapping: on return it either sits in a slot or is unmapped. With a keepCount of 0
// there are no slots, so it is always unmapped.
void MappingPool::Keep(void* data, size_t bytes) {
  const size_t slots = policy_.keepCount < kMaxKept ? policy_.keepCount : kMaxKept;
  Kept displaced[kMaxKept];
  size_t displacedCount = 0;
  bool kept = false;
  if (bytes <= policy_.keepLargest && bytes <= policy_.keepTotal) {
    std::lock_guard hold(lock_);
    auto findRoom = [&]() -> Kept* {
      size_t total = 0;
      Kept* free = nullptr;
      for (size_t i = 0; i < slots; ++i) {
        // An empty slot has 0 bytes and adds nothing to the total.
        total += kept_[i].bytes;
        if (!kept_[i].data) free = &kept_[i];
      }
      return free && total + bytes <= policy_.keepTotal ? free : nullptr;
    };
    Kept* room = findRoom();
    // All kept mappings go, not just enough of them to make room. Since `bytes` is within
    // keepTotal, the second search then succeeds if there is a slot at all.
    if (!room && policy_.newestFirst) {
      for (size_t i = 0; i < slots; ++i)
        if (kept_[i].data) displaced[displacedCount++] = std::exchange(kept_[i], Kept{});
      room = findRoom();
    }
    if (room) {
      // Done before the lock is released: once the mapping is in a slot and the lock is free,
      // another thread may take it and write, and a later MADV_FREE could discard that data.
      if (policy_.giveBackLazily) madvise(data, bytes, MADV_FREE);
      *room = {data, bytes};
      kept = true;
    }
  }
  // Unmapping outside the lock: it can take a while for a large mapping.
  for (size_t i = 0; i < displacedCount; ++i) munmap(displaced[i].data, displaced[i].bytes);
  if (!kept) munmap(data, bytes);
}

}  // namespace vantrel::memory
