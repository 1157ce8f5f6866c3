/*
 * Moves bytes between callers and an ILockBytes medium, with page windows in front of reads and
 * one run of held bytes in front of writes. Small reads come from WindowFor, large ones from
 * ReadDirect, both fetching through ReadThrough; writes pass through Gather or go directly to
 * WriteThrough or a gathered call. The two sides share the held bytes and the windows, so a write
 * drops the windows it touches, and a fetch first writes out held bytes in its range. Flush, Size
 * and SetSize write held bytes out before they reach the medium.
 */
#include "platform/cfb/sector_file.h"

#include <algorithm>
#include <cstring>

#include "platform/cfb/chain.h"
#include "platform/memory/file_lockbytes.h"

namespace vantrel::cfb {

namespace {
// ULONG has 32 bits, so a larger size_t count is split into several calls instead of being cut off
// by the cast.
constexpr size_t kLargestTransfer = 1u << 30;
constexpr uint64_t kPage = 4096;
// Writes from this size on keep their last partial page back; smaller ones
// are gathered until kGatherUpTo bytes are held.
constexpr size_t kHoldFrom = 64 * 1024;
constexpr size_t kGatherUpTo = 1024 * 1024;
// Reads up to kLargeRead bytes are served from a window of kReadWindow bytes
// that begins on the page of the read, so it always holds the whole read.
// Larger reads (a stream's run of sectors) go to the medium directly: read
// through a window they would cost a copy of more than they ask for.
constexpr size_t kReadWindow = 64 * 1024;

ULARGE_INTEGER At(uint64_t offset) {
  ULARGE_INTEGER at;
  at.QuadPart = offset;
  return at;
}
}  // namespace

SectorFile::SectorFile(ILockBytes* bytes, uint32_t sectorShift)
    : bytes_(bytes), shift_(sectorShift), canGather_(memory::CanWriteFileLockBytesGathered(bytes)) {}

HRESULT SectorFile::Read(uint64_t offset, void* buffer, size_t count) const {
  if (count == 0) return S_OK;
  if (count <= kLargeRead) {
    const Window* window;
    HRESULT hr = WindowFor(offset, count, &window);
    if (FAILED(hr)) return hr;
    std::memcpy(buffer, window->bytes.get() + (offset - window->offset), count);
    return S_OK;
  }
  return ReadDirect(offset, buffer, count);
}

HRESULT SectorFile::ReadDirect(uint64_t offset, void* buffer, size_t count) const {
  if (count == 0) return S_OK;
  if (Overlaps(offset, count, heldOffset_, held_.size())) {
    HRESULT hr = WriteHeld();
    if (FAILED(hr)) return hr;
  }
  return ReadThrough(offset, buffer, count);
}

HRESULT SectorFile::WindowFor(uint64_t offset, size_t count, const Window** found) const {
  Window* oldest = &windows_[0];
  for (Window& window : windows_) {
    if (window.size > 0 && offset >= window.offset && offset + count <= window.offset + window.size) {
      window.lastUse = ++reads_;
      *found = &window;
      return S_OK;
    }
    if (window.lastUse < oldest->lastUse) oldest = &window;
  }
  Window& window = *oldest;
  // Marked unused before its buffer is refilled, so a failed read cannot leave a window that
  // claims bytes it lacks.
  window.size = 0;
  // A read of 200 bytes at 5000 starts its window at 4096 and covers up to 69632.
  const uint64_t start = offset & ~(kPage - 1);
  if (Overlaps(start, kReadWindow, heldOffset_, held_.size())) {
    HRESULT hr = WriteHeld();
    if (FAILED(hr)) return hr;
  }
  if (!window.bytes) window.bytes = std::make_unique_for_overwrite<uint8_t[]>(kReadWindow);
  HRESULT hr = ReadThrough(start, window.bytes.get(), kReadWindow);
  if (FAILED(hr)) return hr;
  // Full size even at the end of the medium, since ReadThrough fills the rest with zeros; a write
  // that grows the file must therefore drop the window too.
  window.size = kReadWindow;
  window.offset = start;
  window.lastUse = ++reads_;
  *found = &window;
  return S_OK;
}

void SectorFile::ForgetWindow(uint64_t offset, size_t count) const {
  for (Window& window : windows_)
    if (Overlaps(offset, count, window.offset, window.size)) window.size = 0;
}

bool SectorFile::Overlaps(uint64_t offset, size_t count, uint64_t otherOffset, size_t otherCount) {
  return count > 0 && otherCount > 0 && offset < otherOffset + otherCount && otherOffset < offset + count;
}

HRESULT SectorFile::ReadThrough(uint64_t offset, void* buffer, size_t count) const {
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    ULONG want = static_cast<ULONG>(std::min(count, kLargestTransfer));
    ULONG got = 0;
    HRESULT hr = bytes_->ReadAt(At(offset), out, want, &got);
    if (FAILED(hr)) return hr;
    // Success with no bytes means the end of the medium, so everything still wanted is zero.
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
  if (count == 0) return S_OK;
  ForgetWindow(offset, count);
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (holdTails_ && count < kHoldFrom) return Gather(offset, in, count);
  const uint64_t end = offset + count;
  // With tails held, 70000 bytes at 0 send 69632 and hold 368; 70000 more at 70000 then send those
  // 368 with 69264 and hold 736.
  const uint64_t pageEnd = end & ~(kPage - 1);
  const bool hold = holdTails_ && count >= kHoldFrom && pageEnd < end;
  if (!held_.empty()) {
    // The older held bytes must go first, or they would later overwrite newer bytes where the two
    // overlap.
    if (offset != heldOffset_ + held_.size()) {
      HRESULT hr = WriteHeld();
      if (FAILED(hr)) return hr;
    } else {
      // The held bytes and this write's whole pages, in one call.
      const size_t now = hold ? static_cast<size_t>(pageEnd - offset) : count;
      HRESULT hr = memory::WriteFileLockBytesGathered(bytes_, heldOffset_, held_.data(), held_.size(), in, now);
      if (FAILED(hr)) return Failed(hr);
      Wrote(heldOffset_ + held_.size() + now);
      held_.clear();
      if (hold) Hold(pageEnd, in + now, count - now);
      return S_OK;
    }
  }
  if (hold && pageEnd > offset) {
    HRESULT hr = WriteThrough(offset, in, static_cast<size_t>(pageEnd - offset));
    if (FAILED(hr)) return hr;
    Hold(pageEnd, in + (pageEnd - offset), static_cast<size_t>(end - pageEnd));
    return S_OK;
  }
  return WriteThrough(offset, in, count);
}

HRESULT SectorFile::Gather(uint64_t offset, const uint8_t* in, size_t count) const {
  const uint64_t heldEnd = heldOffset_ + held_.size();
  bool joins = !held_.empty() && offset >= heldOffset_ && offset + count - heldOffset_ <= kGatherUpTo;
  // Joining across a gap writes zeros there, which is only right where the file has no bytes. With
  // a medium ending at 10000, held bytes 2000 to 2100 do not join a write at 5000, but 9950 to
  // 10250 join one at 11000 and hold 750 zeros between.
  if (joins && offset > heldEnd) {
    uint64_t mediumEnd = 0;
    joins = MediumEnd(&mediumEnd) && heldEnd >= mediumEnd;
  }
  if (!joins) {
    HRESULT hr = WriteHeld();
    if (FAILED(hr)) return hr;
    Hold(offset, in, count);
  } else {
    // Within, right after or (past the end of the medium) beyond the held
    // bytes: overwrite and extend them, a gap as zeros.
    const size_t at = static_cast<size_t>(offset - heldOffset_);
    if (at + count > held_.size()) held_.resize(at + count);
    std::memcpy(held_.data() + at, in, count);
  }
  return held_.size() >= kGatherUpTo ? WriteHeld() : S_OK;
}

bool SectorFile::MediumEnd(uint64_t* end) const {
  if (!mediumEndKnown_) {
    STATSTG stat{};
    if (FAILED(bytes_->Stat(&stat, STATFLAG_NONAME))) return false;
    if (stat.pwcsName) CoTaskMemFree(stat.pwcsName);
    mediumEnd_ = stat.cbSize.QuadPart;
    mediumEndKnown_ = true;
  }
  *end = mediumEnd_;
  return true;
}

// Replaces whatever was held, so callers write that out first.
void SectorFile::Hold(uint64_t offset, const void* buffer, size_t count) const {
  const auto* in = static_cast<const uint8_t*>(buffer);
  held_.assign(in, in + count);
  heldOffset_ = offset;
}

HRESULT SectorFile::WriteHeld() const {
  if (held_.empty()) return S_OK;
  HRESULT hr = WriteThrough(heldOffset_, held_.data(), held_.size());
  // After a failure the bytes stay held, so a later call can try them again.
  if (SUCCEEDED(hr)) held_.clear();
  return hr;
}

HRESULT SectorFile::WriteThrough(uint64_t offset, const void* buffer, size_t count) const {
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    ULONG want = static_cast<ULONG>(std::min(count, kLargestTransfer));
    ULONG put = 0;
    HRESULT hr = bytes_->WriteAt(At(offset), in, want, &put);
    if (FAILED(hr)) return Failed(hr);
    // Without this, a medium that succeeds but takes nothing would keep the loop running forever.
    if (put == 0) return Failed(STG_E_MEDIUMFULL);
    put = std::min(put, want);
    Wrote(offset + put);
    in += put;
    offset += put;
    count -= put;
  }
  return S_OK;
}

HRESULT SectorFile::Size(uint64_t* size) const {
  // Held bytes may lie past the medium's end and would be missing from its size.
  HRESULT hr = WriteHeld();
  if (FAILED(hr)) return hr;
  STATSTG stat{};
  hr = bytes_->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  if (stat.pwcsName) CoTaskMemFree(stat.pwcsName);
  *size = stat.cbSize.QuadPart;
  return S_OK;
}

HRESULT SectorFile::SetSize(uint64_t size) const {
  for (Window& window : windows_) window.size = 0;
  // Held bytes go out before the resize; written afterwards, they could grow a file that was just
  // cut short.
  HRESULT hr = WriteHeld();
  if (SUCCEEDED(hr)) hr = bytes_->SetSize(At(size));
  // Whatever the outcome, the end is asked again when next needed.
  mediumEndKnown_ = false;
  return hr;
}

HRESULT SectorFile::Flush() const {
  HRESULT hr = WriteHeld();
  return FAILED(hr) ? hr : bytes_->Flush();
}

}  // namespace vantrel::cfb
