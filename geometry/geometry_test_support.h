// Byte-level helpers of the geometry tests: a little-endian writer for
// expected records, and archives over streams in global memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/memory/global_memory.h"
#include "platform/memory/hglobal_stream.h"
#include "storage/mem_archive.h"
#include "storage/stream_archive.h"

namespace geometry_test {

using Bytes = std::vector<uint8_t>;

// Appends values in the archive encoding, written independently of it.
class ByteWriter {
 public:
  ByteWriter& Raw(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
  }
  ByteWriter& U8(uint8_t v) { return Raw(&v, 1); }
  ByteWriter& U16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  ByteWriter& I32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return U16(u & 0xFFFF).U16(u >> 16);
  }
  ByteWriter& F64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int k = 0; k < 8; ++k) U8(static_cast<uint8_t>(u >> (8 * k)));
    return *this;
  }
  ByteWriter& WString(const std::u16string& s) {
    I32(static_cast<int32_t>(s.size()));
    for (char16_t c : s) U16(c);
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// A stream in global memory holding the bytes, positioned at 0.
inline ComPtr<IStream> StreamOver(const Bytes& bytes) {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  ULONG written = 0;
  if (!bytes.empty()) { EXPECT_EQ(stream->Write(bytes.data(), ULONG(bytes.size()), &written), S_OK); }
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

// What a storing stream archive receives from write.
inline Bytes Stored(const std::function<void(CArchiveBase&)>& write) {
  ComPtr<IStream> stream = StreamOver({});
  {
    CStreamArchive ar(stream.get(), ArchiveMode::Store);
    write(ar);
  }
  HGLOBAL block = nullptr;
  EXPECT_EQ(GetHGlobalFromStream(stream.get(), &block), S_OK);
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  const auto* p = static_cast<const uint8_t*>(GlobalLock(block));
  Bytes bytes(p, p + stat.cbSize.QuadPart);
  GlobalUnlock(block);
  return bytes;
}

// The HRESULT an archive operation throws, or S_OK.
inline HRESULT Thrown(const std::function<void()>& operation) {
  try {
    operation();
  } catch (CArchiveBaseException e) {
    return e.hr;
  }
  return S_OK;
}

}  // namespace geometry_test
