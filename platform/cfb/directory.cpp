#include "platform/cfb/directory.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

namespace vantrel::cfb {

namespace {

constexpr char16_t kRootName[] = u"Root Entry";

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

// False when the stored name is impossible (too long or of odd length).
bool ParseEntry(const uint8_t* p, bool version3, DirEntry* e) {
  uint16_t nameBytes = LoadU16(p + 0x40);
  bool nameOk = nameBytes <= 64 && nameBytes % 2 == 0;
  e->name.clear();
  if (nameOk) {
    for (uint32_t i = 0; i < nameBytes / 2u; ++i) {
      char16_t unit = LoadU16(p + 2 * i);
      if (unit == 0) break;
      e->name.push_back(unit);
    }
  }
  e->type = static_cast<EntryType>(p[0x42]);
  e->color = p[0x43] == 0 ? Color::kRed : Color::kBlack;
  e->left = LoadU32(p + 0x44);
  e->right = LoadU32(p + 0x48);
  e->child = LoadU32(p + 0x4C);
  ParseGuid(p + 0x50, &e->clsid);
  e->stateBits = LoadU32(p + 0x60);
  e->createdTime = LoadU64(p + 0x64);
  e->modifiedTime = LoadU64(p + 0x6C);
  e->start = LoadU32(p + 0x74);
  e->size = LoadU64(p + 0x78);
  // Old writers left garbage in the upper half of a version 3 size.
  if (version3) e->size &= 0xFFFFFFFFull;
  return nameOk;
}

void SerializeEntry(const DirEntry& e, uint8_t* p) {
  std::memset(p, 0, kEntrySize);
  StoreU32(p + 0x44, kNoEntry);
  StoreU32(p + 0x48, kNoEntry);
  StoreU32(p + 0x4C, kNoEntry);
  if (e.type == EntryType::kEmpty) return;
  size_t units = std::min<size_t>(e.name.size(), 32);
  for (size_t i = 0; i < units; ++i) StoreU16(p + 2 * i, e.name[i]);
  StoreU16(p + 0x40, static_cast<uint16_t>(std::min<size_t>((units + 1) * 2, 64)));
  p[0x42] = static_cast<uint8_t>(e.type);
  p[0x43] = static_cast<uint8_t>(e.color);
  StoreU32(p + 0x44, e.left);
  StoreU32(p + 0x48, e.right);
  StoreU32(p + 0x4C, e.child);
  StoreGuid(p + 0x50, e.clsid);
  StoreU32(p + 0x60, e.stateBits);
  StoreU64(p + 0x64, e.createdTime);
  StoreU64(p + 0x6C, e.modifiedTime);
  StoreU32(p + 0x74, e.start);
  StoreU64(p + 0x78, e.size);
}

}  // namespace

Directory::Directory(Fat& fat, uint16_t majorVersion)
    : fat_(fat), majorVersion_(majorVersion), sectorSize_(1u << fat.UnitShift()) {}

HRESULT Directory::InitEmpty() {
  entries_.clear();
  chain_.clear();
  changedFlags_.clear();
  changed_.clear();
  EntryId root;
  HRESULT hr = Allocate(&root);
  if (FAILED(hr)) return hr;
  DirEntry& e = entries_[kRootEntry];
  e.name = kRootName;
  e.key = ElementKey(e.name);
  e.type = EntryType::kRoot;
  e.color = Color::kBlack;
  e.start = kEndOfChain;
  Changed(kRootEntry);
  return S_OK;
}

HRESULT Directory::Load(const Header& header) {
  HRESULT hr = fat_.Follow(header.firstDirectorySector, &chain_);
  if (FAILED(hr)) return hr;
  if (chain_.empty()) return STG_E_DOCFILECORRUPT;
  std::vector<uint8_t> bytes(chain_.size() * static_cast<size_t>(sectorSize_));
  hr = ReadChain(fat_, chain_, 0, bytes.data(), bytes.size());
  if (FAILED(hr)) return hr;

  const size_t count = bytes.size() / kEntrySize;
  entries_.assign(count, DirEntry{});
  std::vector<uint8_t> nameOk(count);
  for (size_t i = 0; i < count; ++i)
    nameOk[i] = ParseEntry(bytes.data() + i * kEntrySize, majorVersion_ == 3, &entries_[i]);
  changedFlags_.assign(chain_.size(), 0);
  changed_.clear();

  DirEntry& root = entries_[kRootEntry];
  if (root.type != EntryType::kRoot) return STG_E_DOCFILECORRUPT;
  root.key = ElementKey(root.name);
  root.treeParent = kNoEntry;
  root.left = root.right = kNoEntry;

  std::vector<uint8_t> seen(count, 0);
  seen[kRootEntry] = 1;
  std::vector<EntryId> storages{kRootEntry};
  std::vector<EntryId> members;
  std::vector<std::pair<EntryId, EntryId>> pending;  // (entry, tree parent)
  while (!storages.empty()) {
    EntryId storage = storages.back();
    storages.pop_back();
    members.clear();
    if (entries_[storage].child != kNoEntry) pending.push_back({entries_[storage].child, kNoEntry});
    while (!pending.empty()) {
      auto [id, parent] = pending.back();
      pending.pop_back();
      if (id >= count || seen[id]) return STG_E_DOCFILECORRUPT;
      seen[id] = 1;
      DirEntry& e = entries_[id];
      if (!nameOk[id] || (e.type != EntryType::kStorage && e.type != EntryType::kStream)) return STG_E_DOCFILECORRUPT;
      e.container = storage;
      e.treeParent = parent;
      e.key = ElementKey(e.name);
      members.push_back(id);
      if (e.left != kNoEntry) pending.push_back({e.left, id});
      if (e.right != kNoEntry) pending.push_back({e.right, id});
      if (e.type == EntryType::kStorage)
        storages.push_back(id);
      else
        e.child = kNoEntry;  // a stream has no children, whatever the file says
    }
    if (!members.empty() && !TreeIsValid(storage)) {
      hr = Rebuild(storage, members);
      if (FAILED(hr)) return hr;
    }
    if (Root(storage) != kNoEntry && entries_[Root(storage)].color != Color::kBlack)
      SetColor(Root(storage), Color::kBlack);
  }
  freeHint_ = 1;
  return S_OK;
}

bool Directory::TreeIsValid(EntryId storage) const {
  std::vector<EntryId> order = Children(storage);
  for (size_t i = 1; i < order.size(); ++i)
    if (CompareKeys(entries_[order[i - 1]].key, entries_[order[i]].key) >= 0) return false;
  // Black heights, children before parents: reverse of a pre-order walk.
  std::vector<EntryId> preorder;
  std::vector<EntryId> stack;
  if (Root(storage) != kNoEntry) stack.push_back(Root(storage));
  while (!stack.empty()) {
    EntryId id = stack.back();
    stack.pop_back();
    preorder.push_back(id);
    if (entries_[id].left != kNoEntry) stack.push_back(entries_[id].left);
    if (entries_[id].right != kNoEntry) stack.push_back(entries_[id].right);
  }
  std::unordered_map<EntryId, uint32_t> blackHeight;
  blackHeight.reserve(preorder.size());
  auto heightOf = [&](EntryId id) { return id == kNoEntry ? 1u : blackHeight[id]; };
  for (auto it = preorder.rbegin(); it != preorder.rend(); ++it) {
    const DirEntry& e = entries_[*it];
    uint32_t left = heightOf(e.left), right = heightOf(e.right);
    if (left != right) return false;
    if (e.color == Color::kRed && (ColorOf(e.left) == Color::kRed || ColorOf(e.right) == Color::kRed)) return false;
    blackHeight[*it] = left + (e.color == Color::kBlack ? 1 : 0);
  }
  return true;
}

HRESULT Directory::Rebuild(EntryId storage, std::vector<EntryId> members) {
  std::sort(members.begin(), members.end(),
            [&](EntryId a, EntryId b) { return CompareKeys(entries_[a].key, entries_[b].key) < 0; });
  for (size_t i = 1; i < members.size(); ++i)
    if (CompareKeys(entries_[members[i - 1]].key, entries_[members[i]].key) == 0) return STG_E_DOCFILECORRUPT;
  // The nodes on the deepest level of a balanced tree are red, all others
  // black: every path then crosses the same number of black nodes.
  uint32_t redDepth = static_cast<uint32_t>(std::bit_width(members.size()) - 1);
  SetRoot(storage, BuildBalanced(members, 0, members.size(), 0, redDepth, kNoEntry));
  return S_OK;
}

EntryId Directory::BuildBalanced(const std::vector<EntryId>& sorted, size_t begin, size_t end, uint32_t depth,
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

std::vector<EntryId> Directory::Children(EntryId storage) const {
  std::vector<EntryId> order;
  std::vector<EntryId> stack;
  EntryId node = Root(storage);
  while (node != kNoEntry || !stack.empty()) {
    while (node != kNoEntry) {
      stack.push_back(node);
      node = entries_[node].left;
    }
    node = stack.back();
    stack.pop_back();
    order.push_back(node);
    node = entries_[node].right;
  }
  return order;
}

EntryId Directory::Find(EntryId storage, std::u16string_view key) const {
  EntryId node = Root(storage);
  while (node != kNoEntry) {
    int c = CompareKeys(key, entries_[node].key);
    if (c == 0) return node;
    node = c < 0 ? entries_[node].left : entries_[node].right;
  }
  return kNoEntry;
}

EntryId Directory::NextChild(EntryId storage, const std::u16string* afterKey) const {
  if (!afterKey) return Root(storage) == kNoEntry ? kNoEntry : Minimum(Root(storage));
  EntryId best = kNoEntry;
  EntryId node = Root(storage);
  while (node != kNoEntry) {
    if (CompareKeys(entries_[node].key, *afterKey) > 0) {
      best = node;
      node = entries_[node].left;
    } else {
      node = entries_[node].right;
    }
  }
  return best;
}

EntryId Directory::Minimum(EntryId id) const {
  while (entries_[id].left != kNoEntry) id = entries_[id].left;
  return id;
}

void Directory::Changed(EntryId id) {
  uint32_t sector = id / EntriesPerSector();
  if (!changedFlags_[sector]) {
    changedFlags_[sector] = 1;
    changed_.push_back(sector);
  }
}

void Directory::SetColor(EntryId id, Color color) {
  if (id == kNoEntry || entries_[id].color == color) return;
  entries_[id].color = color;
  Changed(id);
}

void Directory::SetLeft(EntryId id, EntryId left) {
  entries_[id].left = left;
  Changed(id);
}

void Directory::SetRight(EntryId id, EntryId right) {
  entries_[id].right = right;
  Changed(id);
}

void Directory::SetRoot(EntryId storage, EntryId root) {
  entries_[storage].child = root;
  if (root != kNoEntry) entries_[root].treeParent = kNoEntry;
  Changed(storage);
}

void Directory::RotateLeft(EntryId storage, EntryId x) {
  EntryId y = entries_[x].right;
  SetRight(x, entries_[y].left);
  if (entries_[y].left != kNoEntry) entries_[entries_[y].left].treeParent = x;
  EntryId parent = entries_[x].treeParent;
  if (parent == kNoEntry)
    SetRoot(storage, y);
  else if (entries_[parent].left == x)
    SetLeft(parent, y);
  else
    SetRight(parent, y);
  entries_[y].treeParent = parent;
  SetLeft(y, x);
  entries_[x].treeParent = y;
}

void Directory::RotateRight(EntryId storage, EntryId x) {
  EntryId y = entries_[x].left;
  SetLeft(x, entries_[y].right);
  if (entries_[y].right != kNoEntry) entries_[entries_[y].right].treeParent = x;
  EntryId parent = entries_[x].treeParent;
  if (parent == kNoEntry)
    SetRoot(storage, y);
  else if (entries_[parent].right == x)
    SetRight(parent, y);
  else
    SetLeft(parent, y);
  entries_[y].treeParent = parent;
  SetRight(y, x);
  entries_[x].treeParent = y;
}

void Directory::Insert(EntryId storage, EntryId z) {
  DirEntry& e = entries_[z];
  e.container = storage;
  e.left = e.right = kNoEntry;
  e.color = Color::kRed;
  Changed(z);
  EntryId parent = kNoEntry;
  EntryId node = Root(storage);
  int c = 0;
  while (node != kNoEntry) {
    parent = node;
    c = CompareKeys(e.key, entries_[node].key);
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

void Directory::InsertFixup(EntryId storage, EntryId z) {
  while (ColorOf(entries_[z].treeParent) == Color::kRed) {
    EntryId p = entries_[z].treeParent;
    EntryId g = entries_[p].treeParent;
    if (g == kNoEntry) break;
    if (p == entries_[g].left) {
      EntryId uncle = entries_[g].right;
      if (ColorOf(uncle) == Color::kRed) {
        SetColor(p, Color::kBlack);
        SetColor(uncle, Color::kBlack);
        SetColor(g, Color::kRed);
        z = g;
        continue;
      }
      if (z == entries_[p].right) {
        z = p;
        RotateLeft(storage, z);
        p = entries_[z].treeParent;
      }
      SetColor(p, Color::kBlack);
      SetColor(g, Color::kRed);
      RotateRight(storage, g);
    } else {
      EntryId uncle = entries_[g].left;
      if (ColorOf(uncle) == Color::kRed) {
        SetColor(p, Color::kBlack);
        SetColor(uncle, Color::kBlack);
        SetColor(g, Color::kRed);
        z = g;
        continue;
      }
      if (z == entries_[p].left) {
        z = p;
        RotateRight(storage, z);
        p = entries_[z].treeParent;
      }
      SetColor(p, Color::kBlack);
      SetColor(g, Color::kRed);
      RotateLeft(storage, g);
    }
  }
  SetColor(Root(storage), Color::kBlack);
}

void Directory::Transplant(EntryId storage, EntryId from, EntryId to) {
  EntryId parent = entries_[from].treeParent;
  if (parent == kNoEntry)
    SetRoot(storage, to);
  else if (entries_[parent].left == from)
    SetLeft(parent, to);
  else
    SetRight(parent, to);
  if (to != kNoEntry) entries_[to].treeParent = parent;
}

void Directory::Remove(EntryId storage, EntryId z) {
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
    SetColor(y, entries_[z].color);
  }
  if (removedColor == Color::kBlack) RemoveFixup(storage, x, xParent);
  DirEntry& e = entries_[z];
  e.left = e.right = kNoEntry;
  e.treeParent = kNoEntry;
  Changed(z);
}

void Directory::RemoveFixup(EntryId storage, EntryId x, EntryId xParent) {
  while (x != Root(storage) && ColorOf(x) == Color::kBlack && xParent != kNoEntry) {
    if (x == entries_[xParent].left) {
      EntryId w = entries_[xParent].right;
      if (w == kNoEntry) break;
      if (ColorOf(w) == Color::kRed) {
        SetColor(w, Color::kBlack);
        SetColor(xParent, Color::kRed);
        RotateLeft(storage, xParent);
        w = entries_[xParent].right;
        if (w == kNoEntry) break;
      }
      if (ColorOf(entries_[w].left) == Color::kBlack && ColorOf(entries_[w].right) == Color::kBlack) {
        SetColor(w, Color::kRed);
        x = xParent;
        xParent = entries_[x].treeParent;
      } else {
        if (ColorOf(entries_[w].right) == Color::kBlack) {
          SetColor(entries_[w].left, Color::kBlack);
          SetColor(w, Color::kRed);
          RotateRight(storage, w);
          w = entries_[xParent].right;
        }
        SetColor(w, ColorOf(xParent));
        SetColor(xParent, Color::kBlack);
        SetColor(entries_[w].right, Color::kBlack);
        RotateLeft(storage, xParent);
        x = Root(storage);
        xParent = kNoEntry;
      }
    } else {
      EntryId w = entries_[xParent].left;
      if (w == kNoEntry) break;
      if (ColorOf(w) == Color::kRed) {
        SetColor(w, Color::kBlack);
        SetColor(xParent, Color::kRed);
        RotateRight(storage, xParent);
        w = entries_[xParent].left;
        if (w == kNoEntry) break;
      }
      if (ColorOf(entries_[w].left) == Color::kBlack && ColorOf(entries_[w].right) == Color::kBlack) {
        SetColor(w, Color::kRed);
        x = xParent;
        xParent = entries_[x].treeParent;
      } else {
        if (ColorOf(entries_[w].left) == Color::kBlack) {
          SetColor(entries_[w].right, Color::kBlack);
          SetColor(w, Color::kRed);
          RotateLeft(storage, w);
          w = entries_[xParent].left;
        }
        SetColor(w, ColorOf(xParent));
        SetColor(xParent, Color::kBlack);
        SetColor(entries_[w].left, Color::kBlack);
        RotateRight(storage, xParent);
        x = Root(storage);
        xParent = kNoEntry;
      }
    }
  }
  SetColor(x, Color::kBlack);
}

HRESULT Directory::Allocate(EntryId* id) {
  for (EntryId i = freeHint_; i < entries_.size(); ++i) {
    if (entries_[i].type == EntryType::kEmpty) {
      freeHint_ = i + 1;
      *id = i;
      return S_OK;
    }
  }
  SectorId sector;
  HRESULT hr = fat_.AllocateUnit(chain_.empty() ? kFreeSector : chain_.back() + 1, &sector);
  if (FAILED(hr)) return hr;
  if (!chain_.empty()) fat_.LinkUnit(chain_.back(), sector);
  chain_.push_back(sector);
  EntryId first = static_cast<EntryId>(entries_.size());
  entries_.resize(entries_.size() + EntriesPerSector());
  changedFlags_.push_back(0);
  Changed(first);
  freeHint_ = first + 1;
  *id = first;
  return S_OK;
}

void Directory::Release(EntryId id) {
  DirEntry& e = entries_[id];
  uint32_t generation = e.generation + 1;
  e = DirEntry{};
  e.generation = generation;
  Changed(id);
  if (id < freeHint_) freeHint_ = std::max<EntryId>(id, 1);
}

HRESULT Directory::Flush(Header* header) {
  std::vector<uint8_t> bytes(sectorSize_);
  std::sort(changed_.begin(), changed_.end());
  for (size_t i = 0; i < changed_.size(); ++i) {
    uint32_t sector = changed_[i];
    for (uint32_t k = 0; k < EntriesPerSector(); ++k)
      SerializeEntry(entries_[static_cast<size_t>(sector) * EntriesPerSector() + k], bytes.data() + k * kEntrySize);
    HRESULT hr = fat_.WriteSpace(static_cast<uint64_t>(chain_[sector]) << fat_.UnitShift(), bytes.data(), sectorSize_);
    if (FAILED(hr)) {
      changed_.erase(changed_.begin(), changed_.begin() + static_cast<ptrdiff_t>(i));
      return hr;
    }
    changedFlags_[sector] = 0;
  }
  changed_.clear();
  header->firstDirectorySector = chain_[0];
  header->directorySectorCount = majorVersion_ == 4 ? static_cast<uint32_t>(chain_.size()) : 0;
  return S_OK;
}

}  // namespace vantrel::cfb
