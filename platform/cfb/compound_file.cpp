/*
 * Holds one compound file open over a lock-bytes object and turns operations on elements into
 * changes of directory entries and unit chains. Create and Open hand out the object only once it
 * is fully loaded. Stream data goes through LoadChain, which finds a stream's unit list, and
 * SpaceFor, which picks mini stream or FAT from the stream's size alone, so size and chain have to
 * change together, as they do in Resize. Operations that alter structures set changed_, and Flush
 * writes them out and clears it. Commit and Close add the medium's own flush and the close hook on
 * top of Flush.
 */
#include "platform/com/guarded_call.h"
#include "platform/cfb/compound_file.h"

#include <time.h>

#include <algorithm>
#include <cstring>

namespace vantrel::cfb {

// The clock counts from 1970, so seconds become 100 ns ticks and the 1601 to 1970 distance is
// added. One second and 250 ns after the Unix epoch gives 10000000 + 2 + 116444736000000000 =
// 116444736010000002; the division drops the odd 50 ns.
uint64_t FileTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
  return static_cast<uint64_t>(now.tv_sec) * 10000000ull + static_cast<uint64_t>(now.tv_nsec) / 100 +
         kUnixEpochAsFileTime;
}

// fat_ is built on file_, and mini_ and directory_ on fat_. Members are initialized in the order
// the class declares them, whatever this list says, so the declarations must keep that order.
// Nothing is read from the medium yet.
CompoundFile::CompoundFile(ILockBytes* bytes, const Header& header, bool writable)
    : bytes_(bytes),
      header_(header),
      writable_(writable),
      file_(bytes, header.sectorShift),
      fat_(file_, header.majorVersion),
      mini_(fat_, header.sectorShift),
      directory_(fat_, header.majorVersion) {}

// Does nothing for a file already closed or discarded. The outcome is dropped here, so a caller
// who needs it must call Close first.
CompoundFile::~CompoundFile() { Close(); }

HRESULT CompoundFile::Create(ILockBytes* bytes, std::shared_ptr<CompoundFile>* out) {
  auto file = std::make_shared<CompoundFile>(bytes, Header::ForVersion(3), true);
  HRESULT hr = file->InitEmpty();
  if (FAILED(hr)) {
    // Marked closed so that the destructor's Close returns at once instead of flushing a
    // half-built file.
    file->closed_ = true;
    return hr;
  }
  *out = std::move(file);
  return S_OK;
}

HRESULT CompoundFile::Open(ILockBytes* bytes, bool writable, std::shared_ptr<CompoundFile>* out) {
  uint8_t raw[kHeaderSize];
  ULARGE_INTEGER zero;
  zero.QuadPart = 0;
  ULONG read = 0;
  HRESULT hr = bytes->ReadAt(zero, raw, kHeaderSize, &read);
  if (FAILED(hr)) return hr;
  // A medium shorter than a header, say 100 bytes, is no compound file at all rather than a
  // damaged one.
  if (read < kHeaderSize) return STG_E_INVALIDHEADER;
  Header header;
  hr = Header::Parse(raw, &header);
  if (FAILED(hr)) return hr;
  auto file = std::make_shared<CompoundFile>(bytes, header, writable);
  hr = file->Load();
  if (SUCCEEDED(hr) && writable) hr = file->CheckForWriting();
  if (FAILED(hr)) {
    // As in Create: the destructor must not flush tables that were loaded in part or refused.
    file->closed_ = true;
    return hr;
  }
  *out = std::move(file);
  return S_OK;
}

HRESULT CompoundFile::InitEmpty() {
  // Emptying a medium that is empty already is left out: on some file
  // systems a truncation makes the close of the file wait for its data.
  uint64_t size = 0;
  HRESULT hr = file_.Size(&size);
  if (SUCCEEDED(hr) && size != 0) hr = file_.SetSize(0);
  if (FAILED(hr)) return hr;
  hr = directory_.InitEmpty();
  if (FAILED(hr)) return hr;
  // Without this mark Flush would return after WriteHeld and the structures of the new file would
  // not be written.
  changed_ = true;
  return Flush();
}

// The order is fixed by where each structure is found: the directory's chain is followed through
// the FAT, and the mini stream's start and size stand in the root directory entry.
HRESULT CompoundFile::Load() {
  HRESULT hr = file_.Size(&mediumSize_);
  if (FAILED(hr)) return hr;
  hr = fat_.Load(header_, mediumSize_);
  if (FAILED(hr)) return hr;
  hr = directory_.Load(header_);
  if (FAILED(hr)) return hr;
  const DirEntry& root = directory_[kRootEntry];
  return mini_.Load(header_, root.start, root.size);
}

// A file opened for writing must not share sectors between its structures
// and streams: writing through one would damage another.
HRESULT CompoundFile::CheckForWriting() {
  const uint32_t sectors = fat_.SectorCount();
  std::vector<uint8_t> used(sectors, 0);
  bool clash = false;
  auto mark = [&](const UnitList& chain) {
    for (SectorId sector : chain) {
      // The range is tested first, so a sector number past the end counts as a clash and never
      // indexes the map.
      if (sector >= sectors || used[sector])
        clash = true;
      else
        used[sector] = 1;
    }
  };
  mark(fat_.FatSectors());
  mark(fat_.DifatSectors());
  mark(directory_.Chain());
  mark(mini_.TableChain());
  mark(mini_.StreamChain());
  // Mini sectors are numbered within the mini stream, so they need a map of their own. The sectors
  // that carry the mini stream were marked above.
  std::vector<uint8_t> miniUsed(mini_.StreamSize() >> kMiniSectorShift, 0);
  for (EntryId id = 1; id < directory_.Count() && !clash; ++id) {
    const DirEntry& e = directory_[id];
    // Entries that hang in no storage are passed over, as they cannot be reached by name.
    if (e.type != EntryType::kStream || e.container == kNoEntry) continue;
    UnitList* chain;
    HRESULT hr = LoadChain(id, &chain);
    if (FAILED(hr)) return hr;
    if (e.size >= kMiniStreamCutoff) {
      mark(*chain);
    } else {
      for (SectorId unit : *chain) {
        if (unit >= miniUsed.size() || miniUsed[unit])
          clash = true;
        else
          miniUsed[unit] = 1;
      }
    }
  }
  if (clash) return STG_E_DOCFILECORRUPT;
  fat_.MarkOwnSectors();
  return S_OK;
}

// The range test has to come before the entry is indexed. An object holding an older generation is
// refused even when its id is in use again.
bool CompoundFile::IsCurrent(EntryId id, uint32_t generation) const {
  return !closed_ && id < directory_.Count() && directory_[id].generation == generation &&
         directory_[id].type != EntryType::kEmpty;
}

// The generation test keeps a stale object from lowering the count of another element that now has
// the entry. It works on a closed file too, since objects may outlive it.
void CompoundFile::Closed(EntryId id, uint32_t generation) {
  if (id < directory_.Count() && directory_[id].generation == generation && directory_[id].openCount > 0)
    --directory_[id].openCount;
}

EntryId CompoundFile::FindChild(EntryId storage, std::u16string_view name) const {
  return directory_.Find(storage, name);
}

// The root gets no new time, but changed_ is set for it as well, or a change among its children
// would not be flushed.
void CompoundFile::Touch(EntryId storage) {
  if (storage != kRootEntry) {
    directory_[storage].modifiedTime = FileTimeNow();
    directory_.Changed(storage);
  }
  changed_ = true;
}

// Allocation is the one step that reports failure and comes before the tree is touched. Insert is
// given only ids, so the name must be in the entry by then.
HRESULT CompoundFile::CreateElement(EntryId storage, const std::u16string& name, EntryType type, EntryId* out) {
  EntryId id;
  HRESULT hr = directory_.Allocate(&id);
  if (FAILED(hr)) return hr;
  DirEntry& e = directory_[id];
  e.name = name;
  e.type = type;
  e.start = type == EntryType::kStream ? kEndOfChain : 0;
  e.size = 0;
  // Leaves an empty list ready for LoadChain, replacing whatever was kept under this id.
  if (type == EntryType::kStream) chains_[id].clear();
  if (type == EntryType::kStorage) e.createdTime = e.modifiedTime = FileTimeNow();
  directory_.Insert(storage, id);
  Touch(storage);
  *out = id;
  return S_OK;
}

// Unlinks the top element only, since everything below goes with it. A work list replaces
// recursion, so deep nesting does not use up the stack.
void CompoundFile::DestroyElement(EntryId id) {
  EntryId storage = directory_[id].container;
  directory_.Remove(storage, id);
  std::vector<EntryId> doomed{id};
  while (!doomed.empty()) {
    EntryId next = doomed.back();
    doomed.pop_back();
    DirEntry& e = directory_[next];
    if (e.type == EntryType::kStorage) {
      for (EntryId child : directory_.Children(next)) doomed.push_back(child);
    } else if (UnitList* chain; e.type == EntryType::kStream && SUCCEEDED(LoadChain(next, &chain))) {
      // A chain that cannot be followed is left allocated rather than
      // freeing sectors that may belong to something else.
      ResizeChain(SpaceFor(e.size), *chain, 0);
    }
    // The chain pointer leads into chains_, so the list is dropped only after its units are freed.
    // If it stayed, a new element given this id would find the old stream's units.
    ForgetChain(next);
    directory_.Release(next);
  }
  Touch(storage);
}

// Siblings are ordered by name, so the entry leaves the tree under its old name and goes back in
// under the new one. Its id stays, and with it the kept chain.
void CompoundFile::RenameElement(EntryId id, const std::u16string& name) {
  EntryId storage = directory_[id].container;
  directory_.Remove(storage, id);
  directory_[id].name = name;
  directory_.Insert(storage, id);
  Touch(storage);
}

bool CompoundFile::IsWithin(EntryId id, EntryId storage) const {
  // The bound on steps ends the walk even if the container links formed a circle.
  for (size_t steps = 0; id != kNoEntry && steps <= directory_.Count(); ++steps) {
    if (id == storage) return true;
    id = directory_[id].container;
  }
  return false;
}

void CompoundFile::SetClass(EntryId id, const GUID& clsid) {
  directory_[id].clsid = clsid;
  directory_.Changed(id);
  changed_ = true;
}

// Bits outside the mask keep their value: state 0xF0 with bits 0x0F and mask 0x3C becomes 0xC0 |
// 0x0C = 0xCC.
void CompoundFile::SetStateBits(EntryId id, uint32_t bits, uint32_t mask) {
  DirEntry& e = directory_[id];
  e.stateBits = (e.stateBits & ~mask) | (bits & mask);
  directory_.Changed(id);
  changed_ = true;
}

// A null pointer leaves that time as it is, and the root's creation time is left alone even when
// one is given.
void CompoundFile::SetTimes(EntryId id, const uint64_t* created, const uint64_t* modified) {
  DirEntry& e = directory_[id];
  if (e.type == EntryType::kStream) return;  // streams carry no times
  if (created && e.type != EntryType::kRoot) e.createdTime = *created;
  if (modified) e.modifiedTime = *modified;
  directory_.Changed(id);
  changed_ = true;
}

// Looks at the last chain, then at the kept ones, and follows the links only on first use. The
// pointer stays good while other chains are added, because unordered_map does not move its
// elements; ForgetChain ends its life.
HRESULT CompoundFile::LoadChain(EntryId id, UnitList** out) {
  if (id == lastChainId_) {
    *out = lastChain_;
    return S_OK;
  }
  if (auto loaded = chains_.find(id); loaded != chains_.end()) {
    lastChainId_ = id;
    *out = lastChain_ = &loaded->second;
    return S_OK;
  }
  const DirEntry& e = directory_[id];
  UnitList chain;
  HRESULT hr = S_OK;
  size_t needed = 0;
  if (e.size > 0 && e.size < kMiniStreamCutoff) {
    hr = mini_.Follow(e.start, &chain);
    needed = UnitsFor(e.size, kMiniSectorShift);
  } else if (e.size > 0) {
    // Room for the whole chain at once (a damaged size cannot ask for more
    // than the file's sectors): a large stream's list is not copied as it grows.
    needed = UnitsFor(e.size, header_.sectorShift);
    chain.reserve(std::min<size_t>(needed, fat_.SectorCount()));
    hr = fat_.Follow(e.start, &chain);
  }
  // A chain longer than the size needs is accepted, a shorter one is damage. An empty stream needs
  // no units, and its start is not looked at.
  if (SUCCEEDED(hr) && chain.size() < needed) hr = STG_E_DOCFILECORRUPT;
  if (FAILED(hr)) return hr;
  // The chain is kept first: a failed insertion must not leave the last
  // chain's id naming another stream's list.
  UnitList* kept = &(chains_[id] = std::move(chain));
  lastChainId_ = id;
  *out = lastChain_ = kept;
  return S_OK;
}

HRESULT CompoundFile::ReadStream(EntryId id, uint64_t offset, void* buffer, size_t count, size_t* read) {
  *read = 0;
  UnitList* chain;
  HRESULT hr = LoadChain(id, &chain);
  if (FAILED(hr)) return hr;
  const DirEntry& e = directory_[id];
  if (offset >= e.size || count == 0) return S_OK;
  // The subtraction cannot wrap, as offset is below the size here. With 300 bytes in the stream,
  // 64 asked for at offset 290 give 10.
  size_t n = static_cast<size_t>(std::min<uint64_t>(count, e.size - offset));
  hr = ReadChain(SpaceFor(e.size), *chain, offset, buffer, n);
  if (FAILED(hr)) return hr;
  *read = n;
  return S_OK;
}

HRESULT CompoundFile::WriteStream(EntryId id, uint64_t offset, const void* buffer, size_t count) {
  if (!writable_) return STG_E_ACCESSDENIED;
  if (count == 0) return S_OK;
  UnitList* chain;
  HRESULT hr = LoadChain(id, &chain);
  if (FAILED(hr)) return hr;
  uint64_t end = offset + count;
  // The sum wrapped around 64 bits; without this test the write would seem to end inside the
  // stream and skip the resize.
  if (end < offset) return STG_E_INVALIDFUNCTION;
  if (end > directory_[id].size) {
    // Only the gap needs zeros: writing 10 bytes at 150 into a 100-byte stream clears 100 to 150,
    // and the write fills the rest.
    hr = Resize(id, *chain, end, offset);
    if (FAILED(hr)) return hr;
  }
  // The size is read again because growing may have moved the stream from the mini stream to the
  // FAT. The list object is the same, refilled by Resize.
  return WriteChain(SpaceFor(directory_[id].size), *chain, offset, buffer, count);
}

HRESULT CompoundFile::ResizeStream(EntryId id, uint64_t size) {
  if (!writable_) return STG_E_ACCESSDENIED;
  UnitList* chain;
  HRESULT hr = LoadChain(id, &chain);
  if (FAILED(hr)) return hr;
  return Resize(id, *chain, size, size);
}

// `chain` must be the list kept for `id`, as it is changed in place. Bytes from the old size up to
// zeroEnd are cleared; ResizeStream passes the new size, so all growth reads as zeros.
HRESULT CompoundFile::Resize(EntryId id, UnitList& chain, uint64_t size, uint64_t zeroEnd) {
  if (header_.majorVersion == 3 && size >= kVersion3SizeLimit) return STG_E_DOCFILETOOLARGE;
  DirEntry* e = &directory_[id];
  const uint64_t old = e->size;
  if (size == old) return S_OK;
  UnitSpace& from = SpaceFor(old);
  UnitSpace& to = SpaceFor(size);
  HRESULT hr;
  if (&from == &to) {
    hr = ResizeChain(to, chain, UnitsFor(size, to.UnitShift()));
    if (FAILED(hr)) return hr;
  } else {
    // Crossing the mini-stream cutoff: the kept bytes (fewer than 4096) move
    // to a new chain in the other space, and only then is the old one freed.
    size_t kept = static_cast<size_t>(std::min(old, size));
    std::vector<uint8_t> bytes(kept);
    hr = ReadChain(from, chain, 0, bytes.data(), kept);
    if (FAILED(hr)) return hr;
    UnitList fresh;
    hr = ResizeChain(to, fresh, UnitsFor(size, to.UnitShift()));
    if (SUCCEEDED(hr)) hr = WriteChain(to, fresh, 0, bytes.data(), kept);
    if (FAILED(hr)) {
      // Gives back the units gained so far; the stream still has its old chain, size and data.
      ResizeChain(to, fresh, 0);
      return hr;
    }
    e = &directory_[id];
    ResizeChain(from, chain, 0);
    chain.swap(fresh);
  }
  e->size = size;
  e->start = chain.empty() ? kEndOfChain : chain[0];
  directory_.Changed(id);
  changed_ = true;
  // Units may hold bytes of earlier use, and so may the tail of the old last unit after a shrink.
  if (zeroEnd > old) return ZeroChain(to, chain, old, std::min(zeroEnd, size) - old);
  return S_OK;
}

HRESULT CompoundFile::Flush() {
  if (!writable_ || closed_) return S_OK;
  if (lackedMemory_) return E_OUTOFMEMORY;
  // Stream bytes the sector file kept back go out even when nothing else changed.
  HRESULT hr = file_.WriteHeld();
  if (FAILED(hr) || !changed_) return hr;
  if (FAILED(hr = mini_.Trim())) return hr;
  DirEntry& root = directory_[kRootEntry];
  // Compared first, so that an unchanged mini stream does not cause the root's directory sector to
  // be written.
  if (root.start != mini_.StreamStart() || root.size != mini_.StreamSize()) {
    root.start = mini_.StreamStart();
    root.size = mini_.StreamSize();
    directory_.Changed(kRootEntry);
  }
  if (FAILED(hr = mini_.Flush(&header_))) return hr;
  if (FAILED(hr = directory_.Flush(&header_))) return hr;
  // The FAT follows the mini stream and directory, which live in its sectors, and the header comes
  // last because all three are handed it to update.
  if (FAILED(hr = fat_.Flush(&header_))) return hr;
  uint8_t raw[kHeaderSize];
  header_.Serialize(raw);
  if (std::memcmp(raw, writtenHeader_, kHeaderSize) != 0) {
    if (FAILED(hr = file_.Write(0, raw, kHeaderSize))) return hr;
    // Copied only after the write succeeded, so a failed header write is tried again by the next
    // Flush.
    std::memcpy(writtenHeader_, raw, kHeaderSize);
  }
  // The medium holds every sector the FAT counts, even ones never written.
  const uint64_t wanted = (static_cast<uint64_t>(fat_.SectorCount()) + 1) << header_.sectorShift;
  if (mediumSize_ < wanted) {
    if (FAILED(hr = file_.Size(&mediumSize_))) return hr;
    if (mediumSize_ < wanted) {
      if (FAILED(hr = file_.SetSize(wanted))) return hr;
      mediumSize_ = wanted;
    }
  }
  // Reached only when every step succeeded; after a failure the mark stays and the next Flush
  // starts over.
  changed_ = false;
  return S_OK;
}

HRESULT CompoundFile::CommitWithFlags(DWORD flags, bool objectWrites) {
  // Flags are checked before anything else, so an object that cannot write refuses unknown ones
  // too.
  if (flags & ~DWORD{STGC_OVERWRITE | STGC_ONLYIFCURRENT | STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE | STGC_CONSOLIDATE})
    return STG_E_INVALIDFLAG;
  if (!objectWrites) return S_OK;
  return flags & STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE ? Flush() : Commit();
}

HRESULT CompoundFile::Commit() {
  HRESULT hr = Flush();
  if (FAILED(hr)) return hr;
  if (!writable_ || closed_) return S_OK;
  if (FAILED(hr = file_.Flush())) return hr;
  if (!closeHook_) return S_OK;
  // Taken out of the member before the call, so it cannot run a second time, even if it comes back
  // to this object. A moved-from std::function has no specified content, hence the explicit null.
  CloseHook hook = std::move(closeHook_);
  closeHook_ = nullptr;
  return hook(S_OK);
}

bool CompoundFile::Discard() {
  if (closed_ || !closeHook_) return false;
  // Set before the hook runs, so that neither the hook nor the destructor can cause another flush.
  closed_ = true;
  CloseHook hook = std::move(closeHook_);
  closeHook_ = nullptr;
  hook(STG_E_REVERTED);
  bytes_.reset();
  return true;
}

HRESULT CompoundFile::Close() {
  if (closed_) return S_OK;
  // Also run from destructors: a lack of memory is a failed flush, which the
  // close hook is told (a new file does not replace the old one).
  HRESULT hr = GuardAllocation([&] { return private_ ? Flush() : Commit(); });
  // Not set earlier, because Flush does nothing on a closed file. If Commit has already run the
  // hook, its answer stands; otherwise the hook gets the outcome here and its answer replaces it.
  closed_ = true;
  if (closeHook_) hr = closeHook_(hr);
  closeHook_ = nullptr;
  bytes_.reset();
  return hr;
}

bool CompoundFile::TreesAreValid() const {
  for (EntryId id = 0; id < directory_.Count(); ++id) {
    const DirEntry& e = directory_[id];
    // A storage in no container is not part of the tree and is skipped, while the root has no
    // container and is checked regardless.
    bool isStorage = e.type == EntryType::kRoot || (e.type == EntryType::kStorage && e.container != kNoEntry);
    if (isStorage && !directory_.TreeIsValid(id)) return false;
  }
  return true;
}

}  // namespace vantrel::cfb
