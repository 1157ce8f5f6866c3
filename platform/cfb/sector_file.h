// Byte access to the lock-bytes object that holds a compound file, in the
// units the format counts in: sector n starts at (n + 1) * sector size,
// after the header sector.
#pragma once

#include <cstddef>

#include "platform/cfb/format.h"
#include "platform/com/objidl.h"

namespace vantrel::cfb {

class SectorFile {
 public:
  SectorFile(ILockBytes* bytes, uint32_t sectorShift) : bytes_(bytes), shift_(sectorShift) {}

  uint32_t SectorShift() const { return shift_; }
  uint32_t SectorSize() const { return 1u << shift_; }
  uint64_t SectorOffset(SectorId id) const { return (static_cast<uint64_t>(id) + 1) << shift_; }

  // Bytes past the end of the medium read as zero: a file may end inside its
  // last sector, and callers only ask for sectors the file was found to hold.
  HRESULT Read(uint64_t offset, void* buffer, size_t count) const;
  // A medium that takes fewer bytes than given answers STG_E_MEDIUMFULL.
  HRESULT Write(uint64_t offset, const void* buffer, size_t count) const;
  HRESULT Size(uint64_t* size) const;
  HRESULT SetSize(uint64_t size) const;
  HRESULT Flush() const { return bytes_->Flush(); }
  ILockBytes* LockBytes() const { return bytes_; }

 private:
  ILockBytes* bytes_;  // the engine holds the reference
  uint32_t shift_;
};

}  // namespace vantrel::cfb
