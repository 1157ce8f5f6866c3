// The sector allocator: the FAT with the DIFAT that lists its sectors. It
// hands out free sectors first and grows the file (with new FAT and DIFAT
// sectors as needed) when none is left.
#pragma once

#include <vector>

#include "platform/cfb/allocation_table.h"
#include "platform/cfb/chain.h"
#include "platform/cfb/header.h"
#include "platform/cfb/sector_file.h"

namespace vantrel::cfb {

class Fat final : public UnitSpace {
 public:
  Fat(const SectorFile& file, uint16_t majorVersion);

  // Reads the DIFAT and the FAT that the header names; every sector number
  // must lie inside a file of `fileSize` bytes.
  HRESULT Load(const Header& header, uint64_t fileSize);

  // Sectors the file holds (the file is header + SectorCount() sectors).
  uint32_t SectorCount() const { return sectorCount_; }
  SectorId Next(SectorId sector) const { return table_.Next(sector); }
  HRESULT Follow(SectorId start, std::vector<SectorId>* sectors) const {
    return table_.Follow(start, sectorCount_, sectors);
  }
  const std::vector<SectorId>& FatSectors() const { return fatSectors_; }
  const std::vector<SectorId>& DifatSectors() const { return difatSectors_; }

  // Marks the FAT's and DIFAT's own sectors as such in the FAT, whatever a
  // loaded file said about them, so they are never handed out.
  void MarkOwnSectors();

  // Writes the changed FAT and DIFAT sectors; fills the header's FAT fields.
  HRESULT Flush(Header* header);

  uint32_t UnitShift() const override { return file_.SectorShift(); }
  HRESULT ReadSpace(uint64_t position, void* buffer, size_t count) override;
  HRESULT WriteSpace(uint64_t position, const void* buffer, size_t count) override;
  HRESULT AllocateUnit(SectorId preferred, SectorId* unit) override;
  void LinkUnit(SectorId unit, SectorId next) override { table_.Set(unit, next); }
  void FreeUnit(SectorId unit) override { table_.Set(unit, kFreeSector); }
  // Runs of new sectors at the end of the file are taken whole.
  HRESULT Grow(std::vector<SectorId>& units, size_t count) override;

 private:
  // A new sector at the end of the file.
  HRESULT Extend(SectorId* sector);
  uint32_t DifatEntriesPerSector() const { return table_.EntriesPerSector() - 1; }
  void MarkDifatChanged(uint32_t index);

  const SectorFile& file_;
  uint16_t majorVersion_;
  uint32_t sectorLimit_;
  AllocationTable table_;
  std::vector<SectorId> fatSectors_;
  std::vector<SectorId> difatSectors_;
  std::vector<uint8_t> difatChanged_;
  bool difatSectorPending_ = false;
  uint32_t sectorCount_ = 0;
};

}  // namespace vantrel::cfb
