/*
 * Converts between the fixed-size stored record and DirEntry, using one table of byte offsets for
 * both directions. Parsing judges only the name's length; types and links are passed on as found,
 * and Directory::Load checks them for the entries it reaches. The fields kept in memory only are
 * neither read nor written here.
 */
#include "platform/cfb/directory_entry.h"

#include <algorithm>
#include <cstring>

namespace vantrel::cfb {

namespace {

// Where each stored field lies in an entry.
enum Offset : size_t {
  kName = 0x00,       // up to 32 UTF-16 units, the terminator included
  kNameBytes = 0x40,  // u16: bytes of the name with its terminator
  kType = 0x42,
  kColor = 0x43,
  kLeft = 0x44,
  kRight = 0x48,
  kChild = 0x4C,
  kClsid = 0x50,  // 16 bytes
  kStateBits = 0x60,
  kCreatedTime = 0x64,
  kModifiedTime = 0x6C,
  kStart = 0x74,
  kSize = 0x78,
};
// 0x40 - 0x00 = 64 bytes, or 32 units.
constexpr size_t kMaxNameBytes = kNameBytes - kName;
static_assert(EntryName::kCapacity * 2 == kMaxNameBytes, "an entry keeps every name the field can hold");

void ParseGuid(const uint8_t* p, GUID* guid) {
  guid->Data1 = LoadU32(p);
  guid->Data2 = LoadU16(p + 4);
  guid->Data3 = LoadU16(p + 6);
  std::memcpy(guid->Data4, p + 8, 8);
}

void StoreGuid(uint8_t* p, const GUID& guid) {
  StoreU32(p, guid.Data1);
  StoreU16(p + 4, guid.Data2);
  StoreU16(p + 6, guid.Data3);
  std::memcpy(p + 8, guid.Data4, 8);
}

}  // namespace

bool ParseDirEntry(const uint8_t* p, bool version3, DirEntry* e) {
  uint16_t nameBytes = LoadU16(p + kNameBytes);
  // An odd count cannot be whole UTF-16 units, and one above 64 would read into the fields behind
  // the name.
  bool nameOk = nameBytes <= kMaxNameBytes && nameBytes % 2 == 0;
  e->name.clear();
  if (nameOk) {
    for (uint32_t i = 0; i < nameBytes / 2u; ++i) {
      char16_t unit = LoadU16(p + kName + 2 * i);
      // The count includes the terminator, so 18 bytes give 8 units and a zero that ends the loop.
      // A full field of 32 units ends by its count instead.
      if (unit == 0) break;
      e->name.push_back(unit);
    }
  }
  e->type = static_cast<EntryType>(p[kType]);
  // Any value but 0 reads as black, so a stray color byte still yields one of the two colors.
  e->color = p[kColor] == 0 ? Color::kRed : Color::kBlack;
  e->left = LoadU32(p + kLeft);
  e->right = LoadU32(p + kRight);
  e->child = LoadU32(p + kChild);
  ParseGuid(p + kClsid, &e->clsid);
  e->stateBits = LoadU32(p + kStateBits);
  e->createdTime = LoadU64(p + kCreatedTime);
  e->modifiedTime = LoadU64(p + kModifiedTime);
  e->start = LoadU32(p + kStart);
  e->size = LoadU64(p + kSize);
  // Old writers left garbage in the upper half of a version 3 size.
  if (version3) e->size &= 0xFFFFFFFFull;
  return nameOk;
}

void SerializeDirEntry(const DirEntry& e, uint8_t* p) {
  // Clears the unused tail of the name too, so nothing left in the caller's buffer reaches the
  // file.
  std::memset(p, 0, kEntrySize);
  const bool empty = e.type == EntryType::kEmpty;
  StoreU32(p + kLeft, empty ? kNoEntry : e.left);
  StoreU32(p + kRight, empty ? kNoEntry : e.right);
  StoreU32(p + kChild, empty ? kNoEntry : e.child);
  if (empty) return;
  const size_t units = e.name.size();  // at most kMaxNameBytes / 2
  for (size_t i = 0; i < units; ++i) StoreU16(p + kName + 2 * i, e.name.data()[i]);
  // 8 units store (8 + 1) * 2 = 18. 32 units would give 66, which ParseDirEntry refuses, so the
  // count is held at 64.
  StoreU16(p + kNameBytes, static_cast<uint16_t>(std::min<size_t>((units + 1) * 2, kMaxNameBytes)));
  p[kType] = static_cast<uint8_t>(e.type);
  p[kColor] = static_cast<uint8_t>(e.color);
  StoreGuid(p + kClsid, e.clsid);
  StoreU32(p + kStateBits, e.stateBits);
  StoreU64(p + kCreatedTime, e.createdTime);
  StoreU64(p + kModifiedTime, e.modifiedTime);
  StoreU32(p + kStart, e.start);
  StoreU64(p + kSize, e.size);
}

}  // namespace vantrel::cfb
