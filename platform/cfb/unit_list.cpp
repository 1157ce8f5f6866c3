#include "platform/cfb/unit_list.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vantrel::cfb {

namespace {

// From this size on a list has a mapping of its own (its capacity then is a
// whole number of pages).
constexpr size_t kMappedBytes = 256 * 1024;

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

bool IsMapped(size_t capacity) { return capacity * sizeof(SectorId) >= kMappedBytes; }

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
  if (IsMapped(capacity_)) {
    // The kernel moves the pages already there instead of copying them.
    grown = mremap(data_, capacity_ * sizeof(SectorId), bytes, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
  } else {
    grown = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    if (size_) std::memcpy(grown, data_, size_ * sizeof(SectorId));
    std::free(data_);
  }
  data_ = static_cast<SectorId*>(grown);
  capacity_ = bytes / sizeof(SectorId);
}

void UnitList::Release() {
  if (IsMapped(capacity_))
    munmap(data_, capacity_ * sizeof(SectorId));
  else
    std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace vantrel::cfb
