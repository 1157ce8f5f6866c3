// Fixed values of the compound-file format: signature, special sector
// numbers, entry types and colours, and little-endian field access.
#pragma once

#include <cstdint>
#include <cstring>

namespace vantrel::cfb {

using SectorId = uint32_t;
using EntryId = uint32_t;

inline constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

inline constexpr SectorId kMaxRegularSector = 0xFFFFFFFA;
inline constexpr SectorId kDifatSector = 0xFFFFFFFC;
inline constexpr SectorId kFatSector = 0xFFFFFFFD;
inline constexpr SectorId kEndOfChain = 0xFFFFFFFE;
inline constexpr SectorId kFreeSector = 0xFFFFFFFF;
inline constexpr EntryId kNoEntry = 0xFFFFFFFF;
inline constexpr EntryId kRootEntry = 0;

inline constexpr uint32_t kHeaderSize = 512;
inline constexpr uint32_t kHeaderDifatCount = 109;
inline constexpr uint32_t kEntrySize = 128;
inline constexpr uint32_t kMiniSectorShift = 6;
inline constexpr uint32_t kMiniSectorSize = 1u << kMiniSectorShift;
inline constexpr uint32_t kMiniStreamCutoff = 4096;
inline constexpr uint32_t kMaxNameUnits = 31;
inline constexpr uint16_t kMinorVersion = 0x003E;
inline constexpr uint16_t kByteOrderMark = 0xFFFE;

// Version 3 files stay below 2 GiB: their streams and their total size.
inline constexpr uint64_t kVersion3SizeLimit = 0x80000000ull;
// Version 4 files beyond this offset keep the sector covering it out of use.
inline constexpr uint64_t kRangeLockOffset = 0x7FFFFF00ull;

enum class EntryType : uint8_t { kEmpty = 0, kStorage = 1, kStream = 2, kRoot = 5 };
enum class Color : uint8_t { kRed = 0, kBlack = 1 };

inline bool IsRegularSector(SectorId id) { return id <= kMaxRegularSector; }

inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t LoadU64(const uint8_t* p) { return LoadU32(p) | static_cast<uint64_t>(LoadU32(p + 4)) << 32; }
inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreU64(uint8_t* p, uint64_t v) {
  StoreU32(p, static_cast<uint32_t>(v));
  StoreU32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace vantrel::cfb
