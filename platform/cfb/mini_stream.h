// The mini stream: streams below 4096 bytes live in 64-byte mini sectors,
// which are allocated through the mini FAT and stored one after the other
// in a chain of regular sectors (the root entry's stream).
#pragma once

#include <vector>

#include "platform/cfb/allocation_table.h"
#include "platform/cfb/chain.h"
#include "platform/cfb/fat.h"
#include "platform/cfb/header.h"

namespace vantrel::cfb {

class MiniStream final : public UnitSpace {
 public:
  MiniStream(Fat& fat, uint32_t sectorShift) : fat_(fat), sectorShift_(sectorShift), table_((1u << sectorShift) / 4) {}

  // Reads the mini FAT the header names and follows the mini stream from the
  // root entry's start sector; the root entry's size bounds the mini sectors.
  HRESULT Load(const Header& header, SectorId streamStart, uint64_t streamSize);

  HRESULT Follow(SectorId start, UnitList* units) const { return table_.Follow(start, unitLimit_, units); }

  // Where the root entry points: the mini stream's first sector and size.
  SectorId StreamStart() const { return streamChain_.empty() ? kEndOfChain : streamChain_[0]; }
  uint64_t StreamSize() const { return static_cast<uint64_t>(usedUnits_) << kMiniSectorShift; }
  const UnitList& StreamChain() const { return streamChain_; }
  const UnitList& TableChain() const { return tableChain_; }

  // Gives back the regular sectors past the last mini sector in use.
  HRESULT Trim();
  // Writes the changed mini FAT sectors; fills the header's mini FAT fields.
  HRESULT Flush(Header* header);

  uint32_t UnitShift() const override { return kMiniSectorShift; }
  HRESULT ReadSpace(uint64_t position, void* buffer, size_t count) override;
  HRESULT WriteSpace(uint64_t position, const void* buffer, size_t count) override;
  HRESULT AllocateUnit(SectorId preferred, SectorId* unit) override;
  void LinkUnit(SectorId unit, SectorId next) override { table_.Set(unit, next); }
  void FreeUnit(SectorId unit) override { table_.Set(unit, kFreeSector); }

 private:
  HRESULT EnsureCapacity(uint32_t units);

  Fat& fat_;
  uint32_t sectorShift_;
  AllocationTable table_;
  UnitList tableChain_;
  UnitList streamChain_;
  uint32_t unitLimit_ = 0;  // mini sectors that chains may name
  uint32_t usedUnits_ = 0;  // the mini stream's size in mini sectors
};

}  // namespace vantrel::cfb
