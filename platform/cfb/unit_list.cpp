#include "platform/cfb/unit_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/memory/large_mapping.h"

namespace vantrel::cfb {

namespace {

// From 256 KiB on a list has a mapping of its own (its capacity then is a
// whole number of pages). A few mappings of lists let go of are kept for the
// next large lists (of the next file opened, typically), whose pages are then
// in place already instead of being faulted in one by one. Their contents are
// given up to the kernel, which takes the pages back only when memory runs
// short.
constinit memory::MappingPool listMappings({
    .mapFrom = 256 * 1024,
    .keepCount = 4,
    .keepLargest = size_t{16} << 20,
    .keepTotal = size_t{32} << 20,
    .giveBackLazily = true,
});

bool IsMapped(size_t capacity) { return listMappings.Maps(capacity * sizeof(SectorId)); }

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
  size_t bytes = 0;
  void* moved = listMappings.Resize(data_, capacity_ * sizeof(SectorId), capacity * sizeof(SectorId),
                                    size_ * sizeof(SectorId), &bytes);
  if (!moved) throw std::bad_alloc();
  data_ = static_cast<SectorId*>(moved);
  capacity_ = bytes / sizeof(SectorId);
}

void UnitList::Release() {
  listMappings.Release(data_, capacity_ * sizeof(SectorId));
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace vantrel::cfb
