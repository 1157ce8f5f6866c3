#include "model/stream_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "model/sat_volume.h"

namespace {

// A stream that states a size far beyond the bytes it holds, as the
// directory entry of a damaged compound file can, and notes the largest read
// asked of it.
class ShortStream final : public IStream {
 public:
  explicit ShortStream(std::string data, uint64_t statedSize) : data_(std::move(data)), stated_(statedSize) {}
  size_t largestRead = 0;

  HRESULT QueryInterface(REFIID, void** out) override {
    *out = this;
    return S_OK;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    largestRead = std::max<size_t>(largestRead, count);
    size_t n = std::min<size_t>(count, data_.size() - std::min(at_, data_.size()));
    if (n) std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    if (read) *read = ULONG(n);
    return S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    if (origin == STREAM_SEEK_SET) at_ = size_t(move.QuadPart);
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
  size_t at_ = 0;
};

TEST(StreamTransfer, StatedSizeBeyondTheDataFailsWithoutAHugeBuffer) {
  ShortStream stream("700 0 1 0 ACIS text", 0xFFFFFF00u);
  GeometryBytes bytes;
  HRESULT hr = StreamTransfer(&stream, ArchiveMode::Load, [&](CArchiveBase& a) { SerializeVolume(a, bytes); });
  EXPECT_EQ(hr, STG_E_DOCFILECORRUPT);
  EXPECT_LE(stream.largestRead, 64u * 1024);

  ShortStream exact("700 0 1 0 ACIS text", 19);
  hr = StreamTransfer(&exact, ArchiveMode::Load, [&](CArchiveBase& a) { SerializeVolume(a, bytes); });
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(bytes.size(), 19u + 18u);
}

TEST(StreamTransfer, StatedSizeBackedByDataIsReadIntoOneBlockOfThatSize) {
  // From the start and from a position inside the stream: the block holds
  // exactly the bytes left, asked of the stream in one read.
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + (i >> 9));
  for (uint32_t start : {0u, 1234u}) {
    ShortStream stream(data, data.size());
    std::vector<uint8_t> bytes;
    HRESULT hr = StreamTransfer(&stream, ArchiveMode::Load, [&](CArchiveBase& a) {
      a.SetPosition(start);
      bytes = ReadToEnd(a);
      EXPECT_EQ(a.GetPosition(), data.size());
    });
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), data.substr(start));
    EXPECT_EQ(stream.largestRead, data.size() - start);
    EXPECT_EQ(bytes.capacity(), data.size() - start);
  }
}

TEST(StreamTransfer, DataEndingBeforeTheStatedSizeIsReadInBoundedSteps) {
  // 200 KB of data under a stated 1 MB: the read fails at the real end and
  // no request is larger than what was read before it.
  ShortStream stream(std::string(200000, 'x'), 1000000);
  HRESULT hr = StreamTransfer(&stream, ArchiveMode::Load, [&](CArchiveBase& a) { ReadToEnd(a); });
  EXPECT_EQ(hr, STG_E_DOCFILECORRUPT);
  EXPECT_LE(stream.largestRead, 128u * 1024);
}

}  // namespace
