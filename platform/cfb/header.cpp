/*
 * Converts the file header between its 512 bytes and the Header struct, field by field at fixed
 * offsets in little-endian order. Parse and Serialize use the same offsets, so a change to one has
 * to be made in the other. Values that the code supports in one form only, such as the mini sector
 * size and the stream cutoff, are checked on reading and written from constants rather than kept
 * in the struct.
 */
#include "platform/cfb/header.h"

namespace vantrel::cfb {

Header Header::ForVersion(uint16_t majorVersion) {
  Header header;
  header.majorVersion = majorVersion;
  header.sectorShift = majorVersion == 4 ? 12 : 9;
  // The array starts out as zeros, and 0 is a valid sector number, so unused entries need the free
  // mark.
  header.difat.fill(kFreeSector);
  return header;
}

HRESULT Header::Parse(const uint8_t (&bytes)[kHeaderSize], Header* out) {
  if (std::memcmp(bytes, kSignature, sizeof kSignature) != 0) return STG_E_INVALIDHEADER;
  // Fields are gathered in a local copy, so *out stays untouched when a check fails.
  Header h;
  h.majorVersion = LoadU16(bytes + 0x1A);
  h.sectorShift = LoadU16(bytes + 0x1E);
  if (LoadU16(bytes + 0x1C) != kByteOrderMark) return STG_E_DOCFILECORRUPT;
  if (!((h.majorVersion == 3 && h.sectorShift == 9) || (h.majorVersion == 4 && h.sectorShift == 12)))
    return STG_E_DOCFILECORRUPT;
  if (LoadU16(bytes + 0x20) != kMiniSectorShift) return STG_E_DOCFILECORRUPT;
  if (LoadU32(bytes + 0x38) != kMiniStreamCutoff) return STG_E_DOCFILECORRUPT;
  h.directorySectorCount = LoadU32(bytes + 0x28);
  h.fatSectorCount = LoadU32(bytes + 0x2C);
  h.firstDirectorySector = LoadU32(bytes + 0x30);
  h.transactionSignature = LoadU32(bytes + 0x34);
  h.firstMiniFatSector = LoadU32(bytes + 0x3C);
  h.miniFatSectorCount = LoadU32(bytes + 0x40);
  h.firstDifatSector = LoadU32(bytes + 0x44);
  h.difatSectorCount = LoadU32(bytes + 0x48);
  // The list fills the header exactly: 0x4C is 76, and 76 + 4 * 109 = 512.
  for (uint32_t i = 0; i < kHeaderDifatCount; ++i) h.difat[i] = LoadU32(bytes + 0x4C + 4 * i);
  *out = h;
  return S_OK;
}

void Header::Serialize(uint8_t (&bytes)[kHeaderSize]) const {
  // Bytes that no field below covers are written as zero.
  std::memset(bytes, 0, kHeaderSize);
  std::memcpy(bytes, kSignature, sizeof kSignature);
  StoreU16(bytes + 0x18, kMinorVersion);
  StoreU16(bytes + 0x1A, majorVersion);
  StoreU16(bytes + 0x1C, kByteOrderMark);
  StoreU16(bytes + 0x1E, sectorShift);
  StoreU16(bytes + 0x20, kMiniSectorShift);
  StoreU32(bytes + 0x28, majorVersion == 4 ? directorySectorCount : 0);
  StoreU32(bytes + 0x2C, fatSectorCount);
  StoreU32(bytes + 0x30, firstDirectorySector);
  StoreU32(bytes + 0x34, transactionSignature);
  StoreU32(bytes + 0x38, kMiniStreamCutoff);
  StoreU32(bytes + 0x3C, firstMiniFatSector);
  StoreU32(bytes + 0x40, miniFatSectorCount);
  StoreU32(bytes + 0x44, firstDifatSector);
  StoreU32(bytes + 0x48, difatSectorCount);
  for (uint32_t i = 0; i < kHeaderDifatCount; ++i) StoreU32(bytes + 0x4C + 4 * i, difat[i]);
}

}  // namespace vantrel::cfb
