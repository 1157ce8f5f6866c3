/*
 * Presents a global memory block as a byte array that is read and written at explicit offsets and
 * grows when a write passes its end. The create function gets a shared hold on the block from
 * ShareGlobal and gives it to the new object, which keeps it for life; the other function leads
 * from such an object back to the handle. A resize may move the bytes, so each call fetches the
 * block's data pointer afresh.
 */
#include "platform/com/com_object.h"
#include "platform/memory/hglobal_lockbytes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "platform/memory/shared_global.h"

namespace vantrel::memory {
namespace {

class HGlobalLockBytes final : public ComObject<ILockBytes, IID_ILockBytes> {
 public:
  explicit HGlobalLockBytes(std::shared_ptr<SharedGlobal> shared) : shared_(std::move(shared)) {}

  // Asked of the block each time, because the handle of a fixed block changes when its bytes move.
  HGLOBAL handle() const { return block().handle(); }

  HRESULT ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    const GlobalBlock& b = block();
    // Comparing first keeps the subtraction from wrapping when the offset is past the end. With 10
    // bytes, offset 8 and count 5, 2 are available and the call still answers S_OK.
    const uint64_t available = offset.QuadPart < b.size ? b.size - offset.QuadPart : 0;
    const ULONG n = static_cast<ULONG>(std::min<uint64_t>(count, available));
    if (n) std::memcpy(buffer, b.data + offset.QuadPart, n);
    if (read) *read = n;
    return S_OK;
  }

  HRESULT WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) override {
    if (written) *written = 0;
    if (count == 0) return S_OK;
    if (!buffer) return STG_E_INVALIDPOINTER;
    GlobalBlock& b = block();
    // Written as a subtraction so the check itself cannot overflow; after it, offset plus count
    // fits in size_t.
    if (offset.QuadPart > std::numeric_limits<size_t>::max() - count) return STG_E_MEDIUMFULL;
    const size_t end = static_cast<size_t>(offset.QuadPart) + count;
    // The data pointer is read only after this, since growing may move the bytes. A gap between
    // the old end and the offset reads as zero.
    if (end > b.size && !ResizeGlobalBlock(b, end)) return E_OUTOFMEMORY;  // memory is the medium
    std::memcpy(b.data + offset.QuadPart, buffer, count);
    if (written) *written = count;
    return S_OK;
  }

  HRESULT Flush() override { return S_OK; }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > std::numeric_limits<size_t>::max()) return STG_E_MEDIUMFULL;
    return ResizeGlobalBlock(block(), static_cast<size_t>(size.QuadPart)) ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  // A byte array in memory has no name: pwcsName stays null whatever the flag.
  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    if (flags & ~DWORD{STATFLAG_NONAME | STATFLAG_NOOPEN}) return STG_E_INVALIDFLAG;
    std::memset(stat, 0, sizeof(*stat));
    stat->type = STGTY_LOCKBYTES;
    stat->cbSize.QuadPart = block().size;
    stat->grfMode = STGM_READWRITE;
    return S_OK;
  }

 private:
  ~HGlobalLockBytes() = default;
  GlobalBlock& block() const { return shared_->block(); }

  std::shared_ptr<SharedGlobal> shared_;
};

}  // namespace
}  // namespace vantrel::memory

PLATFORM_API HRESULT CreateILockBytesOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, ILockBytes** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  std::shared_ptr<vantrel::memory::SharedGlobal> shared;
  const HRESULT hr = vantrel::memory::ShareGlobal(block, deleteOnRelease != FALSE, &shared);
  if (FAILED(hr)) return hr;
  *out = new (std::nothrow) vantrel::memory::HGlobalLockBytes(std::move(shared));
  return *out ? S_OK : E_OUTOFMEMORY;
}

PLATFORM_API HRESULT GetHGlobalFromILockBytes(ILockBytes* bytes, HGLOBAL* block) {
  if (!block) return E_INVALIDARG;
  *block = nullptr;
  // The cast gives null both for a null pointer and for another implementation of ILockBytes, so
  // both are refused.
  auto* own = dynamic_cast<vantrel::memory::HGlobalLockBytes*>(bytes);
  if (!own) return E_INVALIDARG;
  *block = own->handle();
  return S_OK;
}
