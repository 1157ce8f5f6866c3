// Byte access to the lock-bytes object that holds a compound file, in the
// units the format counts in: sector n starts at (n + 1) * sector size,
// after the header sector.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/cfb/format.h"
#include "platform/com/objidl.h"

namespace vantrel::cfb {

class SectorFile {
 public:
  SectorFile(ILockBytes* bytes, uint32_t sectorShift);

  uint32_t SectorShift() const { return shift_; }
  uint32_t SectorSize() const { return 1u << shift_; }
  uint64_t SectorOffset(SectorId id) const { return (static_cast<uint64_t>(id) + 1) << shift_; }

  // Bytes past the end of the medium read as zero: a file may end inside its
  // last sector, and callers only ask for sectors the file was found to hold.
  // Small reads (a field, a sector, a mini sector) are served from a few
  // windows of whole pages read at once, so that reads going back and forth
  // between places (the mini stream, the directory, a table) do not read
  // the same pages again; writes that touch a window drop it.
  HRESULT Read(uint64_t offset, void* buffer, size_t count) const;
  // As Read, never through a window: for the pieces of a large read, each
  // read once (see kLargeRead).
  HRESULT ReadDirect(uint64_t offset, void* buffer, size_t count) const;
  // A medium that takes fewer bytes than given answers STG_E_MEDIUMFULL.
  //
  // With HoldTails on a file of ours, a large write that ends inside a page
  // of the file keeps the bytes of that last page back, and the next write,
  // when it continues them, takes them along in the same system call: a
  // stream written in pieces then reaches the file in writes that begin and
  // end on page boundaries, which the file system keeps in large blocks.
  // Small writes are held the same way and gathered while they overwrite or
  // continue the held bytes (mini sectors, directory and table sectors
  // written one after another), so they reach the file in a few large calls.
  // A small write a little beyond the held bytes joins them too when the gap
  // between lies past the end of the file: the gap, never written, is held
  // as the zeros the file would read there (a new file written stream after
  // stream, with the slack of their last sectors between them).
  // Held bytes go out before any write elsewhere, a read of them, a size
  // change or flush, and with WriteHeld.
  HRESULT Write(uint64_t offset, const void* buffer, size_t count) const;
  HRESULT WriteHeld() const;
  // For a medium nobody else looks at while it is open; set before writing.
  void HoldTails(bool hold) { holdTails_ = hold && canGather_; }
  HRESULT Size(uint64_t* size) const;
  HRESULT SetSize(uint64_t size) const;
  HRESULT Flush() const;
  ILockBytes* LockBytes() const { return bytes_; }

 private:
  HRESULT WriteThrough(uint64_t offset, const void* buffer, size_t count) const;
  HRESULT ReadThrough(uint64_t offset, void* buffer, size_t count) const;
  HRESULT Gather(uint64_t offset, const uint8_t* in, size_t count) const;
  struct Window {
    std::unique_ptr<uint8_t[]> bytes;  // kReadWindow of them, made on first use
    size_t size = 0;                   // file bytes from `offset`; 0 when unused
    uint64_t offset = 0;
    uint64_t lastUse = 0;
  };
  // The window holding [offset, offset + count), filled when none does.
  HRESULT WindowFor(uint64_t offset, size_t count, const Window** window) const;
  void ForgetWindow(uint64_t offset, size_t count) const;
  static bool Overlaps(uint64_t offset, size_t count, uint64_t otherOffset, size_t otherCount);
  void Hold(uint64_t offset, const void* buffer, size_t count) const;
  // Where the medium ends, as last asked or since written; false when the
  // medium cannot tell.
  bool MediumEnd(uint64_t* end) const;
  void Wrote(uint64_t end) const {
    if (mediumEndKnown_ && end > mediumEnd_) mediumEnd_ = end;
  }
  // A failed write may have grown the medium by some part of it.
  HRESULT Failed(HRESULT hr) const {
    mediumEndKnown_ = false;
    return hr;
  }

  ILockBytes* bytes_;  // the engine holds the reference
  uint32_t shift_;
  bool canGather_;
  bool holdTails_ = false;
  mutable std::vector<uint8_t> held_;
  mutable uint64_t heldOffset_ = 0;  // where held_ begins in the file
  mutable bool mediumEndKnown_ = false;
  mutable uint64_t mediumEnd_ = 0;
  mutable std::array<Window, 4> windows_;
  mutable uint64_t reads_ = 0;  // the clock of Window::lastUse
};

}  // namespace vantrel::cfb
