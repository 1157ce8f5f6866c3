/*
 * Implements a seekable stream as a thin cursor over one entry of a shared CompoundFile. The
 * object holds a position, an access mode and the identity of its entry, while the bytes and the
 * size stay in the file, so clones see each other's changes at once. Calls use CheckCurrent to
 * refuse work once the entry is no longer the one that was opened. Reads and writes move the
 * position only after the file call has succeeded.
 */
#include "platform/cfb/stream_object.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/cfb/element_stat.h"
#include "platform/cfb/open_mode.h"
#include "platform/com/guarded_call.h"
#include "platform/memory/stream_seek.h"

namespace vantrel::cfb {

namespace {
// The most CopyTo holds in memory at once: 600000 bytes go in pieces of 262144, 262144 and 75712.
constexpr size_t kCopyChunk = 256 * 1024;
}

// The generation is read through file_, as the parameter has been moved from by then; this relies
// on file_ being declared before generation_.
StreamObject::StreamObject(std::shared_ptr<CompoundFile> file, EntryId id, DWORD mode, uint64_t position)
    : file_(std::move(file)), id_(id), generation_(file_->Entry(id).generation), mode_(mode), position_(position) {
  file_->Opened(id_);
}

// Closed balances the constructor's Opened even when the file is no longer open. A failed flush
// goes unreported here; Commit returns its result.
StreamObject::~StreamObject() {
  file_->Closed(id_, generation_);
  // What this stream changed reaches the medium when it is let go.
  if (file_->IsOpen()) file_->Guarded([&] { return file_->FlushShared(); });
}

HRESULT StreamObject::Read(void* buffer, ULONG count, ULONG* read) {
  return file_->Guarded([&]() -> HRESULT {
    if (read) *read = 0;
    HRESULT hr = CheckCurrent();
    if (FAILED(hr)) return hr;
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    if (!CanRead(mode_)) return STG_E_ACCESSDENIED;
    size_t got = 0;
    hr = file_->ReadStream(id_, position_, buffer, count, &got);
    if (FAILED(hr)) return hr;
    position_ += got;
    if (read) *read = static_cast<ULONG>(got);
    return S_OK;
  });
}

HRESULT StreamObject::Write(const void* buffer, ULONG count, ULONG* written) {
  return file_->Guarded([&]() -> HRESULT {
    if (written) *written = 0;
    HRESULT hr = CheckCurrent();
    if (FAILED(hr)) return hr;
    if (!CanWrite(mode_)) return STG_E_ACCESSDENIED;
    // An empty write succeeds before the buffer is looked at, and it does not extend the stream
    // even when the position is past the end.
    if (count == 0) return S_OK;
    if (!buffer) return STG_E_INVALIDPOINTER;
    hr = file_->WriteStream(id_, position_, buffer, count);
    if (FAILED(hr)) return hr;
    position_ += count;
    if (written) *written = count;
    return S_OK;
  });
}

HRESULT StreamObject::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  HRESULT hr = CheckCurrent();
  if (FAILED(hr)) return hr;
  return memory::SeekPosition(&position_, file_->Entry(id_).size, move, origin, newPosition);
}

HRESULT StreamObject::SetSize(ULARGE_INTEGER newSize) {
  return file_->Guarded([&]() -> HRESULT {
    HRESULT hr = CheckCurrent();
    if (FAILED(hr)) return hr;
    if (!CanWrite(mode_)) return STG_E_ACCESSDENIED;
    // The position stays put, so after a shrink it may lie beyond the end.
    return file_->ResizeStream(id_, newSize.QuadPart);
  });
}

HRESULT StreamObject::CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) {
  return file_->Guarded([&]() -> HRESULT {
    if (read) read->QuadPart = 0;
    if (written) written->QuadPart = 0;
    HRESULT hr = CheckCurrent();
    if (FAILED(hr)) return hr;
    if (!target) return STG_E_INVALIDPOINTER;
    if (!CanRead(mode_)) return STG_E_ACCESSDENIED;
    const uint64_t size = file_->Entry(id_).size;
    // The comparison keeps the unsigned subtraction from wrapping when the position is past the
    // end. With size 10, position 2 and count 100, 8 bytes are wanted.
    uint64_t wanted = position_ < size ? std::min(count.QuadPart, size - position_) : 0;
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(wanted, kCopyChunk)));
    uint64_t totalRead = 0, totalWritten = 0;
    while (totalRead < wanted) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(wanted - totalRead, chunk.size()));
      size_t got = 0;
      hr = file_->ReadStream(id_, position_, chunk.data(), want, &got);
      if (FAILED(hr) || got == 0) break;
      // Counted as read before the target is called, so if its write fails the position has
      // already passed this piece.
      position_ += got;
      totalRead += got;
      ULONG done = 0;
      hr = target->Write(chunk.data(), static_cast<ULONG>(got), &done);
      totalWritten += done;
      if (FAILED(hr)) break;
    }
    if (read) read->QuadPart = totalRead;
    if (written) written->QuadPart = totalWritten;
    return hr;
  });
}

HRESULT StreamObject::Commit(DWORD flags) {
  return file_->Guarded([&]() -> HRESULT {
    HRESULT hr = CheckCurrent();
    if (FAILED(hr)) return hr;
    return file_->CommitWithFlags(flags, CanWrite(mode_));
  });
}

// Direct mode: there is nothing to take back.
HRESULT StreamObject::Revert() { return CheckCurrent(); }

HRESULT StreamObject::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
  // A stale stream reports that first, ahead of locking being unsupported.
  HRESULT hr = CheckCurrent();
  return FAILED(hr) ? hr : STG_E_INVALIDFUNCTION;
}

HRESULT StreamObject::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
  HRESULT hr = CheckCurrent();
  return FAILED(hr) ? hr : STG_E_INVALIDFUNCTION;
}

HRESULT StreamObject::Stat(STATSTG* stat, DWORD flags) {
  return file_->Guarded([&]() -> HRESULT {
    if (!stat) return STG_E_INVALIDPOINTER;
    HRESULT hr = CheckCurrent();
    if (FAILED(hr)) return hr;
    if (flags & ~DWORD{STATFLAG_NONAME | STATFLAG_NOOPEN}) return STG_E_INVALIDFLAG;
    hr = FillElementStat(file_->Entry(id_), flags & STATFLAG_NONAME, stat);
    if (FAILED(hr)) return hr;
    stat->grfMode = mode_;
    return S_OK;
  });
}

HRESULT StreamObject::Clone(IStream** out) {
  return file_->Guarded([&]() -> HRESULT {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    // Must come before the construction: the constructor takes the entry's present generation, so
    // the clone of a stale stream would otherwise count as current.
    HRESULT hr = CheckCurrent();
    if (FAILED(hr)) return hr;
    *out = new (std::nothrow) StreamObject(file_, id_, mode_, position_);
    return *out ? S_OK : E_OUTOFMEMORY;
  });
}

}  // namespace vantrel::cfb
