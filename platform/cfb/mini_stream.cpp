/*
 * Allocates 64-byte units inside a chain of regular sectors, with a table of its own that lies in
 * a second chain. Both chains take their sectors from fat_, so allocating or trimming here changes
 * the FAT as well and has to happen before Fat::Flush for those changes to reach the file. Flush
 * writes only the mini FAT; the stream's start and size are read through StreamStart and
 * StreamSize, which AllocateUnit and Trim can change.
 */
#include "platform/cfb/mini_stream.h"

#include <algorithm>

namespace vantrel::cfb {

HRESULT MiniStream::Load(const Header& header, SectorId streamStart, uint64_t streamSize) {
  const uint32_t sectorSize = 1u << sectorShift_;
  tableChain_.clear();
  HRESULT hr = S_OK;
  if (IsRegularSector(header.firstMiniFatSector)) {
    hr = fat_.Follow(header.firstMiniFatSector, &tableChain_);
    if (FAILED(hr)) return hr;
  }
  std::vector<uint8_t> bytes(tableChain_.size() * static_cast<size_t>(sectorSize));
  hr = ReadChain(fat_, tableChain_, 0, bytes.data(), bytes.size());
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < tableChain_.size(); ++i) table_.AppendSector(bytes.data() + i * sectorSize);

  if (streamSize == 0) {
    streamChain_.clear();
  } else {
    hr = fat_.Follow(streamStart, &streamChain_);
    if (FAILED(hr)) return hr;
    // A chain longer than the size needs is accepted; a shorter one would leave mini sectors
    // without a place in the file.
    if (UnitsFor(streamSize, sectorShift_) > streamChain_.size()) return STG_E_DOCFILECORRUPT;
  }
  uint64_t units = streamSize >> kMiniSectorShift;
  unitLimit_ = static_cast<uint32_t>(std::min<uint64_t>(units, table_.Size()));
  usedUnits_ = unitLimit_;
  return S_OK;
}

HRESULT MiniStream::ReadSpace(uint64_t position, void* buffer, size_t count) {
  return ReadChain(fat_, streamChain_, position, buffer, count);
}

HRESULT MiniStream::WriteSpace(uint64_t position, const void* buffer, size_t count) {
  return WriteChain(fat_, streamChain_, position, buffer, count);
}

// The table and tableChain_ grow in step, so that part i of the mini FAT lies in sector
// tableChain_[i], as Flush expects.
HRESULT MiniStream::EnsureCapacity(uint32_t units) {
  while (table_.Size() < units) {
    SectorId sector;
    SectorId preferred = tableChain_.empty() ? kFreeSector : tableChain_.back() + 1;
    HRESULT hr = fat_.AllocateUnit(preferred, &sector);
    if (FAILED(hr)) return hr;
    if (!tableChain_.empty()) fat_.LinkUnit(tableChain_.back(), sector);
    tableChain_.push_back(sector);
    table_.Grow();
  }
  // Nine mini sectors are 576 bytes and need two 512-byte sectors. The maximum below keeps a
  // request for a low unit from shortening the chain.
  size_t sectorsNeeded = UnitsFor(static_cast<uint64_t>(units) << kMiniSectorShift, sectorShift_);
  return ResizeChain(fat_, streamChain_, std::max(sectorsNeeded, streamChain_.size()));
}

HRESULT MiniStream::AllocateUnit(SectorId preferred, SectorId* unit) {
  SectorId found = table_.FindFree(preferred, table_.Size());
  // With no free entry left, the new unit is the first one of the table sector that EnsureCapacity
  // is about to add.
  if (found == kFreeSector) found = table_.Size();
  HRESULT hr = EnsureCapacity(found + 1);
  if (FAILED(hr)) return hr;
  // Set only once the space exists, so a failed allocation leaves the entry free.
  table_.Set(found, kEndOfChain);
  usedUnits_ = std::max(usedUnits_, found + 1);
  unitLimit_ = std::max(unitLimit_, usedUnits_);
  *unit = found;
  return S_OK;
}

// Only free units at the tail are dropped; gaps between used ones stay. If the last 12 of 20 units
// are free, 8 remain, and 512-byte sectors shrink from three to one.
HRESULT MiniStream::Trim() {
  while (usedUnits_ > 0 && table_.Next(usedUnits_ - 1) == kFreeSector) --usedUnits_;
  size_t sectorsNeeded = UnitsFor(StreamSize(), sectorShift_);
  if (sectorsNeeded < streamChain_.size()) return ResizeChain(fat_, streamChain_, sectorsNeeded);
  return S_OK;
}

HRESULT MiniStream::Flush(Header* header) {
  const uint32_t sectorSize = 1u << sectorShift_;
  std::vector<uint8_t> bytes(sectorSize);
  std::vector<uint32_t> changed = table_.TakeChangedSectors();
  for (size_t i = 0; i < changed.size(); ++i) {
    table_.SerializeSector(changed[i], bytes.data());
    uint64_t position = static_cast<uint64_t>(tableChain_[changed[i]]) << sectorShift_;
    HRESULT hr = fat_.WriteSpace(position, bytes.data(), sectorSize);
    if (FAILED(hr)) {
      // The failed sector and those after it are marked again, so that a later Flush writes them.
      for (size_t k = i; k < changed.size(); ++k) table_.MarkSectorChanged(changed[k]);
      return hr;
    }
  }
  header->firstMiniFatSector = tableChain_.empty() ? kEndOfChain : tableChain_[0];
  header->miniFatSectorCount = static_cast<uint32_t>(tableChain_.size());
  return S_OK;
}

}  // namespace vantrel::cfb
