// Large blocks in memory mappings of their own. A block of many megabytes
// on the heap is copied whenever it grows and is faulted in 4 KiB at a time
// again after every free; a mapping can grow by remapping (the kernel moves
// its pages instead of copying them), can sit in 2 MiB pages (a few dozen
// faults and TLB entries instead of thousands), and once freed can be kept
// for the next block of its kind, whose pages are then in place already.
//
// A MappingPool serves one kind of block under one policy: blocks below the
// policy's size come from the heap, larger ones are mappings, and the
// mappings let go of are kept within the policy's limits. Sanitizer builds
// take every block from the heap, where overruns are caught.
#pragma once

#include <cstddef>
#include <mutex>

namespace vantrel::memory {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMapLargeBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kMapLargeBlocks = false;
#else
inline constexpr bool kMapLargeBlocks = true;
#endif
#else
inline constexpr bool kMapLargeBlocks = true;
#endif

inline constexpr size_t kHugePageSize = size_t{2} << 20;

struct MappingPolicy {
  size_t mapFrom = 0;      // blocks of at least this many bytes are mappings
  bool hugePages = false;  // mappings in whole 2 MiB pages on 2 MiB boundaries, else in system pages

  // Freed mappings kept for the next blocks: at most keepCount of them (up
  // to MappingPool::kMaxKept), none larger than keepLargest, keepTotal bytes
  // in all.
  size_t keepCount = 0;
  size_t keepLargest = 0;
  size_t keepTotal = 0;
  // A kept mapping serves a block of its own size only; else the smallest
  // that fits serves, or failing that the largest, grown by remapping.
  bool reuseExactSize = false;
  // A freed mapping that finds no room displaces the kept ones; else it is
  // unmapped.
  bool newestFirst = false;
  // The pages of kept mappings are the kernel's to take back when memory
  // runs short (MADV_FREE); else they stay in place.
  bool giveBackLazily = false;
};

class MappingPool {
 public:
  static constexpr size_t kMaxKept = 4;

  constexpr explicit MappingPool(const MappingPolicy& policy) : policy_(policy) {}
  MappingPool(const MappingPool&) = delete;
  MappingPool& operator=(const MappingPool&) = delete;

  // Whether a block of `bytes` is a mapping.
  bool Maps(size_t bytes) const { return kMapLargeBlocks && bytes >= policy_.mapFrom; }

  // A block of at least `bytes`, zero-filled when `zeroed`; `*size` receives
  // its size, to be handed back to Resize and Release (for a mapping: whole
  // pages, more when a larger kept mapping serves). Null when memory runs out.
  void* Allocate(size_t bytes, bool zeroed, size_t* size);
  // The block of `size` bytes made room for `bytes`, its first `keep` bytes
  // kept: a heap block is reallocated, or moves into a mapping once it is
  // large; a mapping grows by remapping and never shrinks. Null when memory
  // runs out, the block then unchanged.
  void* Resize(void* block, size_t size, size_t bytes, size_t keep, size_t* newSize);
  // Frees the block of `size` bytes (null: nothing): a mapping is kept for
  // reuse where the policy has room for it, else unmapped.
  void Release(void* block, size_t size);

 private:
  struct Kept {
    void* data = nullptr;
    size_t bytes = 0;
  };

  size_t MappedSize(size_t bytes) const;
  void* Map(size_t bytes, size_t* size);
  Kept Take(size_t bytes);
  void Keep(void* data, size_t bytes);

  const MappingPolicy policy_;
  std::mutex lock_;
  Kept kept_[kMaxKept];
};

}  // namespace vantrel::memory
