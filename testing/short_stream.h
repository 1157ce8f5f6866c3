// ShortStream: a test stream that states a size far beyond the bytes it
// holds, as a caller's stream or the directory entry of a damaged compound
// file can, and notes the largest read asked of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/com/hresult.h"
#include "platform/com/objidl.h"

namespace vantrel::testing {

// Reads are served from data_ while Stat and seeks from the end go by stated_, so a reader that
// trusts the stated size runs out of bytes early. The two are never compared, and writing is
// refused.
class ShortStream final : public IStream {
 public:
  ShortStream(std::string data, uint64_t statedSize) : data_(std::move(data)), stated_(statedSize) {}
  // Keeps the count asked for, not the bytes delivered, so a test can see a request sized from the
  // stated length.
  size_t largestRead = 0;

  // Answers this object for every interface id, and out must not be null.
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = this;
    return S_OK;
  }
  // The count is fixed: whoever declares the stream owns it, and Release never deletes it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    largestRead = std::max<size_t>(largestRead, count);
    // With 10 bytes held and at_ at 8, a request for 100 gives 2; with at_ at 500 the inner min
    // makes it 10 - 10 = 0, so the subtraction cannot wrap.
    const size_t n = std::min<size_t>(count, data_.size() - std::min<uint64_t>(at_, data_.size()));
    if (n) std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    if (read) *read = ULONG(n);
    // A short or empty read still succeeds, so callers must look at *read.
    return S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    // The end is the stated one: with stated_ 100, a move of -4 from the end lands on 96, even if
    // only 10 bytes are held.
    const uint64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? at_ : stated_;
    at_ = base + uint64_t(move.QuadPart);
    if (position) position->QuadPart = at_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = stated_;
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::string data_;
  uint64_t stated_;
  uint64_t at_ = 0;
};

}  // namespace vantrel::testing
