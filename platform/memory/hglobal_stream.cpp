/*
 * Implements IStream over a global memory block. Each stream has its own position and a shared_ptr
 * to one SharedGlobal, so clones see each other's bytes and size changes, and the shared state
 * lasts until the last of them lets go. Every read, write and resize asks block() for the current
 * address and size, because a resize through any clone can change both. The two exported functions
 * create a stream at position 0 and get the handle back out of one.
 */
#include "platform/com/com_object.h"
#include "platform/memory/hglobal_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "platform/com/guarded_call.h"
#include "platform/memory/shared_global.h"
#include "platform/memory/stream_seek.h"

namespace vantrel::memory {
namespace {

// Bounds the temporary buffer of CopyTo and keeps each round's length within the ULONG that Write
// takes.
constexpr size_t kCopyChunk = 64 * 1024;

class HGlobalStream final : public ComObject<IStream, IID_ISequentialStream, IID_IStream> {
 public:
  HGlobalStream(std::shared_ptr<SharedGlobal> shared, uint64_t position)
      : shared_(std::move(shared)), position_(position) {}

  HGLOBAL handle() const { return block().handle(); }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    const GlobalBlock& b = block();
    // A Seek, or a SetSize through any clone, can leave the position past the end. The unsigned
    // subtraction would then wrap, so such a position counts as having nothing to read.
    const uint64_t available = position_ < b.size ? b.size - position_ : 0;
    const ULONG n = static_cast<ULONG>(std::min<uint64_t>(count, available));
    if (n) std::memcpy(buffer, b.data + position_, n);
    position_ += n;
    if (read) *read = n;
    return S_OK;
  }

  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (written) *written = 0;
    // Tested before the pointer, so a null buffer with count 0 is accepted. An empty write also
    // never grows the block, even from a position past the end.
    if (count == 0) return S_OK;
    if (!buffer) return STG_E_INVALIDPOINTER;
    GlobalBlock& b = block();
    // Compared by subtraction because position_ + count could itself wrap: one byte at position
    // UINT64_MAX is refused here instead of ending up at offset 0.
    if (position_ > std::numeric_limits<size_t>::max() - count) return STG_E_MEDIUMFULL;
    const size_t end = static_cast<size_t>(position_) + count;
    // With 10 bytes and the position at 12, a one-byte write resizes to 13. b is a reference to
    // the shared record, so the copy below uses the address as it stands after the resize.
    if (end > b.size && !ResizeGlobalBlock(b, end)) return E_OUTOFMEMORY;  // memory is the medium
    std::memcpy(b.data + position_, buffer, count);
    position_ = end;
    if (written) *written = count;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    return SeekPosition(&position_, block().size, move, origin, newPosition);
  }

  HRESULT SetSize(ULARGE_INTEGER newSize) override {
    if (newSize.QuadPart > std::numeric_limits<size_t>::max()) return STG_E_MEDIUMFULL;
    // The position stays where it was, here and in every clone, and may now lie past the end.
    return ResizeGlobalBlock(block(), static_cast<size_t>(newSize.QuadPart)) ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (read) read->QuadPart = 0;
    if (written) written->QuadPart = 0;
    if (!target) return STG_E_INVALIDPOINTER;
    // Through a buffer of our own: the target may be a clone whose writes move
    // this very block.
    uint64_t totalRead = 0, totalWritten = 0;
    HRESULT hr = S_OK;
    std::vector<std::byte> chunk;
    while (totalRead < count.QuadPart) {
      // Fetched again in each round, since the target's Write may have moved or resized the block.
      const GlobalBlock& b = block();
      const uint64_t available = position_ < b.size ? b.size - position_ : 0;
      const size_t n = static_cast<size_t>(std::min<uint64_t>({count.QuadPart - totalRead, available, kCopyChunk}));
      // The source has run out before count was reached; that is a success, and the totals tell
      // how much was copied.
      if (n == 0) break;
      hr = GuardAllocation([&] { chunk.resize(n); });
      if (FAILED(hr)) break;
      std::memcpy(chunk.data(), b.data + position_, n);
      // The source advances before the target writes. When that write fails, the position and
      // totalRead include this chunk, while totalWritten holds only what the target reported.
      position_ += n;
      totalRead += n;
      ULONG done = 0;
      hr = target->Write(chunk.data(), static_cast<ULONG>(n), &done);
      totalWritten += done;
      if (FAILED(hr)) break;
    }
    if (read) read->QuadPart = totalRead;
    if (written) written->QuadPart = totalWritten;
    return hr;
  }

  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  // A memory stream has no name: pwcsName stays null whatever the flag.
  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    if (flags & ~DWORD{STATFLAG_NONAME | STATFLAG_NOOPEN}) return STG_E_INVALIDFLAG;
    std::memset(stat, 0, sizeof(*stat));
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = block().size;
    stat->grfMode = STGM_READWRITE;
    return S_OK;
  }

  HRESULT Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = new (std::nothrow) HGlobalStream(shared_, position_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~HGlobalStream() = default;
  GlobalBlock& block() const { return shared_->block(); }

  std::shared_ptr<SharedGlobal> shared_;
  // In bytes from the start; may exceed the block's size, up to UINT64_MAX.
  uint64_t position_;
};

}  // namespace
}  // namespace vantrel::memory

PLATFORM_API HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  std::shared_ptr<vantrel::memory::SharedGlobal> shared;
  const HRESULT hr = vantrel::memory::ShareGlobal(block, deleteOnRelease != FALSE, &shared);
  if (FAILED(hr)) return hr;
  *out = new (std::nothrow) vantrel::memory::HGlobalStream(std::move(shared), 0);
  return *out ? S_OK : E_OUTOFMEMORY;
}

PLATFORM_API HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* block) {
  if (!block) return E_INVALIDARG;
  *block = nullptr;
  // The cast yields null for a null stream as well as for a foreign one, so both end in
  // E_INVALIDARG.
  auto* own = dynamic_cast<vantrel::memory::HGlobalStream*>(stream);
  if (!own) return E_INVALIDARG;
  *block = own->handle();
  return S_OK;
}
