// The siblings of a storage: a red-black tree in directory order of their
// names (CompareElementNames), its
// root in the storage's `child` link, kept in the directory's entries (with
// the parent links the file does not store). Every entry whose stored links
// or colour the tree changes is reported, for the directory to write again.
#pragma once

#include <vector>

#include "platform/cfb/directory_entry.h"
#include "platform/com/hresult.h"

namespace vantrel::cfb {

// Told of each entry whose stored fields changed.
class EntryChanges {
 public:
  virtual void Changed(EntryId id) = 0;

 protected:
  ~EntryChanges() = default;
};

// A view of the entries as sibling trees; cheap to make, holds nothing.
class SiblingTree {
 public:
  SiblingTree(std::vector<DirEntry>& entries, EntryChanges& changes) : entries_(entries), changes_(changes) {}

  // The child of `storage` named `name` (in any case), or kNoEntry.
  EntryId Find(EntryId storage, std::u16string_view name) const;
  // The first child of `storage` after `afterName` in directory order (the
  // first of all when afterName is null), or kNoEntry.
  EntryId NextChild(EntryId storage, const EntryName* afterName) const;
  // The child after `id` (a child in a tree) in directory order, or
  // kNoEntry: NextChild of its name, found through the tree's links.
  EntryId Successor(EntryId id) const;
  // The children of `storage` in directory order.
  std::vector<EntryId> Children(EntryId storage) const;

  // Links the entry (name set) into the tree of `storage`.
  void Insert(EntryId storage, EntryId id);
  void Remove(EntryId storage, EntryId id);

  // The tree of `storage` is ordered and red-black.
  bool IsValid(EntryId storage) const;
  // Makes `members` (the entries reached from `storage`) a balanced
  // red-black tree in directory order; STG_E_DOCFILECORRUPT when two names
  // are equal.
  HRESULT Rebuild(EntryId storage, std::vector<EntryId> members);
  // Colours the root of the tree black, as a loaded tree may not have it.
  void BlackenRoot(EntryId storage) { SetColor(Root(storage), Color::kBlack); }

 private:
  EntryId Root(EntryId storage) const { return entries_[storage].child; }
  Color ColorOf(EntryId id) const { return id == kNoEntry ? Color::kBlack : entries_[id].color; }
  void SetColor(EntryId id, Color color);
  void SetLeft(EntryId id, EntryId left);
  void SetRight(EntryId id, EntryId right);
  void SetRoot(EntryId storage, EntryId root);
  // The two sides of a node; every fixup case exists once for each, mirrored.
  enum class Side { kLeft, kRight };
  static Side Opposite(Side side) { return side == Side::kLeft ? Side::kRight : Side::kLeft; }
  EntryId ChildOf(EntryId id, Side side) const { return side == Side::kLeft ? entries_[id].left : entries_[id].right; }
  // The side of `parent` that `child` hangs on (kNoEntry: the empty side, left first).
  Side SideOf(EntryId parent, EntryId child) const {
    return entries_[parent].left == child ? Side::kLeft : Side::kRight;
  }
  void SetChild(EntryId id, Side side, EntryId child);
  // Turns x down toward `toward`: its child on the other side takes its place.
  void Rotate(EntryId storage, EntryId x, Side toward);
  void Transplant(EntryId storage, EntryId from, EntryId to);
  void InsertFixup(EntryId storage, EntryId z);
  void RemoveFixup(EntryId storage, EntryId x, EntryId xParent);
  EntryId Minimum(EntryId id) const;
  // Calls visit(id) for each child of `storage` in directory order until it
  // answers false; answers whether the walk went to the end.
  template <class Visit>
  bool InOrder(EntryId storage, Visit&& visit) const;
  bool IsOrdered(EntryId storage) const;
  bool IsRedBlack(EntryId storage) const;
  EntryId BuildBalanced(const std::vector<EntryId>& sorted, size_t begin, size_t end, uint32_t depth, uint32_t redDepth,
                        EntryId parent);

  std::vector<DirEntry>& entries_;
  EntryChanges& changes_;
};

}  // namespace vantrel::cfb
