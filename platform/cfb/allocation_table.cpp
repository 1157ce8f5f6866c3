/*
 * Holds the chain links in one array made of whole table sectors and tracks which of those sectors
 * need writing. Loading appends sectors unflagged, while edits and growth flag the sectors they
 * touch, each queued once. A writer takes the queued indices with TakeChangedSectors and turns
 * each into bytes with SerializeSector. Searches for free units start at freeHint_, which may be
 * too low but must not pass a free entry.
 */
#include "platform/cfb/allocation_table.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vantrel::cfb {

// unit must be below Size(), as nothing checks it here. Freeing a unit pulls the hint down to it;
// otherwise FindFree would skip it.
void AllocationTable::Set(SectorId unit, SectorId next) {
  next_[unit] = next;
  if (next == kFreeSector) freeHint_ = std::min(freeHint_, unit);
  MarkSectorChanged(unit >> sectorShift_);
}

void AllocationTable::LinkRun(SectorId first, uint32_t count) {
  if (count == 0) return;
  const SectorId last = first + count - 1;
  for (SectorId unit = first; unit < last; ++unit) next_[unit] = unit + 1;
  next_[last] = kEndOfChain;
  // A run can span table sectors: with 128 entries in each, units 126 to 129 flag sectors 0 and 1.
  for (uint32_t index = first >> sectorShift_; index <= last >> sectorShift_; ++index) MarkSectorChanged(index);
}

void AllocationTable::Reserve(uint32_t sectors) {
  next_.reserve(static_cast<size_t>(sectors) * perSector_);
  changedFlags_.reserve(sectors);
}

void AllocationTable::AppendSector(const uint8_t* bytes) {
  const size_t at = next_.size();
  next_.resize(at + perSector_);
  // Entries are little-endian in the file, so a host of the same order can copy them whole.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(next_.data() + at, bytes, 4 * size_t{perSector_});
  } else {
    for (uint32_t i = 0; i < perSector_; ++i) next_[at + i] = LoadU32(bytes + 4 * i);
  }
  changedFlags_.push_back(0);
}

void AllocationTable::Grow() {
  // The hint needs no change, because FindFree does not move it past the old size and the new
  // entries start there.
  next_.resize(next_.size() + perSector_, kFreeSector);
  // The flag slot must exist before MarkSectorChanged indexes it.
  changedFlags_.push_back(0);
  MarkSectorChanged(SectorCount() - 1);
}

void AllocationTable::Cover(uint64_t units) {
  if (units <= next_.size()) return;
  const uint32_t first = SectorCount();
  // Rounds up to whole sectors: with 128 entries in each, 129 units need 2.
  const uint32_t sectors = static_cast<uint32_t>((units + perSector_ - 1) >> sectorShift_);
  next_.resize(static_cast<size_t>(sectors) * perSector_, kFreeSector);
  changedFlags_.resize(sectors, 0);
  for (uint32_t index = first; index < sectors; ++index) MarkSectorChanged(index);
}

HRESULT AllocationTable::Follow(SectorId start, uint32_t unitLimit, UnitList* units) const {
  units->clear();
  const uint32_t limit = std::min<uint32_t>(unitLimit, Size());
  SectorId unit = start;
  while (unit != kEndOfChain) {
    if (unit >= limit) return STG_E_DOCFILECORRUPT;
    // A run of units that each name the next is taken at once; runs cannot
    // loop, and a chain that does grows past the limit.
    SectorId last = unit;
    while (last + 1 < limit && next_[last] == last + 1) ++last;
    const size_t count = last - unit + 1;
    // An entry naming itself gives runs of one unit, and this check ends that loop once the list
    // would exceed unitLimit.
    if (units->size() + count > unitLimit) return STG_E_DOCFILECORRUPT;
    SectorId* out = units->append_uninitialized(count);
    for (size_t i = 0; i < count; ++i) out[i] = unit + static_cast<SectorId>(i);
    // With links 5 to 6, 6 to 7 and 7 to 20, the run 5..7 is added as three units and the walk
    // continues at 20.
    unit = next_[last];
  }
  return S_OK;
}

SectorId AllocationTable::FindFree(SectorId preferred, uint32_t limit) {
  limit = std::min(limit, Size());
  if (preferred < limit && next_[preferred] == kFreeSector) return preferred;
  for (uint32_t unit = freeHint_; unit < limit; ++unit) {
    if (next_[unit] == kFreeSector) {
      // The hint stays on the unit found, which remains free until the caller links it; asking
      // again before that returns the same unit.
      freeHint_ = unit;
      return unit;
    }
  }
  // Everything below limit is now known to be taken; max keeps a hint that was already higher.
  freeHint_ = std::max(freeHint_, limit);
  return kFreeSector;
}

std::vector<uint32_t> AllocationTable::TakeChangedSectors() {
  std::vector<uint32_t> taken;
  taken.swap(changed_);
  // Clearing the flags lets a later edit queue the same sector again.
  for (uint32_t index : taken) changedFlags_[index] = 0;
  std::sort(taken.begin(), taken.end());
  return taken;
}

void AllocationTable::MarkSectorChanged(uint32_t index) {
  if (!changedFlags_[index]) {
    changedFlags_[index] = 1;
    changed_.push_back(index);
  }
}

void AllocationTable::SerializeSector(uint32_t index, uint8_t* out) const {
  const SectorId* first = next_.data() + static_cast<size_t>(index) * perSector_;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, first, 4 * size_t{perSector_});
  } else {
    for (uint32_t i = 0; i < perSector_; ++i) StoreU32(out + 4 * i, first[i]);
  }
}

}  // namespace vantrel::cfb
