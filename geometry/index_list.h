// The vertex indices of one face: a list of 32-bit indices of any length that
// keeps up to four of them (a triangle or a quadrilateral, nearly every face)
// inside itself, so that building, reading and merging large meshes does not
// allocate once per face.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <new>
#include <vector>

class IndexList {
 public:
  using value_type = int32_t;
  using size_type = size_t;
  using iterator = int32_t*;
  using const_iterator = const int32_t*;

  IndexList() noexcept {}
  IndexList(std::initializer_list<int32_t> values) { assign(values.begin(), values.end()); }
  IndexList(const std::vector<int32_t>& values) { assign(values.begin(), values.end()); }  // NOLINT: implicit
  template <class It>
  IndexList(It first, It last) {
    assign(first, last);
  }
  IndexList(const IndexList& other) { assign(other.begin(), other.end()); }
  IndexList(IndexList&& other) noexcept { TakeFrom(other); }
  ~IndexList() { Release(); }

  IndexList& operator=(const IndexList& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  IndexList& operator=(IndexList&& other) noexcept {
    if (this != &other) {
      Release();
      TakeFrom(other);
    }
    return *this;
  }
  IndexList& operator=(std::initializer_list<int32_t> values) {
    assign(values.begin(), values.end());
    return *this;
  }

  // Values converted to int32_t as the 32-bit words they are.
  template <class It>
  void assign(It first, It last) {
    const auto count = static_cast<size_t>(std::distance(first, last));
    Reserve(count, false);
    int32_t* out = data();
    for (; first != last; ++first) *out++ = static_cast<int32_t>(*first);
    size_ = static_cast<uint32_t>(count);
  }

  // New entries are 0.
  void resize(size_t count) {
    Reserve(count, true);
    if (count > size_) std::fill(data() + size_, data() + count, 0);
    size_ = static_cast<uint32_t>(count);
  }

  void push_back(int32_t value) {
    if (size_ == capacity_) Reserve(size_t{size_} * 2, true);
    data()[size_++] = value;
  }

  void clear() noexcept { size_ = 0; }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  int32_t* data() noexcept { return OnHeap() ? heap_ : inline_; }
  const int32_t* data() const noexcept { return OnHeap() ? heap_ : inline_; }
  int32_t& operator[](size_t k) noexcept { return data()[k]; }
  const int32_t& operator[](size_t k) const noexcept { return data()[k]; }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size_; }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size_; }

  friend bool operator==(const IndexList& a, const IndexList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const IndexList& a, const std::vector<int32_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static constexpr uint32_t kInline = 4;

  bool OnHeap() const noexcept { return capacity_ > kInline; }

  // Room for count entries; keep says whether the present ones must stay.
  void Reserve(size_t count, bool keep) {
    if (count <= capacity_) return;
    if (count > UINT32_MAX) throw std::bad_alloc();
    const size_t capacity = std::max<size_t>(count, size_t{capacity_} * 2);
    const auto newCapacity = static_cast<uint32_t>(std::min<size_t>(capacity, UINT32_MAX));
    auto* storage = new int32_t[newCapacity];
    if (keep) std::copy(data(), data() + size_, storage);
    Release();
    heap_ = storage;
    capacity_ = newCapacity;
  }

  void Release() noexcept {
    if (OnHeap()) delete[] heap_;
    capacity_ = kInline;
  }

  // Takes other's entries; other is left empty. This one holds nothing.
  void TakeFrom(IndexList& other) noexcept {
    if (other.OnHeap()) {
      heap_ = other.heap_;
      capacity_ = other.capacity_;
      other.capacity_ = kInline;
    } else {
      std::copy(other.inline_, other.inline_ + other.size_, inline_);
      capacity_ = kInline;
    }
    size_ = other.size_;
    other.size_ = 0;
  }

  union {
    int32_t inline_[kInline];
    int32_t* heap_;
  };
  uint32_t size_ = 0;
  uint32_t capacity_ = kInline;
};
