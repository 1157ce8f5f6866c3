#include "platform/cfb/sector_file.h"

#include <algorithm>

namespace vantrel::cfb {

namespace {
constexpr size_t kLargestTransfer = 1u << 30;

ULARGE_INTEGER At(uint64_t offset) {
  ULARGE_INTEGER at;
  at.QuadPart = offset;
  return at;
}
}  // namespace

HRESULT SectorFile::Read(uint64_t offset, void* buffer, size_t count) const {
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    ULONG want = static_cast<ULONG>(std::min(count, kLargestTransfer));
    ULONG got = 0;
    HRESULT hr = bytes_->ReadAt(At(offset), out, want, &got);
    if (FAILED(hr)) return hr;
    if (got == 0) {
      std::fill(out, out + count, 0);
      return S_OK;
    }
    got = std::min(got, want);
    out += got;
    offset += got;
    count -= got;
  }
  return S_OK;
}

HRESULT SectorFile::Write(uint64_t offset, const void* buffer, size_t count) const {
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    ULONG want = static_cast<ULONG>(std::min(count, kLargestTransfer));
    ULONG put = 0;
    HRESULT hr = bytes_->WriteAt(At(offset), in, want, &put);
    if (FAILED(hr)) return hr;
    if (put == 0) return STG_E_MEDIUMFULL;
    put = std::min(put, want);
    in += put;
    offset += put;
    count -= put;
  }
  return S_OK;
}

HRESULT SectorFile::Size(uint64_t* size) const {
  STATSTG stat{};
  HRESULT hr = bytes_->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  if (stat.pwcsName) CoTaskMemFree(stat.pwcsName);
  *size = stat.cbSize.QuadPart;
  return S_OK;
}

HRESULT SectorFile::SetSize(uint64_t size) const { return bytes_->SetSize(At(size)); }

}  // namespace vantrel::cfb
