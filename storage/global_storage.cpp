#include "storage/global_storage.h"

#include <cstring>
#include <vector>

#include "platform/cfb/storage_api.h"
#include "platform/memory/global_memory.h"
#include "platform/memory/hglobal_lockbytes.h"
#include "platform/memory/hglobal_stream.h"
#include "storage/archive_base.h"
#include "storage/read_to_end.h"
#include "storage/stream_archive.h"

namespace {

constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;

bool IsLiveBlock(HGLOBAL block) { return block && !(GlobalFlags(block) & GMEM_INVALID_HANDLE); }

}  // namespace

CGlobalStorage::~CGlobalStorage() { Free(); }

void CGlobalStorage::Free() {
  if (!block_) return;
  // A block handed to a stream or storage that deletes it on release may be
  // gone already; only a live block is touched.
  if (IsLiveBlock(block_)) {
    GlobalUnlock(block_);
    if (ownsBlock_) GlobalFree(block_);
  }
  block_ = nullptr;
}

HRESULT CGlobalStorage::EnsureBlock() {
  if (!block_) block_ = GlobalAlloc(kGlobalStorageFlags, 0);
  return block_ ? S_OK : E_OUTOFMEMORY;
}

HRESULT CGlobalStorage::CreateStream(IStream** out, bool deleteOnRelease) {
  HRESULT hr = EnsureBlock();
  if (FAILED(hr)) return hr;
  ownsBlock_ = !deleteOnRelease;
  return CreateStreamOnHGlobal(block_, deleteOnRelease, out);
}

HRESULT CGlobalStorage::CreateStorage(IStorage** out, bool deleteOnRelease) {
  HRESULT hr = EnsureBlock();
  if (FAILED(hr)) return hr;
  ownsBlock_ = !deleteOnRelease;
  hr = OpenStorageOnGlobal(block_, deleteOnRelease, out);
  // A failed open with deleteOnRelease has freed the block with its
  // lock-bytes object: the holder must not keep the stale handle.
  if (FAILED(hr) && deleteOnRelease && !IsLiveBlock(block_)) block_ = nullptr;
  return hr;
}

HRESULT OpenStorageOnGlobal(HGLOBAL block, bool deleteOnRelease, IStorage** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<ILockBytes> bytes;
  HRESULT hr = CreateILockBytesOnHGlobal(block, deleteOnRelease, bytes.put());
  if (FAILED(hr)) return hr;
  const SIZE_T size = block ? GlobalSize(block) : 0;
  ComPtr<IStorage> storage;
  if (size != 0)
    hr = StgOpenStorageOnILockBytes(bytes.get(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                    storage.put());
  else
    hr = StgCreateDocfileOnILockBytes(bytes.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                      storage.put());
  if (FAILED(hr)) return hr;
  bytes->Flush();
  *out = storage.detach();
  return S_OK;
}

HRESULT CGlobalStorage::FromVariant(const VARIANT* array) {
  if (!array || array->vt != kByteArray || !array->parray || SafeArrayGetDim(array->parray) != 1) return E_INVALIDARG;
  Free();
  LONG lower = 0, upper = 0;
  if (FAILED(SafeArrayGetLBound(array->parray, 1, &lower)) || FAILED(SafeArrayGetUBound(array->parray, 1, &upper)) ||
      static_cast<int64_t>(upper) - lower + 1 < 0)
    return E_OUTOFMEMORY;  // the count would be 0xFFFFFFFF, which no block can hold
  const uint32_t count = static_cast<uint32_t>(static_cast<int64_t>(upper) - lower + 1);
  void* data = nullptr;
  HRESULT hr = SafeArrayAccessData(array->parray, &data);
  if (FAILED(hr)) return hr;
  hr = SetBytes(data, count);
  SafeArrayUnaccessData(array->parray);
  if (FAILED(hr)) Free();
  return hr;
}

HRESULT CGlobalStorage::SetBytes(const void* data, uint32_t count) {
  if (!block_) block_ = GlobalAlloc(kGlobalStorageFlags, count);
  if (!block_) return E_OUTOFMEMORY;
  // A block smaller than the bytes grows first, so the copy stays inside it.
  if (GlobalSize(block_) < count) {
    HGLOBAL grown = GlobalReAlloc(block_, count, GMEM_MOVEABLE);
    if (!grown) return E_OUTOFMEMORY;
    block_ = grown;
  }
  if (count == 0) return S_OK;
  void* target = GlobalLock(block_);
  if (!target) return E_OUTOFMEMORY;
  std::memcpy(target, data, count);
  GlobalUnlock(block_);
  return S_OK;
}

HRESULT CGlobalStorage::ToVariant(VARIANT* out) {
  if (!block_) return E_FAIL;
  if (!out) return E_POINTER;
  const void* source = GlobalLock(block_);  // stays locked until Free
  const SIZE_T size = GlobalSize(block_);
  if (size > 0xFFFFFFFFu) return E_FAIL;
  SAFEARRAY* temporary = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  if (!temporary) return E_FAIL;
  if (size) {
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(temporary, &data)) || !source) {
      SafeArrayDestroy(temporary);
      return E_FAIL;
    }
    std::memcpy(data, source, size);
    SafeArrayUnaccessData(temporary);
  }
  SAFEARRAY* copy = nullptr;
  HRESULT hr = SafeArrayCopy(temporary, &copy);
  SafeArrayDestroy(temporary);
  if (FAILED(hr)) return hr;
  out->vt = kByteArray;
  out->parray = copy;
  return S_OK;
}

void CGlobalStorage::Serialize(CArchiveBase& ar) {
  if (ar.IsLoading()) {
    // The stream's stated size is not trusted for the allocation: the bytes
    // are read first, then copied into a block of what was really read.
    const std::vector<uint8_t> bytes = ReadArchiveBytes(ar, ar.GetLength());
    Free();
    block_ = GlobalAlloc(kGlobalStorageFlags, bytes.size());
    if (!block_) ThrowArchiveError(E_OUTOFMEMORY);
    if (bytes.empty()) return;
    void* data = GlobalLock(block_);
    if (!data) ThrowArchiveError(E_OUTOFMEMORY);
    std::memcpy(data, bytes.data(), bytes.size());
    GlobalUnlock(block_);
    return;
  }
  if (!block_) return;
  const SIZE_T size = GlobalSize(block_);
  if (size == 0) return;
  if (size > 0xFFFFFFFFu) ThrowBeyondLimit();
  const void* data = GlobalLock(block_);
  if (!data) ThrowArchiveError(E_OUTOFMEMORY);
  try {
    ar.WriteRaw(data, static_cast<uint32_t>(size));
  } catch (...) {
    GlobalUnlock(block_);
    throw;
  }
  GlobalUnlock(block_);
}

HRESULT CGlobalStorage::LoadFromStream(IStream* stream) {
  try {
    CStreamArchive ar(stream, ArchiveMode::Load);
    Serialize(ar);
  } catch (const CArchiveBaseException& e) {
    Free();
    return e.hr;
  }
  return S_OK;
}
