// The directory: one 128-byte entry per storage and stream, the siblings
// of each storage kept in a red-black tree ordered by element name. The
// trees are maintained in memory (with parent links the file does not
// store) and the changed directory sectors are written on flush.
#pragma once

#include <string>
#include <vector>

#include "platform/cfb/element_name.h"
#include "platform/cfb/fat.h"
#include "platform/com/guid.h"

namespace vantrel::cfb {

struct DirEntry {
  // Stored fields.
  std::u16string name;
  EntryType type = EntryType::kEmpty;
  Color color = Color::kBlack;
  EntryId left = kNoEntry;
  EntryId right = kNoEntry;
  EntryId child = kNoEntry;
  GUID clsid{};
  uint32_t stateBits = 0;
  uint64_t createdTime = 0;
  uint64_t modifiedTime = 0;
  SectorId start = 0;
  uint64_t size = 0;

  // Kept in memory only.
  std::u16string key;             // ElementKey(name)
  EntryId treeParent = kNoEntry;  // parent within the sibling tree
  EntryId container = kNoEntry;   // the storage the element belongs to
  uint32_t generation = 0;        // changes when the entry is destroyed
  uint32_t openCount = 0;         // element objects open on it
  bool chainLoaded = false;       // `chain` holds the stream's units
  UnitList chain;
};

class Directory {
 public:
  Directory(Fat& fat, uint16_t majorVersion);

  // A directory holding the root entry only.
  HRESULT InitEmpty();
  // Reads and checks the directory: every entry reachable from the root
  // lies inside the directory, is reached once (no cycles, no sharing) and
  // is a storage or a stream. A sibling tree that is out of order or not
  // red-black is rebuilt in memory; siblings with equal names, or any other
  // fault, answer STG_E_DOCFILECORRUPT.
  HRESULT Load(const Header& header);

  size_t Count() const { return entries_.size(); }
  DirEntry& operator[](EntryId id) { return entries_[id]; }
  const DirEntry& operator[](EntryId id) const { return entries_[id]; }
  const UnitList& Chain() const { return chain_; }

  // The child of `storage` whose key equals `key`, or kNoEntry.
  EntryId Find(EntryId storage, std::u16string_view key) const;
  // The first child of `storage` after `afterKey` in directory order (the
  // first child of all when afterKey is null), or kNoEntry.
  EntryId NextChild(EntryId storage, const std::u16string* afterKey) const;
  std::vector<EntryId> Children(EntryId storage) const;

  // An empty entry, reusing a free one before growing the directory.
  HRESULT Allocate(EntryId* id);
  // Links the entry (name and key set) into the sibling tree of `storage`.
  void Insert(EntryId storage, EntryId id);
  void Remove(EntryId storage, EntryId id);
  // Makes the entry empty again; its generation moves on.
  void Release(EntryId id);
  void Changed(EntryId id);

  // Writes the changed directory sectors; fills the header's directory fields.
  HRESULT Flush(Header* header);

  // The sibling tree of `storage` is ordered and red-black.
  bool TreeIsValid(EntryId storage) const;

 private:
  EntryId Root(EntryId storage) const { return entries_[storage].child; }
  Color ColorOf(EntryId id) const { return id == kNoEntry ? Color::kBlack : entries_[id].color; }
  void SetColor(EntryId id, Color color);
  void SetLeft(EntryId id, EntryId left);
  void SetRight(EntryId id, EntryId right);
  void SetRoot(EntryId storage, EntryId root);
  void RotateLeft(EntryId storage, EntryId x);
  void RotateRight(EntryId storage, EntryId x);
  void Transplant(EntryId storage, EntryId from, EntryId to);
  void InsertFixup(EntryId storage, EntryId z);
  void RemoveFixup(EntryId storage, EntryId x, EntryId xParent);
  EntryId Minimum(EntryId id) const;
  // Builds a balanced red-black tree of the siblings, ordered by key.
  HRESULT Rebuild(EntryId storage, std::vector<EntryId> members);
  EntryId BuildBalanced(const std::vector<EntryId>& sorted, size_t begin, size_t end, uint32_t depth, uint32_t redDepth,
                        EntryId parent);
  uint32_t EntriesPerSector() const { return sectorSize_ / kEntrySize; }

  Fat& fat_;
  uint16_t majorVersion_;
  uint32_t sectorSize_;
  std::vector<DirEntry> entries_;
  UnitList chain_;
  std::vector<uint8_t> changedFlags_;
  std::vector<uint32_t> changed_;
  EntryId freeHint_ = 1;  // no free entry lies below it
};

}  // namespace vantrel::cfb
