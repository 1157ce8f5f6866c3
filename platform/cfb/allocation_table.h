// One allocation table: the FAT for sectors or the mini FAT for mini
// sectors. Entry n names the unit that follows unit n in its chain, or one of
// the special values. Changed table sectors are remembered for writing.
#pragma once

#include <bit>
#include <vector>

#include "platform/cfb/format.h"
#include "platform/cfb/unit_list.h"
#include "platform/com/hresult.h"

namespace vantrel::cfb {

class AllocationTable {
 public:
  // entriesPerSector is a power of two (sector size / 4).
  explicit AllocationTable(uint32_t entriesPerSector)
      : perSector_(entriesPerSector), sectorShift_(static_cast<uint32_t>(std::countr_zero(entriesPerSector))) {}

  uint32_t EntriesPerSector() const { return perSector_; }
  uint32_t Size() const { return static_cast<uint32_t>(next_.size()); }
  uint32_t SectorCount() const { return Size() / perSector_; }

  SectorId Next(SectorId unit) const { return unit < next_.size() ? next_[unit] : kFreeSector; }
  void Set(SectorId unit, SectorId next);
  // Units [first, first + count), all below Size(), become one chain ending
  // with kEndOfChain.
  void LinkRun(SectorId first, uint32_t count);

  // Makes room for `sectors` table sectors, so that loading a large table
  // does not copy it over and over as it grows.
  void Reserve(uint32_t sectors);
  // Adds one table sector read from the file (not marked changed).
  void AppendSector(const uint8_t* bytes);
  // Adds `sectors` table sectors (not marked changed) whose bytes
  // read(bytes, byteCount) reads from the file; when it fails the table
  // stays as it was.
  template <class Read>
  HRESULT AppendSectors(uint32_t sectors, Read&& read) {
    const size_t at = next_.size();
    const size_t count = static_cast<size_t>(sectors) * perSector_;
    SectorId* first = next_.append_uninitialized(count);
    HRESULT hr = read(static_cast<void*>(first), count * 4);
    if (FAILED(hr)) {
      next_.resize(at);
      return hr;
    }
    if constexpr (std::endian::native != std::endian::little) {
      for (size_t i = 0; i < count; ++i) first[i] = LoadU32(reinterpret_cast<const uint8_t*>(first + i));
    }
    changedFlags_.resize(changedFlags_.size() + sectors, 0);
    return S_OK;
  }
  // Adds one table sector of free entries (marked changed).
  void Grow();
  // Adds table sectors of free entries (marked changed) until the table
  // covers `units` units.
  void Cover(uint64_t units);

  // The units of the chain that starts at `start`. Every unit must lie below
  // `unitLimit` and the chain must end with kEndOfChain; a chain longer than
  // `unitLimit` units loops. Violations answer STG_E_DOCFILECORRUPT.
  HRESULT Follow(SectorId start, uint32_t unitLimit, UnitList* units) const;

  // `preferred` when it is free and below `limit`, else the lowest free unit
  // below `limit`, else kFreeSector.
  SectorId FindFree(SectorId preferred, uint32_t limit);

  // Indices of the table sectors changed since the last TakeChangedSectors.
  std::vector<uint32_t> TakeChangedSectors();
  void MarkSectorChanged(uint32_t index);
  void SerializeSector(uint32_t index, uint8_t* out) const;

 private:
  uint32_t perSector_;
  uint32_t sectorShift_;  // log2(perSector_)
  UnitList next_;
  std::vector<uint8_t> changedFlags_;
  std::vector<uint32_t> changed_;
  uint32_t freeHint_ = 0;  // no free entry lies below it
};

}  // namespace vantrel::cfb
