#include "platform/cfb/unit_list.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/memory/large_block.h"

namespace vantrel::cfb {

namespace {

// From this size on a list has a mapping of its own (its capacity then is a
// whole number of pages).
constexpr size_t kMappedBytes = 256 * 1024;

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Sanitizer builds keep every list on the heap, where overruns are caught.
constexpr bool kMapLargeLists = memory::kMapLargeBlocks;

bool IsMapped(size_t capacity) { return kMapLargeLists && capacity * sizeof(SectorId) >= kMappedBytes; }

// A few mappings of lists let go of are kept for the next large lists (of
// the next file opened, typically), whose pages are then in place already
// instead of being faulted in one by one. Their contents are given up to the
// kernel, which takes the pages back only when memory runs short.
constexpr size_t kSpareCount = 4;
constexpr size_t kLargestSpare = size_t{16} << 20;
constexpr size_t kSpareBytes = size_t{32} << 20;

struct Spare {
  void* data = nullptr;
  size_t bytes = 0;
};

std::mutex spareLock;
Spare spares[kSpareCount];

// The smallest spare of at least `bytes`, else the largest one (to be grown).
Spare TakeSpare(size_t bytes) {
  std::lock_guard<std::mutex> hold(spareLock);
  Spare* best = nullptr;
  for (Spare& spare : spares) {
    if (!spare.data) continue;
    const bool fits = spare.bytes >= bytes;
    if (!best || (fits && (best->bytes < bytes || spare.bytes < best->bytes)) ||
        (!fits && best->bytes < bytes && spare.bytes > best->bytes))
      best = &spare;
  }
  Spare taken;
  if (best) std::swap(taken, *best);
  return taken;
}

void GiveSpare(void* data, size_t bytes) {
  if (bytes <= kLargestSpare) {
    std::lock_guard<std::mutex> hold(spareLock);
    size_t kept = 0;
    Spare* free = nullptr;
    for (Spare& spare : spares) {
      kept += spare.bytes;
      if (!spare.data) free = &spare;
    }
    if (free && kept + bytes <= kSpareBytes) {
      madvise(data, bytes, MADV_FREE);
      free->data = data;
      free->bytes = bytes;
      return;
    }
  }
  munmap(data, bytes);
}

void* Map(size_t bytes, size_t* mapped) {
  Spare spare = TakeSpare(bytes);
  if (spare.data && spare.bytes < bytes) {
    void* grown = mremap(spare.data, spare.bytes, bytes, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) {
      munmap(spare.data, spare.bytes);
      spare.data = nullptr;
    } else {
      spare.data = grown;
      spare.bytes = bytes;
    }
  }
  if (spare.data) {
    *mapped = spare.bytes;
    return spare.data;
  }
  void* fresh = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (fresh == MAP_FAILED) throw std::bad_alloc();
  *mapped = bytes;
  return fresh;
}

}  // namespace

UnitList::UnitList(const UnitList& other) {
  if (other.size_ == 0) return;
  Reallocate(other.size_);
  std::memcpy(data_, other.data_, other.size_ * sizeof(SectorId));
  size_ = other.size_;
}

UnitList& UnitList::operator=(const UnitList& other) {
  if (this != &other) UnitList(other).swap(*this);
  return *this;
}

void UnitList::resize(size_t count, SectorId value) {
  if (count > capacity_) Reallocate(std::max(count, 2 * capacity_));
  if (count > size_) std::fill(data_ + size_, data_ + count, value);
  size_ = count;
}

void UnitList::shrink_to_fit() {
  if (size_ == 0) {
    Release();
  } else if (size_ < capacity_ && !IsMapped(capacity_)) {
    Reallocate(size_);
  }
}

bool UnitList::operator==(const UnitList& other) const {
  return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_ * sizeof(SectorId)) == 0);
}

void UnitList::Reallocate(size_t capacity) {
  if (capacity > SIZE_MAX / sizeof(SectorId) / 2) throw std::bad_alloc();
  if (IsMapped(capacity_) && capacity <= capacity_) return;  // a mapped list never shrinks
  if (!IsMapped(capacity)) {
    // Only ever called to grow while small, or to shrink a small list.
    void* grown = std::realloc(data_, capacity * sizeof(SectorId));
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<SectorId*>(grown);
    capacity_ = capacity;
    return;
  }
  const size_t page = PageSize();
  const size_t bytes = (capacity * sizeof(SectorId) + page - 1) / page * page;
  void* grown;
  size_t mapped = bytes;
  if (IsMapped(capacity_)) {
    // The kernel moves the pages already there instead of copying them.
    grown = mremap(data_, capacity_ * sizeof(SectorId), bytes, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
  } else {
    grown = Map(bytes, &mapped);
    if (size_) std::memcpy(grown, data_, size_ * sizeof(SectorId));
    std::free(data_);
  }
  data_ = static_cast<SectorId*>(grown);
  capacity_ = mapped / sizeof(SectorId);
}

void UnitList::Release() {
  if (IsMapped(capacity_))
    GiveSpare(data_, capacity_ * sizeof(SectorId));
  else
    std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace vantrel::cfb
