// A growable array of unit numbers: a stream's chain, an allocation table.
// Large lists live in their own memory mapping and grow by remapping it, so
// that a list of millions of units is neither copied nor touched again as it
// grows; small ones (and all of them in sanitizer builds) live on the heap.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/cfb/format.h"

namespace vantrel::cfb {

class UnitList {
 public:
  UnitList() = default;
  UnitList(const UnitList& other);
  UnitList(UnitList&& other) noexcept { swap(other); }
  UnitList& operator=(const UnitList& other);
  UnitList& operator=(UnitList&& other) noexcept {
    UnitList(std::move(other)).swap(*this);
    return *this;
  }
  ~UnitList() { Release(); }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  SectorId* data() { return data_; }
  const SectorId* data() const { return data_; }
  SectorId& operator[](size_t i) { return data_[i]; }
  const SectorId& operator[](size_t i) const { return data_[i]; }
  SectorId& back() { return data_[size_ - 1]; }
  const SectorId& back() const { return data_[size_ - 1]; }
  SectorId* begin() { return data_; }
  SectorId* end() { return data_ + size_; }
  const SectorId* begin() const { return data_; }
  const SectorId* end() const { return data_ + size_; }

  // Throw std::bad_alloc when memory runs out, as the standard containers do.
  void reserve(size_t count) {
    if (count > capacity_) Reallocate(count);
  }
  void push_back(SectorId unit) {
    if (size_ == capacity_) Reallocate(capacity_ < 16 ? 16 : 2 * capacity_);
    data_[size_++] = unit;
  }
  void pop_back() { --size_; }
  // New units take `value`.
  void resize(size_t count, SectorId value = 0);
  // Makes room for `count` more units, left for the caller to fill.
  SectorId* append_uninitialized(size_t count) {
    if (size_ + count > capacity_) Reallocate(size_ + count > 2 * capacity_ ? size_ + count : 2 * capacity_);
    size_ += count;
    return data_ + size_ - count;
  }
  void clear() { size_ = 0; }
  void shrink_to_fit();
  void swap(UnitList& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  bool operator==(const UnitList& other) const;

 private:
  void Reallocate(size_t capacity);
  void Release();

  SectorId* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // a large capacity means a mapped list
};

}  // namespace vantrel::cfb
