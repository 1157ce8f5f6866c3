// Small helpers the compound-file tests share.
#pragma once

#include <string>
#include <vector>

#include "platform/cfb/storage_api.h"
#include "platform/com/objidl.h"

namespace vantrel::cfb::testing {

// Every mode includes STGM_SHARE_EXCLUSIVE because structured storage requires it for streams
// opened inside a storage. kCreate also replaces an element that already has the name.
constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kReadWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;

// Widens char by char without decoding UTF-8, so it suits ASCII names only.
inline std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Equal size and seed give equal bytes, so a test can rebuild the expected data instead of keeping
// it. Bits 16 to 23 are taken because the low bits of such a generator repeat quickly. Seed 0
// starts x at 1, the first step makes it 1103527590, and the first byte is 198.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

inline HRESULT WriteStream(IStorage* storage, const std::u16string& name, const std::vector<uint8_t>& bytes) {
  ComPtr<IStream> stream;
  HRESULT hr = storage->CreateStream(name.c_str(), kCreate, 0, 0, stream.put());
  if (FAILED(hr)) return hr;
  size_t done = 0;
  while (done < bytes.size()) {
    // Larger data goes out in pieces of at most 1 MiB, which also keeps the length within ULONG.
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes.size() - done, 1 << 20));
    ULONG written = 0;
    hr = stream->Write(bytes.data() + done, chunk, &written);
    if (FAILED(hr)) return hr;
    done += written;
  }
  return S_OK;
}

inline HRESULT ReadStream(IStorage* storage, const std::u16string& name, std::vector<uint8_t>* bytes) {
  ComPtr<IStream> stream;
  HRESULT hr = storage->OpenStream(name.c_str(), nullptr, kRead, 0, stream.put());
  if (FAILED(hr)) return hr;
  // STATFLAG_NONAME spares the name allocation that would have to be freed here.
  STATSTG stat{};
  if (FAILED(hr = stream->Stat(&stat, STATFLAG_NONAME))) return hr;
  bytes->assign(static_cast<size_t>(stat.cbSize.QuadPart), 0);
  ULONG read = 0;
  size_t done = 0;
  while (done < bytes->size()) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes->size() - done, 1 << 20));
    if (FAILED(hr = stream->Read(bytes->data() + done, chunk, &read))) return hr;
    // A successful read of nothing before the reported size would otherwise repeat forever.
    if (read == 0) return E_FAIL;
    done += read;
  }
  return S_OK;
}

// Names of the children in enumeration order.
inline std::vector<std::u16string> ChildNames(IStorage* storage) {
  // A failed enumeration also returns an empty list, so it looks the same as a storage without
  // children.
  std::vector<std::u16string> names;
  ComPtr<IEnumSTATSTG> elements;
  if (FAILED(storage->EnumElements(0, nullptr, 0, elements.put()))) return names;
  STATSTG stat;
  while (elements->Next(1, &stat, nullptr) == S_OK) {
    names.emplace_back(stat.pwcsName);
    // The enumerator allocates each name for the caller, so it is freed once copied.
    CoTaskMemFree(stat.pwcsName);
  }
  return names;
}

}  // namespace vantrel::cfb::testing
