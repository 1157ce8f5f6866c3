// The directory: one entry per storage and stream in the directory's chain
// of sectors, the siblings of each storage in a red-black tree ordered by
// element name (sibling_tree.h). The changed directory sectors are written
// on flush.
#pragma once

#include <vector>

#include "platform/cfb/directory_entry.h"
#include "platform/cfb/element_name.h"
#include "platform/cfb/fat.h"
#include "platform/cfb/sibling_tree.h"

namespace vantrel::cfb {

class Directory final : private EntryChanges {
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

  // The child of `storage` named `name` (in any case), or kNoEntry.
  EntryId Find(EntryId storage, std::u16string_view name) const { return Tree().Find(storage, name); }
  // The first child of `storage` after `afterName` in directory order (the
  // first child of all when afterName is null), or kNoEntry.
  EntryId NextChild(EntryId storage, const EntryName* afterName) const {
    return Tree().NextChild(storage, afterName);
  }
  // The sibling after `id` (an element) in directory order, or kNoEntry.
  EntryId NextSibling(EntryId id) const { return Tree().Successor(id); }
  std::vector<EntryId> Children(EntryId storage) const { return Tree().Children(storage); }

  // An empty entry, reusing a free one before growing the directory.
  HRESULT Allocate(EntryId* id);
  // Links the entry (name set) into the sibling tree of `storage`.
  void Insert(EntryId storage, EntryId id) { Tree().Insert(storage, id); }
  void Remove(EntryId storage, EntryId id) { Tree().Remove(storage, id); }
  // Makes the entry empty again; its generation moves on.
  void Release(EntryId id);
  void Changed(EntryId id) override;

  // Writes the changed directory sectors; fills the header's directory fields.
  HRESULT Flush(Header* header);

  // The sibling tree of `storage` is ordered and red-black.
  bool TreeIsValid(EntryId storage) const { return Tree().IsValid(storage); }

 private:
  SiblingTree Tree() { return SiblingTree(entries_, *this); }
  // The tree's lookups change nothing.
  SiblingTree Tree() const { return const_cast<Directory*>(this)->Tree(); }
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
