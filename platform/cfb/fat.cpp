/*
 * Loads, extends and writes back the table that chains the file's sectors. Load collects the FAT
 * sector numbers from the header and the DIFAT chain and reads the FAT into table_; AllocateUnit
 * and Grow then hand out sectors by changing that table in memory only. Before the file is
 * extended, Fits counts the table sectors this will cost, so that PlaceTables finds room for them
 * later. Flush belongs after the last change to a chain: it places the missing table sectors,
 * writes the changed ones and fills the header, which the caller still has to write.
 */
#include "platform/cfb/fat.h"

#include <algorithm>

namespace vantrel::cfb {

namespace {
constexpr uint32_t kLargestRead = 256;  // FAT sectors per write
}

// The limits count sectors after the header, which takes up one sector itself. In version 3,
// 0x80000000 >> 9 is 4194304, so 4194303 sectors may follow the header.
Fat::Fat(const SectorFile& file, uint16_t majorVersion)
    : file_(file), majorVersion_(majorVersion), table_(file.SectorSize() / 4) {
  // Version 3 files stay below 2 GiB; version 4 files are bounded by the
  // largest regular sector number.
  sectorLimit_ =
      majorVersion == 3 ? static_cast<uint32_t>(kVersion3SizeLimit >> file.SectorShift()) - 1 : kMaxRegularSector + 1;
}

HRESULT Fat::Load(const Header& header, uint64_t fileSize) {
  const uint32_t sectorSize = file_.SectorSize();
  // The first sector is the header, and a partial last sector counts as a whole one: 1300 bytes
  // with 512-byte sectors give (1300 - 512 + 511) / 512 = 2.
  uint64_t fileSectors = fileSize > sectorSize ? (fileSize - sectorSize + sectorSize - 1) / sectorSize : 0;
  // Capped so that the cast to 32 bits loses nothing and no special sector number passes the range
  // checks below.
  fileSectors = std::min<uint64_t>(fileSectors, kMaxRegularSector + 1ull);
  const uint32_t available = static_cast<uint32_t>(fileSectors);
  const uint32_t fatCount = header.fatSectorCount;
  if (fatCount > available) return STG_E_DOCFILECORRUPT;

  fatSectors_.clear();
  difatSectors_.clear();
  for (uint32_t i = 0; i < std::min(fatCount, kHeaderDifatCount); ++i) {
    if (header.difat[i] >= available) return STG_E_DOCFILECORRUPT;
    fatSectors_.push_back(header.difat[i]);
  }
  std::vector<uint8_t> sector(sectorSize);
  SectorId next = header.firstDifatSector;
  // The header's FAT count ends this loop, not an end mark in the chain. Each pass adds at least
  // one FAT sector, so a DIFAT chain that loops back on itself ends too.
  while (fatSectors_.size() < fatCount) {
    if (next >= available || difatSectors_.size() >= available) return STG_E_DOCFILECORRUPT;
    HRESULT hr = file_.Read(file_.SectorOffset(next), sector.data(), sectorSize);
    if (FAILED(hr)) return hr;
    difatSectors_.push_back(next);
    for (uint32_t j = 0; j < DifatEntriesPerSector() && fatSectors_.size() < fatCount; ++j) {
      SectorId fatSector = LoadU32(sector.data() + 4 * j);
      if (fatSector >= available) return STG_E_DOCFILECORRUPT;
      fatSectors_.push_back(fatSector);
    }
    // The last four bytes of a DIFAT sector name the next one, which is why it lists one FAT
    // sector fewer than it has room for.
    next = LoadU32(sector.data() + sectorSize - 4);
  }
  difatChanged_.assign(difatSectors_.size(), 0);

  table_.Reserve(static_cast<uint32_t>(fatSectors_.size()));
  // Runs of FAT sectors side by side in the file are read straight into the table.
  for (size_t i = 0; i < fatSectors_.size();) {
    size_t j = i;
    while (j + 1 < fatSectors_.size() && fatSectors_[j + 1] == fatSectors_[j] + 1) ++j;
    const uint64_t offset = file_.SectorOffset(fatSectors_[i]);
    HRESULT hr = table_.AppendSectors(static_cast<uint32_t>(j - i + 1), [&](void* bytes, size_t count) {
      return file_.ReadDirect(offset, bytes, count);
    });
    if (FAILED(hr)) return hr;
    i = j + 1;
  }
  // Sectors that the file holds but the FAT does not cover are left out, and so are FAT entries
  // past the end of the file.
  sectorCount_ = std::min(available, table_.Size());
  return S_OK;
}

void Fat::MarkOwnSectors() {
  // A listed sector may lie inside the file and yet beyond what the loaded FAT covers; such a
  // sector has no entry to set. Entries that are already right are left alone.
  for (SectorId sector : fatSectors_)
    if (table_.Next(sector) != kFatSector && sector < table_.Size()) table_.Set(sector, kFatSector);
  for (SectorId sector : difatSectors_)
    if (table_.Next(sector) != kDifatSector && sector < table_.Size()) table_.Set(sector, kDifatSector);
}

// Positions in this space count from sector 0, which follows the header sector. With 512-byte
// sectors, sector 3 starts at position 1536 and at file offset 2048.
HRESULT Fat::ReadSpace(uint64_t position, void* buffer, size_t count) {
  return file_.Read(position + file_.SectorSize(), buffer, count);
}

HRESULT Fat::ReadRun(uint64_t position, void* buffer, size_t count) {
  return file_.ReadDirect(position + file_.SectorSize(), buffer, count);
}

HRESULT Fat::WriteSpace(uint64_t position, const void* buffer, size_t count) {
  return file_.Write(position + file_.SectorSize(), buffer, count);
}

HRESULT Fat::AllocateUnit(SectorId preferred, SectorId* unit) {
  SectorId found = table_.FindFree(preferred, sectorCount_);
  if (found == kFreeSector) return Extend(unit);
  // Marked as the end of a chain at once, so that the next search does not find it free. Joining
  // it to a chain is left to the caller, through LinkUnit.
  table_.Set(found, kEndOfChain);
  *unit = found;
  return S_OK;
}

// Sectors are linked and appended as they are taken, so after a failure `units` still holds those
// obtained before it.
HRESULT Fat::Grow(UnitList& units, size_t count) {
  // Geometric, so that a stream written in many pieces does not copy its
  // whole chain on every piece.
  if (units.capacity() < units.size() + count) units.reserve(std::max(units.size() + count, 2 * units.capacity()));
  const uint32_t rangeLockSector = RangeLockSector();
  while (count > 0) {
    const SectorId preferred = units.empty() ? kFreeSector : units.back() + 1;
    // With no free sector left inside the file, the chain takes its new
    // sectors at the end of the file all at once.
    uint64_t run = 0;
    if (table_.FindFree(preferred, sectorCount_) == kFreeSector) {
      run = count;
      if (majorVersion_ == 4 && sectorCount_ < rangeLockSector)
        run = std::min<uint64_t>(run, rangeLockSector - sectorCount_);
      // Near the format's limit the sectors are taken one by one, which
      // stops at the last one that fits.
      if (!Fits(sectorCount_ + run)) run = 0;
    }
    if (run == 0) {
      SectorId unit;
      HRESULT hr = AllocateUnit(preferred, &unit);
      if (FAILED(hr)) return hr;
      if (!units.empty()) LinkUnit(units.back(), unit);
      units.push_back(unit);
      --count;
      continue;
    }
    const SectorId first = sectorCount_;
    sectorCount_ += static_cast<uint32_t>(run);
    table_.Cover(sectorCount_);
    table_.LinkRun(first, static_cast<uint32_t>(run));
    if (!units.empty()) LinkUnit(units.back(), first);
    SectorId* out = units.append_uninitialized(static_cast<size_t>(run));
    for (size_t i = 0; i < run; ++i) out[i] = first + static_cast<SectorId>(i);
    count -= static_cast<size_t>(run);
  }
  return S_OK;
}

// PlaceTables may name a DIFAT sector that it has yet to add. Such an index can be passed over,
// because new DIFAT sectors are added already marked as changed.
void Fat::MarkDifatChanged(uint32_t index) {
  if (index < difatChanged_.size()) difatChanged_[index] = 1;
}

// With 4096-byte sectors, 0x7FFFFF00 >> 12 is 0x7FFFF; one less for the header gives sector
// 0x7FFFE.
uint32_t Fat::RangeLockSector() const {
  return static_cast<uint32_t>(kRangeLockOffset >> file_.SectorShift()) - 1;
}

void Fat::TablesNeeded(uint64_t sectors, uint64_t* fat, uint64_t* difat) const {
  const uint64_t perFat = table_.EntriesPerSector();
  const uint64_t perDifat = DifatEntriesPerSector();
  const uint64_t placedFat = fatSectors_.size();
  const uint64_t placedDifat = difatSectors_.size();
  const uint64_t rangeLockSector = RangeLockSector();
  *fat = 0;
  *difat = 0;
  // Each new table sector may need more FAT to cover it; this settles
  // after two or three rounds.
  for (;;) {
    // With 128 entries per FAT sector and nothing placed yet, 1020 sectors first ask for 8 FAT
    // sectors. The total of 1028 then needs 9, and 1029 still needs 9, which ends the loop.
    uint64_t total = sectors + *fat + *difat;
    if (majorVersion_ == 4 && sectors <= rangeLockSector && rangeLockSector < total) ++total;
    // The count never falls below what is already placed, so the differences taken below cannot
    // wrap around.
    const uint64_t fatCount = std::max<uint64_t>({placedFat, table_.SectorCount(), (total + perFat - 1) / perFat});
    // The header lists the first 109 FAT sectors and each DIFAT sector 127 more when sectors are
    // 512 bytes: 110 to 236 FAT sectors need one DIFAT sector, 237 need two.
    const uint64_t listed = fatCount > kHeaderDifatCount ? (fatCount - kHeaderDifatCount + perDifat - 1) / perDifat : 0;
    const uint64_t difatCount = std::max(placedDifat, listed);
    if (fatCount - placedFat == *fat && difatCount - placedDifat == *difat) return;
    *fat = fatCount - placedFat;
    *difat = difatCount - placedDifat;
  }
}

bool Fat::Fits(uint64_t sectors) const {
  uint64_t fat = 0, difat = 0;
  TablesNeeded(sectors, &fat, &difat);
  uint64_t total = sectors + fat + difat;
  if (majorVersion_ == 4 && sectors <= RangeLockSector() && RangeLockSector() < total) ++total;
  return total <= sectorLimit_;
}

SectorId Fat::TakeEnd() {
  // The range-lock sector gets a FAT entry that is not free, so no later search hands it out, and
  // the caller receives the sector after it.
  if (majorVersion_ == 4 && sectorCount_ == RangeLockSector()) {
    table_.Cover(++sectorCount_);
    table_.Set(sectorCount_ - 1, kEndOfChain);  // stays out of use
  }
  const SectorId id = sectorCount_++;
  table_.Cover(sectorCount_);
  return id;
}

HRESULT Fat::Extend(SectorId* sector) {
  // Checked before anything is taken, so a full file leaves the table and sectorCount_ as they
  // were.
  if (!Fits(static_cast<uint64_t>(sectorCount_) + 1)) return STG_E_MEDIUMFULL;
  const SectorId id = TakeEnd();
  table_.Set(id, kEndOfChain);
  *sector = id;
  return S_OK;
}

HRESULT Fat::PlaceTables() {
  for (;;) {
    uint64_t fat = 0, difat = 0;
    TablesNeeded(sectorCount_, &fat, &difat);
    // TablesNeeded already counts the new table sectors themselves, and the loop ends only when a
    // fresh count finds nothing missing.
    if (fat == 0 && difat == 0) return S_OK;
    if (!Fits(sectorCount_)) return STG_E_MEDIUMFULL;
    // The FAT sectors side by side, so that they are written in long runs.
    for (uint64_t i = 0; i < fat; ++i) {
      const SectorId id = TakeEnd();
      table_.Set(id, kFatSector);
      fatSectors_.push_back(id);
      if (fatSectors_.size() > kHeaderDifatCount)
        MarkDifatChanged(static_cast<uint32_t>((fatSectors_.size() - 1 - kHeaderDifatCount) / DifatEntriesPerSector()));
    }
    for (uint64_t i = 0; i < difat; ++i) {
      const SectorId id = TakeEnd();
      table_.Set(id, kDifatSector);
      difatSectors_.push_back(id);
      difatChanged_.push_back(1);
      // The DIFAT sector before this one ends with a link that must now name the new sector, so it
      // has to be written again.
      if (difatSectors_.size() > 1) MarkDifatChanged(static_cast<uint32_t>(difatSectors_.size() - 2));
    }
  }
}

HRESULT Fat::Flush(Header* header) {
  // Placing comes first because it changes FAT entries and both sector lists, which the steps
  // below write out.
  HRESULT placed = PlaceTables();
  if (FAILED(placed)) return placed;
  const uint32_t sectorSize = file_.SectorSize();
  std::vector<uint8_t> bytes(sectorSize);
  std::vector<uint32_t> changed = table_.TakeChangedSectors();
  std::vector<uint8_t> run;
  for (size_t i = 0; i < changed.size();) {
    // Changed FAT sectors that lie side by side in the file go out in one write.
    size_t j = i + 1;
    while (j < changed.size() && j - i < kLargestRead && changed[j] == changed[j - 1] + 1 &&
           fatSectors_[changed[j]] == fatSectors_[changed[j - 1]] + 1)
      ++j;
    run.resize((j - i) * sectorSize);
    for (size_t k = i; k < j; ++k) table_.SerializeSector(changed[k], run.data() + (k - i) * sectorSize);
    HRESULT hr = file_.Write(file_.SectorOffset(fatSectors_[changed[i]]), run.data(), run.size());
    if (FAILED(hr)) {
      // The changed list has been taken from the table, so the failed run and those after it are
      // marked again for the next Flush to write.
      for (size_t k = i; k < changed.size(); ++k) table_.MarkSectorChanged(changed[k]);
      return hr;
    }
    i = j;
  }
  const uint32_t perDifat = DifatEntriesPerSector();
  for (uint32_t k = 0; k < difatSectors_.size(); ++k) {
    if (!difatChanged_[k]) continue;
    for (uint32_t j = 0; j < perDifat; ++j) {
      // Slots run on from the header's 109. With 127 per sector, the second DIFAT sector starts at
      // slot 109 + 127 = 236.
      size_t slot = kHeaderDifatCount + static_cast<size_t>(k) * perDifat + j;
      StoreU32(bytes.data() + 4 * j, slot < fatSectors_.size() ? fatSectors_[slot] : kFreeSector);
    }
    StoreU32(bytes.data() + sectorSize - 4, k + 1 < difatSectors_.size() ? difatSectors_[k + 1] : kEndOfChain);
    HRESULT hr = file_.Write(file_.SectorOffset(difatSectors_[k]), bytes.data(), sectorSize);
    if (FAILED(hr)) return hr;
    difatChanged_[k] = 0;
  }
  // The header is filled only after the writes have succeeded, so a failed Flush leaves its FAT
  // fields unchanged.
  header->fatSectorCount = static_cast<uint32_t>(fatSectors_.size());
  for (uint32_t i = 0; i < kHeaderDifatCount; ++i)
    header->difat[i] = i < fatSectors_.size() ? fatSectors_[i] : kFreeSector;
  header->firstDifatSector = difatSectors_.empty() ? kEndOfChain : difatSectors_[0];
  header->difatSectorCount = static_cast<uint32_t>(difatSectors_.size());
  return S_OK;
}

}  // namespace vantrel::cfb
