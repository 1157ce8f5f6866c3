// One open compound file: header, sector allocator, mini stream and
// directory over a lock-bytes object, with the element and stream-data
// operations the storage and stream objects are built on. Changes are
// made in memory and on the medium as they happen; the changed allocation
// tables, directory sectors and header reach the medium on Flush.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>

#include "platform/cfb/directory.h"
#include "platform/cfb/fat.h"
#include "platform/cfb/header.h"
#include "platform/cfb/mini_stream.h"
#include "platform/cfb/sector_file.h"
#include "platform/com/guarded_call.h"
#include "platform/com/unknown.h"

namespace vantrel::cfb {

class CompoundFile {
 public:
  // Runs once, with the outcome of the last flush (a failure to discard):
  // on the first Commit that reaches the medium, else when the file is
  // discarded or closed; answers the outcome of that commit or close. A new
  // file replacing another is put in place (or dropped) by it.
  using CloseHook = std::function<HRESULT(HRESULT flushed)>;

  // A new, empty version 3 compound file replacing whatever the medium held.
  static HRESULT Create(ILockBytes* bytes, std::shared_ptr<CompoundFile>* out);
  // STG_E_INVALIDHEADER when the medium holds no compound file,
  // STG_E_DOCFILECORRUPT when it holds a damaged one.
  static HRESULT Open(ILockBytes* bytes, bool writable, std::shared_ptr<CompoundFile>* out);

  CompoundFile(ILockBytes* bytes, const Header& header, bool writable);
  ~CompoundFile();
  CompoundFile(const CompoundFile&) = delete;
  CompoundFile& operator=(const CompoundFile&) = delete;

  void SetCloseHook(CloseHook hook) { closeHook_ = std::move(hook); }
  // A private medium is one nobody else can look at while the file is open
  // (a file of our own, opened exclusively): its structures are written on
  // Commit and on close only (as may be the last partial page of a large
  // stream write, see SectorFile::Write), and closing leaves durability to
  // the close hook. Any other medium (global memory the caller may read, a caller's
  // lock-bytes object) gets them after every change of the tree and when an
  // element is released, and is flushed on close.
  void SetMediumPrivate(bool isPrivate) {
    private_ = isPrivate;
    file_.HoldTails(isPrivate);
  }
  // Flush, unless the medium is private.
  HRESULT FlushShared() { return private_ ? S_OK : Flush(); }
  // Flushes and lets go of the medium; element objects still open answer
  // STG_E_REVERTED from then on.
  HRESULT Close();
  // Closes without writing anything more, running the close hook with
  // STG_E_REVERTED: a new file replacing another is dropped and the old one
  // stays. Only a file with a close hook still to run is discarded; answers
  // whether it was.
  bool Discard();
  bool IsOpen() const { return !closed_; }
  bool Writable() const { return writable_; }
  uint16_t MajorVersion() const { return header_.majorVersion; }
  ILockBytes* LockBytes() const { return bytes_.get(); }

  const DirEntry& Entry(EntryId id) const { return directory_[id]; }
  // The element still exists as the object that holds (id, generation) knew it.
  bool IsCurrent(EntryId id, uint32_t generation) const;
  // Marks an element object opened on the entry, or closed again.
  void Opened(EntryId id) { ++directory_[id].openCount; }
  void Closed(EntryId id, uint32_t generation);

  EntryId FindChild(EntryId storage, std::u16string_view name) const;
  EntryId NextChild(EntryId storage, const EntryName* afterName) const {
    return directory_.NextChild(storage, afterName);
  }
  // The sibling after `id` (an element) in directory order, or kNoEntry.
  EntryId NextSibling(EntryId id) const { return directory_.NextSibling(id); }
  std::vector<EntryId> Children(EntryId storage) const { return directory_.Children(storage); }
  HRESULT CreateElement(EntryId storage, const std::u16string& name, EntryType type, EntryId* id);
  // Destroys the element and everything below it.
  void DestroyElement(EntryId id);
  void RenameElement(EntryId id, const std::u16string& name);
  // `id` is `storage` or lies somewhere below it.
  bool IsWithin(EntryId id, EntryId storage) const;
  void SetClass(EntryId id, const GUID& clsid);
  void SetStateBits(EntryId id, uint32_t bits, uint32_t mask);
  void SetTimes(EntryId id, const uint64_t* created, const uint64_t* modified);

  // Stream data. Reading stops at the end of the stream; writing past the
  // end grows the stream, the gap reading as zeros.
  HRESULT ReadStream(EntryId id, uint64_t offset, void* buffer, size_t count, size_t* read);
  HRESULT WriteStream(EntryId id, uint64_t offset, const void* buffer, size_t count);
  HRESULT ResizeStream(EntryId id, uint64_t size);

  // Runs an operation of a storage or stream object under GuardAllocation.
  // Memory that runs out in the middle of a change may leave the tables
  // half changed: a writable file that has seen it answers E_OUTOFMEMORY
  // from every later Flush and Commit, so that nothing of it is stored.
  template <class Body>
  HRESULT Guarded(Body&& body) {
    const HRESULT hr = GuardAllocation(body);
    if (hr == E_OUTOFMEMORY && writable_) lackedMemory_ = true;
    return hr;
  }

  // Writes what changed to the medium (the medium may still buffer it).
  HRESULT Flush();
  // Flush, then the medium's own Flush, then the close hook (see CloseHook).
  HRESULT Commit();
  // IStorage::Commit and IStream::Commit: STG_E_INVALIDFLAG for flags no
  // commit takes; nothing for an object that cannot write; Flush alone for
  // STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE; else Commit.
  HRESULT CommitWithFlags(DWORD flags, bool objectWrites);

  // For tests: every sibling tree is ordered and red-black.
  bool TreesAreValid() const;

 private:
  HRESULT InitEmpty();
  HRESULT Load();
  HRESULT CheckForWriting();
  // The stream's units, followed on first use and kept from then on.
  HRESULT LoadChain(EntryId id, UnitList** chain);
  void ForgetChain(EntryId id) {
    chains_.erase(id);
    if (id == lastChainId_) lastChainId_ = kNoEntry;
  }
  HRESULT Resize(EntryId id, UnitList& chain, uint64_t size, uint64_t zeroEnd);
  UnitSpace& SpaceFor(uint64_t size) {
    return size < kMiniStreamCutoff ? static_cast<UnitSpace&>(mini_) : static_cast<UnitSpace&>(fat_);
  }
  void Touch(EntryId storage);

  ComPtr<ILockBytes> bytes_;
  Header header_;
  bool writable_;
  bool closed_ = false;
  bool changed_ = false;
  bool private_ = false;
  bool lackedMemory_ = false;  // see Guarded
  uint64_t mediumSize_ = 0;
  uint8_t writtenHeader_[kHeaderSize] = {};  // as last written, to skip unchanged ones
  SectorFile file_;
  Fat fat_;
  MiniStream mini_;
  Directory directory_;
  std::unordered_map<EntryId, UnitList> chains_;  // of the streams used so far
  // The chain used last: a stream is mostly read or written many times in a row.
  EntryId lastChainId_ = kNoEntry;
  UnitList* lastChain_ = nullptr;
  CloseHook closeHook_;
};

// Now as a FILETIME value (100 ns units since 1601).
uint64_t FileTimeNow();

}  // namespace vantrel::cfb
