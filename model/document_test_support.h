// Helpers of the document tests: files in the scratch folder, raw streams in
// storages, and the sizes and names of what a storage holds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/cfb/storage_api.h"
#include "platform/com/utf.h"
#include "platform/memory/hglobal_stream.h"
#include "testing/test_support.h"

namespace doctest {

inline std::u16string ScratchFile(const std::string& suffix) {
  return FromUtf8(vantrel::testing::ScratchPath(suffix).string());
}

// Owns one reference to a storage and releases it on destruction. Copying is deleted because two
// copies would each release the same reference. Create and Open write straight into p without
// releasing what it held, so they need a Storage that is still empty.
struct Storage {
  IStorage* p = nullptr;
  Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage() {
    if (p) p->Release();
  }
  IStorage* operator->() const { return p; }
};

// The function returns void because ASSERT_EQ needs that. A failure leaves only this function, so
// the caller runs on with p still null.
inline void Create(const std::u16string& path, Storage* s) {
  ASSERT_EQ(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &s->p), S_OK);
}

inline void Open(const std::u16string& path, Storage* s, DWORD mode = STGM_READ | STGM_SHARE_DENY_WRITE) {
  ASSERT_EQ(StgOpenStorageEx(path.c_str(), mode, STGFMT_DOCFILE, 0, nullptr, nullptr, IID_IStorage,
                             reinterpret_cast<void**>(&s->p)),
            S_OK);
}

// An empty vector still creates the stream, with length zero. STGM_CREATE replaces an element that
// already has this name.
inline void WriteStream(IStorage* storage, const char16_t* name, const std::vector<uint8_t>& bytes) {
  ComPtr<IStream> stream;
  ASSERT_EQ(storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.put()), S_OK);
  ULONG written = 0;
  if (!bytes.empty()) {
    ASSERT_EQ(stream->Write(bytes.data(), ULONG(bytes.size()), &written), S_OK);
  }
}

// The caller owns the returned reference, which is null when creation failed. EXPECT_EQ is used
// since ASSERT_EQ cannot stand in a function that returns a value.
inline IStorage* CreateChild(IStorage* storage, const char16_t* name) {
  IStorage* child = nullptr;
  EXPECT_EQ(storage->CreateStorage(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &child), S_OK);
  return child;
}

// A stream that cannot be opened and a stream of length zero both come back as an empty vector.
inline std::vector<uint8_t> ReadStream(IStorage* storage, const char16_t* name) {
  ComPtr<IStream> stream;
  if (FAILED(storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put()))) return {};
  STATSTG stat{};
  // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
  stream->Stat(&stat, STATFLAG_NONAME);
  std::vector<uint8_t> bytes(size_t(stat.cbSize.QuadPart));
  ULONG read = 0;
  if (!bytes.empty()) stream->Read(bytes.data(), ULONG(bytes.size()), &read);
  return bytes;
}

// Names of the children, "name/" for storages, in enumeration order.
inline std::vector<std::string> Children(IStorage* storage) {
  std::vector<std::string> names;
  ComPtr<IEnumSTATSTG> e;
  if (FAILED(storage->EnumElements(0, nullptr, 0, e.put()))) return names;
  STATSTG stat{};
  ULONG fetched = 0;
  while (e->Next(1, &stat, &fetched) == S_OK && fetched == 1) {
    names.push_back(ToUtf8(stat.pwcsName) + (stat.type == STGTY_STORAGE ? "/" : ""));
    // The enumerator allocates each name for its caller, so it is freed once it has been
    // converted.
    CoTaskMemFree(stat.pwcsName);
  }
  // Sorting makes the result independent of the order in which the storage enumerates its
  // children.
  std::sort(names.begin(), names.end());
  return names;
}

inline IStorage* OpenChild(IStorage* storage, const char16_t* name) {
  IStorage* child = nullptr;
  storage->OpenStorage(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &child);
  return child;
}

// Every stream of the tree with its bytes, and every storage with its class
// id, by path: what a save wrote, without the timestamps of the file.
inline std::map<std::string, std::vector<uint8_t>> Flatten(IStorage* storage, const std::string& prefix = "") {
  std::map<std::string, std::vector<uint8_t>> out;
  STATSTG self{};
  storage->Stat(&self, STATFLAG_NONAME);
  // The class id is stored under "." after the storage's path, so the root gives "." and a child
  // "A" gives "A/.". This also makes an empty storage show up in the map.
  out[prefix + "."] = std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&self.clsid),
                                           reinterpret_cast<uint8_t*>(&self.clsid) + 16);
  for (const std::string& name : Children(storage)) {
    if (name.back() == '/') {
      std::u16string child = FromUtf8(name.substr(0, name.size() - 1));
      ComPtr<IStorage> sub = ComPtr<IStorage>::Adopt(OpenChild(storage, child.c_str()));
      if (!sub) continue;
      for (auto& [k, v] : Flatten(sub.get(), prefix + name)) out[k] = v;
    } else {
      out[prefix + name] = ReadStream(storage, FromUtf8(name).c_str());
    }
  }
  return out;
}

// An opened file has at least the "." entry, so an empty map means that Open failed.
inline std::map<std::string, std::vector<uint8_t>> FlattenFile(const std::u16string& path) {
  Storage s;
  Open(path, &s);
  return s.p ? Flatten(s.p) : std::map<std::string, std::vector<uint8_t>>{};
}

// Encodings of the member streams, for writing damaged ones.
struct Bytes {
  std::vector<uint8_t> v;
  Bytes& u8(uint8_t x) {
    v.push_back(x);
    return *this;
  }
  // Low byte first: u16(0x1234) appends 34 12, and u32 and f64 build on this order.
  Bytes& u16(uint16_t x) { return u8(uint8_t(x)).u8(uint8_t(x >> 8)); }
  Bytes& u32(uint32_t x) { return u16(uint16_t(x)).u16(uint16_t(x >> 16)); }
  Bytes& f64(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u32(uint32_t(u)).u32(uint32_t(u >> 32));
  }
  // The count is in UTF-16 units, not bytes, and no terminator follows: "Ab" becomes 02 00 00 00
  // 41 00 62 00.
  Bytes& str(const std::u16string& s) {
    u32(uint32_t(s.size()));
    for (char16_t c : s) u16(c);
    return *this;
  }
  Bytes& raw(const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
};

// A 24-bit BMP file of one colour (blue, green, red).
inline std::vector<uint8_t> Bmp(int width, int height, uint8_t b = 0, uint8_t g = 0, uint8_t r = 255) {
  // BMP rows are padded to a multiple of four bytes: width 3 has 9 bytes of pixels and gives (9 +
  // 3) & ~3 = 12, so three zero bytes end each row.
  int row = (width * 3 + 3) & ~3;
  Bytes out;
  uint32_t pixels = uint32_t(row * height);
  // The pixels start at 54, after the 14-byte file header and the 40-byte info header.
  out.u16(0x4D42).u32(54 + pixels).u32(0).u32(54);
  out.u32(40)
      .u32(uint32_t(width))
      .u32(uint32_t(height))
      .u16(1)
      .u16(24)
      .u32(0)
      .u32(pixels)
      .u32(2835)
      .u32(2835)
      .u32(0)
      .u32(0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) out.u8(b).u8(g).u8(r);
    for (int p = width * 3; p < row; ++p) out.u8(0);
  }
  return out.v;
}

// A new memory stream holding the bytes; the caller releases it.
inline IStream* StreamOver(const std::vector<uint8_t>& bytes) {
  IStream* stream = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG written = 0;
  if (!bytes.empty()) stream->Write(bytes.data(), ULONG(bytes.size()), &written);
  return stream;
}

}  // namespace doctest
