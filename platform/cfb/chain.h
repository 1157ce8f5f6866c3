// Chains of allocation units read and written as one byte range. A unit
// space is where the units live and how they are allocated: sectors of the
// file (the FAT) or mini sectors of the mini stream (the mini FAT).
#pragma once

#include <cstddef>
#include <vector>

#include "platform/cfb/format.h"
#include "platform/cfb/unit_list.h"
#include "platform/com/hresult.h"

namespace vantrel::cfb {

class UnitSpace {
 public:
  virtual uint32_t UnitShift() const = 0;
  // Unit u covers positions [u << UnitShift(), (u + 1) << UnitShift()).
  virtual HRESULT ReadSpace(uint64_t position, void* buffer, size_t count) = 0;
  // A run of a large read (see kLargeRead): as ReadSpace unless a space
  // serves small reads from a window of its own, which this read bypasses.
  virtual HRESULT ReadRun(uint64_t position, void* buffer, size_t count) { return ReadSpace(position, buffer, count); }
  virtual HRESULT WriteSpace(uint64_t position, const void* buffer, size_t count) = 0;
  // A unit no chain uses, marked as the end of a chain; `preferred` (the unit
  // after the chain's last) is taken when it is free, so chains stay contiguous.
  virtual HRESULT AllocateUnit(SectorId preferred, SectorId* unit) = 0;
  virtual void LinkUnit(SectorId unit, SectorId next) = 0;
  virtual void FreeUnit(SectorId unit) = 0;
  // Appends `count` units to the chain, linked. Unit by unit unless a space
  // knows a faster way; when it fails the units gained so far stay linked.
  virtual HRESULT Grow(UnitList& units, size_t count);

 protected:
  ~UnitSpace() = default;
};

// Reads of more than this many bytes are large: a whole chain (a directory,
// a table, a stream) read at once goes to the medium run by run, each run
// read once, rather than filling a read window for each of its runs.
inline constexpr size_t kLargeRead = 4096;

// Runs of consecutive units become one transfer each. The chain must cover
// [offset, offset + count).
HRESULT ReadChain(UnitSpace& space, const UnitList& units, uint64_t offset, void* buffer, size_t count);
HRESULT WriteChain(UnitSpace& space, const UnitList& units, uint64_t offset, const void* buffer,
                   size_t count);
// Writes zeros over [offset, offset + count).
HRESULT ZeroChain(UnitSpace& space, const UnitList& units, uint64_t offset, uint64_t count);

// Grows or shrinks the chain to `unitCount` units. When growing fails the
// units gained so far stay linked to the chain.
HRESULT ResizeChain(UnitSpace& space, UnitList& units, size_t unitCount);

inline size_t UnitsFor(uint64_t bytes, uint32_t unitShift) {
  return static_cast<size_t>((bytes + (1ull << unitShift) - 1) >> unitShift);
}

}  // namespace vantrel::cfb
