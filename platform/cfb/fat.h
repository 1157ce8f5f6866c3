// The sector allocator: the FAT with the DIFAT that lists its sectors. It
// hands out free sectors first and grows the file when none is left. The
// FAT grows in memory with the file; the sectors that hold its new part
// (and the DIFAT sectors that list them) are placed at the end of the file
// when it is flushed, so that the data written in between stays one
// contiguous run.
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
  HRESULT Follow(SectorId start, UnitList* sectors) const {
    return table_.Follow(start, sectorCount_, sectors);
  }
  const UnitList& FatSectors() const { return fatSectors_; }
  const UnitList& DifatSectors() const { return difatSectors_; }

  // Marks the FAT's and DIFAT's own sectors as such in the FAT, whatever a
  // loaded file said about them, so they are never handed out.
  void MarkOwnSectors();

  // Places the FAT and DIFAT sectors the file lacks at its end, writes the
  // changed ones and fills the header's FAT fields.
  HRESULT Flush(Header* header);

  uint32_t UnitShift() const override { return file_.SectorShift(); }
  HRESULT ReadSpace(uint64_t position, void* buffer, size_t count) override;
  HRESULT ReadRun(uint64_t position, void* buffer, size_t count) override;
  HRESULT WriteSpace(uint64_t position, const void* buffer, size_t count) override;
  HRESULT AllocateUnit(SectorId preferred, SectorId* unit) override;
  void LinkUnit(SectorId unit, SectorId next) override { table_.Set(unit, next); }
  void FreeUnit(SectorId unit) override { table_.Set(unit, kFreeSector); }
  // Runs of new sectors at the end of the file are taken whole.
  HRESULT Grow(UnitList& units, size_t count) override;

 private:
  // A new sector at the end of the file.
  HRESULT Extend(SectorId* sector);
  // The FAT and DIFAT sectors to add to a file of `sectors` sectors so that
  // its FAT covers all of them, its own new sectors included, and every FAT
  // sector is listed.
  void TablesNeeded(uint64_t sectors, uint64_t* fat, uint64_t* difat) const;
  // A file of `sectors` sectors, with the FAT and DIFAT sectors it needs,
  // stays within the format's limit.
  bool Fits(uint64_t sectors) const;
  // Takes the next sector at the end of the file (never the range-lock
  // sector) and makes the FAT cover it.
  SectorId TakeEnd();
  HRESULT PlaceTables();
  uint32_t RangeLockSector() const;
  uint32_t DifatEntriesPerSector() const { return table_.EntriesPerSector() - 1; }
  void MarkDifatChanged(uint32_t index);

  const SectorFile& file_;
  uint16_t majorVersion_;
  uint32_t sectorLimit_;
  AllocationTable table_;
  UnitList fatSectors_;
  UnitList difatSectors_;
  std::vector<uint8_t> difatChanged_;
  uint32_t sectorCount_ = 0;
};

}  // namespace vantrel::cfb
