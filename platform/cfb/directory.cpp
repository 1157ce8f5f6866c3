/*
 * Keeps the directory in memory as one vector of entries, read from its sector chain, grown by
 * whole sectors and written back by sector. The entries, the chain and the changed flags move
 * together: chain position s holds the entries from s * EntriesPerSector() on and owns one flag.
 * InitEmpty or Load must succeed first, since Changed, Release and Flush index these vectors
 * unchecked. An edit made through an entry reference reaches the file only if Changed has marked
 * its sector before Flush.
 */
#include "platform/cfb/directory.h"

#include <algorithm>

namespace vantrel::cfb {

namespace {

constexpr char16_t kRootName[] = u"Root Entry";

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
  // Taken only after Allocate, whose resize can move the entries and leave earlier references
  // dangling.
  DirEntry& e = entries_[kRootEntry];
  e.name = kRootName;
  e.type = EntryType::kRoot;
  e.color = Color::kBlack;
  e.start = kEndOfChain;
  Changed(kRootEntry);
  return S_OK;
}

HRESULT Directory::Load(const Header& header) {
  HRESULT hr = fat_.Follow(header.firstDirectorySector, &chain_);
  if (FAILED(hr)) return hr;
  // The root sits in the first sector, so an empty chain would put the kRootEntry access below out
  // of range.
  if (chain_.empty()) return STG_E_DOCFILECORRUPT;
  // Read and parsed a piece at a time, so that a large directory is not held
  // twice, as bytes and as entries.
  const size_t total = chain_.size() * static_cast<size_t>(sectorSize_);
  const size_t count = total / kEntrySize;
  constexpr size_t kPiece = 1 << 20;  // a multiple of every sector size
  entries_.assign(count, DirEntry{});
  // Bad names are only noted while parsing and judged when the walk reaches the entry, so a
  // damaged name in an unreachable slot does not fail the load.
  std::vector<uint8_t> nameOk(count);
  std::vector<uint8_t> bytes(std::min(total, kPiece));
  for (size_t done = 0; done < total; done += bytes.size()) {
    const size_t piece = std::min(total - done, bytes.size());
    hr = ReadChain(fat_, chain_, done, bytes.data(), piece);
    if (FAILED(hr)) return hr;
    for (size_t at = 0; at + kEntrySize <= piece; at += kEntrySize) {
      const size_t i = (done + at) / kEntrySize;
      nameOk[i] = ParseDirEntry(bytes.data() + at, majorVersion_ == 3, &entries_[i]);
    }
  }
  changedFlags_.assign(chain_.size(), 0);
  changed_.clear();

  DirEntry& root = entries_[kRootEntry];
  if (root.type != EntryType::kRoot) return STG_E_DOCFILECORRUPT;
  // The root is no one's sibling; whatever links the file gave it are dropped.
  root.treeParent = kNoEntry;
  root.left = root.right = kNoEntry;

  std::vector<uint8_t> seen(count, 0);
  seen[kRootEntry] = 1;
  std::vector<EntryId> storages{kRootEntry};
  std::vector<EntryId> members;
  std::vector<std::pair<EntryId, EntryId>> pending;  // (entry, tree parent)
  // Explicit stacks take the place of recursion, so neither deep nesting nor a lopsided sibling
  // tree uses up call stack.
  while (!storages.empty()) {
    EntryId storage = storages.back();
    storages.pop_back();
    members.clear();
    if (entries_[storage].child != kNoEntry) pending.push_back({entries_[storage].child, kNoEntry});
    while (!pending.empty()) {
      auto [id, parent] = pending.back();
      pending.pop_back();
      // The range test comes first because it guards the index into seen. A repeated id means a
      // cycle or a shared entry; refusing it also ends the walk after at most count entries.
      if (id >= count || seen[id]) return STG_E_DOCFILECORRUPT;
      seen[id] = 1;
      DirEntry& e = entries_[id];
      if (!nameOk[id] || (e.type != EntryType::kStorage && e.type != EntryType::kStream)) return STG_E_DOCFILECORRUPT;
      e.container = storage;
      e.treeParent = parent;
      members.push_back(id);
      if (e.left != kNoEntry) pending.push_back({e.left, id});
      if (e.right != kNoEntry) pending.push_back({e.right, id});
      if (e.type == EntryType::kStorage)
        storages.push_back(id);
      else
        e.child = kNoEntry;  // a stream has no children, whatever the file says
    }
    if (!members.empty() && !Tree().IsValid(storage)) {
      hr = Tree().Rebuild(storage, members);
      if (FAILED(hr)) return hr;
    }
    Tree().BlackenRoot(storage);
  }
  freeHint_ = 1;
  return S_OK;
}

void Directory::Changed(EntryId id) {
  // With 512-byte sectors and 128-byte entries, entry 9 lies in sector 9 / 4 = 2 of the chain. The
  // flag keeps each sector in changed_ once.
  uint32_t sector = id / EntriesPerSector();
  if (!changedFlags_[sector]) {
    changedFlags_[sector] = 1;
    changed_.push_back(sector);
  }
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
  // A failure here returns before the chain or the entries have been touched, so they still agree.
  HRESULT hr = fat_.AllocateUnit(chain_.empty() ? kFreeSector : chain_.back() + 1, &sector);
  if (FAILED(hr)) return hr;
  if (!chain_.empty()) fat_.LinkUnit(chain_.back(), sector);
  chain_.push_back(sector);
  EntryId first = static_cast<EntryId>(entries_.size());
  entries_.resize(entries_.size() + EntriesPerSector());
  // The flag must exist before Changed indexes it. Marking the first entry is enough to have the
  // whole new sector written, its empty entries included.
  changedFlags_.push_back(0);
  Changed(first);
  freeHint_ = first + 1;
  *id = first;
  return S_OK;
}

void Directory::Release(EntryId id) {
  DirEntry& e = entries_[id];
  // Carried over the reset, so that a holder of the old number can tell the entry was destroyed.
  uint32_t generation = e.generation + 1;
  e = DirEntry{};
  e.generation = generation;
  Changed(id);
  // Lowering the hint keeps every free entry at or above it; it stops at 1, so the search never
  // starts at the root.
  if (id < freeHint_) freeHint_ = std::max<EntryId>(id, 1);
}

HRESULT Directory::Flush(Header* header) {
  std::vector<uint8_t> bytes(sectorSize_);
  std::sort(changed_.begin(), changed_.end());
  for (size_t i = 0; i < changed_.size(); ++i) {
    uint32_t sector = changed_[i];
    for (uint32_t k = 0; k < EntriesPerSector(); ++k)
      SerializeDirEntry(entries_[static_cast<size_t>(sector) * EntriesPerSector() + k], bytes.data() + k * kEntrySize);
    HRESULT hr = fat_.WriteSpace(static_cast<uint64_t>(chain_[sector]) << fat_.UnitShift(), bytes.data(), sectorSize_);
    if (FAILED(hr)) {
      // Drops the sectors already written and keeps the failed one and those after it, whose flags
      // are still set, so a later Flush resumes there.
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
