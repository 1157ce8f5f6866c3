// The 512-byte file header: format version, sector sizes, where the FAT,
// directory, mini FAT and DIFAT start, and the first 109 FAT sector numbers.
#pragma once

#include <array>

#include "platform/cfb/format.h"
#include "platform/com/hresult.h"

namespace vantrel::cfb {

struct Header {
  uint16_t majorVersion = 3;
  uint16_t sectorShift = 9;
  uint32_t directorySectorCount = 0;  // version 4 only; 0 in version 3
  uint32_t fatSectorCount = 0;
  SectorId firstDirectorySector = kEndOfChain;
  uint32_t transactionSignature = 0;
  SectorId firstMiniFatSector = kEndOfChain;
  uint32_t miniFatSectorCount = 0;
  SectorId firstDifatSector = kEndOfChain;
  uint32_t difatSectorCount = 0;
  std::array<SectorId, kHeaderDifatCount> difat{};

  uint32_t SectorSize() const { return 1u << sectorShift; }

  // A fresh header of the given version (3: 512-byte sectors, 4: 4096).
  static Header ForVersion(uint16_t majorVersion);

  // STG_E_INVALIDHEADER when the bytes carry no compound-file signature,
  // STG_E_DOCFILECORRUPT when the signature is there but a field is impossible.
  static HRESULT Parse(const uint8_t (&bytes)[kHeaderSize], Header* out);
  void Serialize(uint8_t (&bytes)[kHeaderSize]) const;
};

}  // namespace vantrel::cfb
