// One directory entry: a storage's or stream's 128-byte record, as the file
// stores it and with what is kept of it in memory only. An entry is small
// and holds no heap memory (its name is inline, 32-bit links), so that a
// directory of a million entries costs not much more than its sectors.
#pragma once

#include "platform/cfb/element_name.h"
#include "platform/cfb/format.h"
#include "platform/com/guid.h"

namespace vantrel::cfb {

struct DirEntry {
  // Stored fields.
  EntryName name;
  EntryType type = EntryType::kEmpty;
  Color color = Color::kBlack;
  EntryId left = kNoEntry;
  EntryId right = kNoEntry;
  EntryId child = kNoEntry;
  GUID clsid{};
  uint32_t stateBits = 0;
  SectorId start = 0;
  uint64_t createdTime = 0;
  uint64_t modifiedTime = 0;
  uint64_t size = 0;

  // Kept in memory only.
  EntryId treeParent = kNoEntry;  // parent within the sibling tree
  EntryId container = kNoEntry;   // the storage the element belongs to
  uint32_t generation = 0;        // changes when the entry is destroyed
  uint32_t openCount = 0;         // element objects open on it
};
static_assert(sizeof(DirEntry) <= 144, "an entry stays about the size of its stored record");

// Reads the stored fields of the kEntrySize bytes at `p`. Version 3 files
// keep only the lower 32 bits of a size. False when the stored name is
// impossible (too long or of odd length); the name is then left empty.
bool ParseDirEntry(const uint8_t* p, bool version3, DirEntry* entry);

// Writes the entry's stored fields as kEntrySize bytes at `p`; an empty
// entry is all zeros but for its three links, which are kNoEntry.
void SerializeDirEntry(const DirEntry& entry, uint8_t* p);

}  // namespace vantrel::cfb
