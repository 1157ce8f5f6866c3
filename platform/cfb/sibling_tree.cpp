/*
 * Keeps the children of a storage as a red-black tree whose links are indices into the directory's
 * entry vector. Insert and Remove first relink by plain search-tree rules; a fixup then recolours
 * and rotates until the black heights agree again. Changes to stored links and colours are
 * reported through `changes_`, while a change of a parent link alone is not. Lookups go down from
 * the root by name, but Successor climbs parent links, so these must be right after each change.
 */
#include "platform/cfb/sibling_tree.h"

#include <algorithm>
#include <bit>
#include <cassert>

#include "platform/cfb/element_name.h"

namespace vantrel::cfb {

// Both checks walk the tree with a stack as deep as the tree, nothing more:
// a storage of a million children is checked without a copy of its list.
bool SiblingTree::IsValid(EntryId storage) const { return IsOrdered(storage) && IsRedBlack(storage); }

// Comparing neighbours in the walk is enough, as the order is transitive. The test is strict, so
// equal names fail too.
bool SiblingTree::IsOrdered(EntryId storage) const {
  EntryId previous = kNoEntry;
  return InOrder(storage, [&](EntryId id) {
    if (previous != kNoEntry && CompareElementNames(entries_[previous].name, entries_[id].name) >= 0) return false;
    previous = id;
    return true;
  });
}

// Every path from a node down crosses the same number of black nodes, and no
// red node has a red child. Subtrees are finished children first; `below`
// carries the black height of the one finished last.
bool SiblingTree::IsRedBlack(EntryId storage) const {
  // One node on the current path. A leftHeight of 0 means the left side is not counted yet; a real
  // height is at least 1.
  struct Frame {
    EntryId id;
    bool leftDone;
    uint32_t leftHeight;
  };
  if (Root(storage) == kNoEntry) return true;
  std::vector<Frame> stack{{Root(storage), false, 0}};
  uint32_t below = 1;  // an empty subtree
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const DirEntry& e = entries_[frame.id];
    if (!frame.leftDone) {
      frame.leftDone = true;
      if (e.left != kNoEntry) {
        // The push may move the stack's storage, so `frame` must not be used after it.
        stack.push_back({e.left, false, 0});
        continue;
      }
      below = 1;
    }
    // Here `below` is the height of the left side. For a black node with two red leaves, each leaf
    // passes up 1, the sides agree, and the node passes up 2.
    if (frame.leftHeight == 0) {
      frame.leftHeight = below;
      if (e.right != kNoEntry) {
        stack.push_back({e.right, false, 0});
        continue;
      }
      below = 1;
    }
    if (below != frame.leftHeight) return false;
    if (e.color == Color::kRed && (ColorOf(e.left) == Color::kRed || ColorOf(e.right) == Color::kRed)) return false;
    below = frame.leftHeight + (e.color == Color::kBlack ? 1 : 0);
    stack.pop_back();
  }
  return true;
}

HRESULT SiblingTree::Rebuild(EntryId storage, std::vector<EntryId> members) {
  std::sort(members.begin(), members.end(),
            [&](EntryId a, EntryId b) { return CompareElementNames(entries_[a].name, entries_[b].name) < 0; });
  // Sorting makes equal names neighbours. The check comes before any link is written, so a refused
  // rebuild leaves the tree as it was.
  for (size_t i = 1; i < members.size(); ++i)
    if (SameElementName(entries_[members[i - 1]].name, entries_[members[i]].name)) return STG_E_DOCFILECORRUPT;
  // The nodes on the deepest level of a balanced tree are red, all others
  // black: every path then crosses the same number of black nodes.
  uint32_t redDepth = static_cast<uint32_t>(std::bit_width(members.size()) - 1);
  // For 4 members bit_width gives 3 and redDepth is 2: indices 2, 1 and 3 are black, and index 0,
  // alone at depth 2, is red. For no members redDepth wraps around, but BuildBalanced returns
  // kNoEntry before using it.
  SetRoot(storage, BuildBalanced(members, 0, members.size(), 0, redDepth, kNoEntry));
  return S_OK;
}

EntryId SiblingTree::BuildBalanced(const std::vector<EntryId>& sorted, size_t begin, size_t end, uint32_t depth,
                                 uint32_t redDepth, EntryId parent) {
  if (begin >= end) return kNoEntry;
  size_t middle = begin + (end - begin) / 2;
  EntryId id = sorted[middle];
  entries_[id].treeParent = parent;
  SetColor(id, depth == redDepth && depth > 0 ? Color::kRed : Color::kBlack);
  SetLeft(id, BuildBalanced(sorted, begin, middle, depth + 1, redDepth, id));
  SetRight(id, BuildBalanced(sorted, middle + 1, end, depth + 1, redDepth, id));
  return id;
}

// The stack holds nodes whose left side is being walked. The right link is read after the visit,
// so `visit` must not relink the node.
template <class Visit>
bool SiblingTree::InOrder(EntryId storage, Visit&& visit) const {
  std::vector<EntryId> stack;
  EntryId node = Root(storage);
  while (node != kNoEntry || !stack.empty()) {
    while (node != kNoEntry) {
      stack.push_back(node);
      node = entries_[node].left;
    }
    node = stack.back();
    stack.pop_back();
    if (!visit(node)) return false;
    node = entries_[node].right;
  }
  return true;
}

std::vector<EntryId> SiblingTree::Children(EntryId storage) const {
  std::vector<EntryId> order;
  InOrder(storage, [&](EntryId id) {
    order.push_back(id);
    return true;
  });
  return order;
}

EntryId SiblingTree::Find(EntryId storage, std::u16string_view name) const {
  EntryId node = Root(storage);
  while (node != kNoEntry) {
    int c = CompareElementNames(name, entries_[node].name);
    if (c == 0) return node;
    node = c < 0 ? entries_[node].left : entries_[node].right;
  }
  return kNoEntry;
}

// Works by name alone, so `afterName` need not belong to a present child. Each greater node
// becomes `best`, and the search goes left for a smaller one that is still greater.
EntryId SiblingTree::NextChild(EntryId storage, const EntryName* afterName) const {
  if (!afterName) return Root(storage) == kNoEntry ? kNoEntry : Minimum(Root(storage));
  EntryId best = kNoEntry;
  EntryId node = Root(storage);
  while (node != kNoEntry) {
    if (CompareElementNames(entries_[node].name, *afterName) > 0) {
      best = node;
      node = entries_[node].left;
    } else {
      node = entries_[node].right;
    }
  }
  return best;
}

// Without a right subtree, the next node is the nearest ancestor that has `id` on its left side.
// From the last child the climb passes the root and gives kNoEntry.
EntryId SiblingTree::Successor(EntryId id) const {
  if (entries_[id].right != kNoEntry) return Minimum(entries_[id].right);
  EntryId parent = entries_[id].treeParent;
  while (parent != kNoEntry && entries_[parent].right == id) {
    id = parent;
    parent = entries_[id].treeParent;
  }
  return parent;
}

EntryId SiblingTree::Minimum(EntryId id) const {
  while (entries_[id].left != kNoEntry) id = entries_[id].left;
  return id;
}

// Ignores kNoEntry, so the fixups can colour an empty child or the root of an empty tree without a
// test.
void SiblingTree::SetColor(EntryId id, Color color) {
  if (id == kNoEntry || entries_[id].color == color) return;
  entries_[id].color = color;
  changes_.Changed(id);
}

void SiblingTree::SetLeft(EntryId id, EntryId left) {
  entries_[id].left = left;
  changes_.Changed(id);
}

void SiblingTree::SetRight(EntryId id, EntryId right) {
  entries_[id].right = right;
  changes_.Changed(id);
}

void SiblingTree::SetRoot(EntryId storage, EntryId root) {
  entries_[storage].child = root;
  if (root != kNoEntry) entries_[root].treeParent = kNoEntry;
  changes_.Changed(storage);
}

void SiblingTree::SetChild(EntryId id, Side side, EntryId child) {
  if (side == Side::kLeft)
    SetLeft(id, child);
  else
    SetRight(id, child);
}

void SiblingTree::Rotate(EntryId storage, EntryId x, Side toward) {
  const Side from = Opposite(toward);
  EntryId y = ChildOf(x, from);
  assert(y != kNoEntry && entries_[y].treeParent == x);
  // The subtree that changes over lies between x and y in name order, so the order holds. Colours
  // stay with their nodes and are the caller's task.
  SetChild(x, from, ChildOf(y, toward));
  if (ChildOf(y, toward) != kNoEntry) entries_[ChildOf(y, toward)].treeParent = x;
  EntryId parent = entries_[x].treeParent;
  if (parent == kNoEntry)
    SetRoot(storage, y);
  else
    SetChild(parent, SideOf(parent, x), y);
  entries_[y].treeParent = parent;
  SetChild(y, toward, x);
  entries_[x].treeParent = y;
}

// A new red leaf changes no black height, so only a red parent is left for InsertFixup to mend. An
// equal name would go to the right and break the strict order; the caller must rule it out first.
void SiblingTree::Insert(EntryId storage, EntryId z) {
  DirEntry& e = entries_[z];
  e.container = storage;
  e.left = e.right = kNoEntry;
  e.color = Color::kRed;
  changes_.Changed(z);
  EntryId parent = kNoEntry;
  EntryId node = Root(storage);
  int c = 0;
  while (node != kNoEntry) {
    parent = node;
    c = CompareElementNames(e.name, entries_[node].name);
    node = c < 0 ? entries_[node].left : entries_[node].right;
  }
  e.treeParent = parent;
  if (parent == kNoEntry)
    SetRoot(storage, z);
  else if (c < 0)
    SetLeft(parent, z);
  else
    SetRight(parent, z);
  InsertFixup(storage, z);
}

void SiblingTree::InsertFixup(EntryId storage, EntryId z) {
  while (ColorOf(entries_[z].treeParent) == Color::kRed) {
    EntryId p = entries_[z].treeParent;
    EntryId g = entries_[p].treeParent;
    if (g == kNoEntry) break;
    const Side side = SideOf(g, p);
    const Side other = Opposite(side);
    EntryId uncle = ChildOf(g, other);
    // With a red uncle, g hands its black down to both children. Heights stay equal, but g is now
    // red and may clash with its own parent.
    if (ColorOf(uncle) == Color::kRed) {
      SetColor(p, Color::kBlack);
      SetColor(uncle, Color::kBlack);
      SetColor(g, Color::kRed);
      z = g;
      continue;
    }
    // z is on the inner side of p. Turning p down makes the red pair a straight line, which the
    // rotation of g needs.
    if (z == ChildOf(p, other)) {
      z = p;
      Rotate(storage, z, side);
      p = entries_[z].treeParent;
    }
    SetColor(p, Color::kBlack);
    SetColor(g, Color::kRed);
    Rotate(storage, g, other);
  }
  SetColor(Root(storage), Color::kBlack);
  assert(entries_[Root(storage)].treeParent == kNoEntry);
}

void SiblingTree::Transplant(EntryId storage, EntryId from, EntryId to) {
  EntryId parent = entries_[from].treeParent;
  if (parent == kNoEntry)
    SetRoot(storage, to);
  else if (entries_[parent].left == from)
    SetLeft(parent, to);
  else
    SetRight(parent, to);
  if (to != kNoEntry) entries_[to].treeParent = parent;
}

// `removedColor` is the colour lost from the tree: that of z, or that of its successor y when y
// fills z's place. The subtree x that moves up may be kNoEntry, so its parent is carried
// separately.
void SiblingTree::Remove(EntryId storage, EntryId z) {
  EntryId x, xParent;
  Color removedColor = entries_[z].color;
  if (entries_[z].left == kNoEntry) {
    x = entries_[z].right;
    xParent = entries_[z].treeParent;
    Transplant(storage, z, x);
  } else if (entries_[z].right == kNoEntry) {
    x = entries_[z].left;
    xParent = entries_[z].treeParent;
    Transplant(storage, z, x);
  } else {
    EntryId y = Minimum(entries_[z].right);
    removedColor = entries_[y].color;
    x = entries_[y].right;
    // y stays above x here; its treeParent would name z, which is leaving.
    if (entries_[y].treeParent == z) {
      xParent = y;
    } else {
      xParent = entries_[y].treeParent;
      Transplant(storage, y, x);
      SetRight(y, entries_[z].right);
      entries_[entries_[y].right].treeParent = y;
    }
    Transplant(storage, z, y);
    SetLeft(y, entries_[z].left);
    entries_[entries_[y].left].treeParent = y;
    // With z's colour on y, the heights at z's place hold, and any black is missing only where y
    // came from.
    SetColor(y, entries_[z].color);
  }
  if (removedColor == Color::kBlack) RemoveFixup(storage, x, xParent);
  DirEntry& e = entries_[z];
  e.left = e.right = kNoEntry;
  e.treeParent = kNoEntry;
  changes_.Changed(z);
  assert(Root(storage) == kNoEntry ||
         (entries_[Root(storage)].treeParent == kNoEntry && entries_[Root(storage)].color == Color::kBlack));
}

// Paths through x are one black short. Each round mends this or moves it up, and a red x mends it
// by turning black at the end.
void SiblingTree::RemoveFixup(EntryId storage, EntryId x, EntryId xParent) {
  while (x != Root(storage) && ColorOf(x) == Color::kBlack && xParent != kNoEntry) {
    const Side side = SideOf(xParent, x);
    const Side other = Opposite(side);
    EntryId w = ChildOf(xParent, other);
    if (w == kNoEntry) break;
    // The children of a red sibling are black; the rotation puts one of them beside x, so the
    // cases below start from a black w.
    if (ColorOf(w) == Color::kRed) {
      SetColor(w, Color::kBlack);
      SetColor(xParent, Color::kRed);
      Rotate(storage, xParent, side);
      w = ChildOf(xParent, other);
      if (w == kNoEntry) break;
    }
    // A red w makes its side one black short as well, so the two sides agree and the shortage
    // passes to xParent.
    if (ColorOf(entries_[w].left) == Color::kBlack && ColorOf(entries_[w].right) == Color::kBlack) {
      SetColor(w, Color::kRed);
      x = xParent;
      xParent = entries_[x].treeParent;
      continue;
    }
    // The red child of w is on the near side; this brings a red node to the far side for the last
    // rotation.
    if (ColorOf(ChildOf(w, other)) == Color::kBlack) {
      SetColor(ChildOf(w, side), Color::kBlack);
      SetColor(w, Color::kRed);
      Rotate(storage, w, other);
      w = ChildOf(xParent, other);
    }
    // w takes over the place and colour of xParent, which goes down black on x's side and supplies
    // the missing black. Setting x to the root ends the loop.
    SetColor(w, ColorOf(xParent));
    SetColor(xParent, Color::kBlack);
    SetColor(ChildOf(w, other), Color::kBlack);
    Rotate(storage, xParent, side);
    x = Root(storage);
    xParent = kNoEntry;
  }
  SetColor(x, Color::kBlack);
}

}  // namespace vantrel::cfb
