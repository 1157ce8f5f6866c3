// Large working blocks of a computation in transparent huge pages, from a
// pool of large mappings (large_mapping.h). A block of many megabytes that
// is read at random costs a TLB miss on nearly every access when it sits in
// 4 KiB pages, and its first touch costs one page fault per 4 KiB; in 2 MiB
// pages both nearly vanish. Smaller blocks come from the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace vantrel::memory {

// Heap memory below 2 MiB, zero-filled huge-page mappings from there on;
// throws std::bad_alloc when memory runs out. Freed mappings are not kept:
// one computation's arrays are made once and dropped together.
void* AllocateLargeBlock(size_t bytes);
void FreeLargeBlock(void* block, size_t bytes);

// A standard allocator over AllocateLargeBlock, for the big arrays of one
// computation: std::vector<T, LargeBlockAllocator<T>>.
template <class T>
struct LargeBlockAllocator {
  using value_type = T;

  LargeBlockAllocator() noexcept = default;
  template <class U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}  // NOLINT: implicit, as allocators are

  T* allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateLargeBlock(count * sizeof(T)));
  }
  void deallocate(T* block, size_t count) noexcept { FreeLargeBlock(block, count * sizeof(T)); }

  template <class U>
  bool operator==(const LargeBlockAllocator<U>&) const noexcept {
    return true;
  }
};

// An uninitialized array of trivially copyable values from AllocateLargeBlock:
// room that a computation fills as it goes, where pages it never writes cost
// nothing.
template <class T>
class LargeBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit LargeBuffer(size_t count) : count_(count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    data_ = static_cast<T*>(AllocateLargeBlock(count * sizeof(T)));
  }
  ~LargeBuffer() { FreeLargeBlock(data_, count_ * sizeof(T)); }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t k) { return data_[k]; }
  const T& operator[](size_t k) const { return data_[k]; }

 private:
  T* data_ = nullptr;
  size_t count_;
};

}  // namespace vantrel::memory
