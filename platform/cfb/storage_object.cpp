/*
 * Carries out the IStorage calls of one storage on a CompoundFile shared with the other objects of
 * that file. An object holds an entry id and the generation it saw at the start; before a change
 * it checks that the pair is still current and that writing is allowed, then edits the directory
 * through file_ and ends in Changed(), which flushes. CreateChild and OpenChild hold the rules
 * common to streams and storages. Copies and moves read from file_ but write through the target's
 * interface, so the target may belong to another file or another implementation. The root object
 * also closes the file.
 */
#include "platform/cfb/storage_object.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/cfb/element_name.h"
#include "platform/cfb/element_stat.h"
#include "platform/cfb/enum_object.h"
#include "platform/cfb/open_mode.h"
#include "platform/cfb/stream_object.h"

namespace vantrel::cfb {

namespace {

constexpr size_t kCopyChunk = 256 * 1024;
// Modes for elements a copy makes in the target: a stream is just sized and written, while a
// storage may be one to merge into and gets children of its own.
constexpr DWORD kChildWrite = STGM_WRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kChildReadWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// An SNB is an array of name pointers that ends with a null pointer. A null SNB excludes nothing.
bool IsExcluded(SNB names, std::u16string_view elementName) {
  if (!names) return false;
  for (OLECHAR** name = names; *name; ++name)
    if (SameElementName(*name, elementName)) return true;
  return false;
}

}  // namespace

// The initialisers run in the order the members are declared, so file_ is set before generation_
// reads through it. The parameter file has been moved from by then and must not be used here.
StorageObject::StorageObject(std::shared_ptr<CompoundFile> file, EntryId id, DWORD mode, bool root)
    : file_(std::move(file)), id_(id), generation_(file_->Entry(id).generation), mode_(mode), root_(root) {
  file_->Opened(id_);
}

StorageObject::~StorageObject() {
  // The id alone does not tell whether the entry is still the element this object was opened on,
  // so the generation goes with it.
  file_->Closed(id_, generation_);
  // Objects of sub-storages can outlive the root. They then find the file closed and skip the
  // flush.
  if (root_)
    file_->Close();
  else if (file_->IsOpen())
    file_->Guarded([&] { return file_->FlushShared(); });  // a destructor answers nothing
}

// Being current is checked first, so an object whose element was destroyed answers STG_E_REVERTED
// whatever its mode. Writing then needs both this object's mode and a writable file.
HRESULT StorageObject::CheckChange() const {
  HRESULT hr = CheckCurrent();
  if (FAILED(hr)) return hr;
  return CanWrite(mode_) && file_->Writable() ? S_OK : STG_E_ACCESSDENIED;
}

// The flush result becomes the result of the changing call. A failed flush is reported, but the
// change already made through file_ is not undone here.
HRESULT StorageObject::Changed() { return file_->FlushShared(); }

// Reserved values, mode, name and write access are all checked before an existing element is
// touched, so a call refused for one of them leaves that element in place.
HRESULT StorageObject::CreateChild(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2, EntryType type,
                                   EntryId* id) {
  HRESULT hr = CheckCurrent();
  if (FAILED(hr)) return hr;
  if (reserved1 || reserved2) return STG_E_INVALIDPARAMETER;
  if (FAILED(hr = CheckElementMode(mode, true))) return hr;
  std::u16string checked;
  if (FAILED(hr = CheckElementName(name, &checked))) return hr;
  if (FAILED(hr = CheckChange())) return hr;
  const EntryId existing = file_->FindChild(id_, checked);
  if (existing != kNoEntry) {
    if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
    // Replacing is refused while an object is open on the element itself; DestroyElement has no
    // such check.
    if (file_->Entry(existing).openCount > 0) return STG_E_ACCESSDENIED;
    file_->DestroyElement(existing);
  }
  hr = file_->CreateElement(id_, checked, type, id);
  // An element of the same name may already have been destroyed above, so the directory is flushed
  // even now. The caller gets the error of the creation, not that of the flush.
  if (FAILED(hr)) {
    Changed();
    return hr;
  }
  return Changed();
}

HRESULT StorageObject::OpenChild(const OLECHAR* name, DWORD mode, EntryType type, EntryId* id) {
  HRESULT hr = CheckCurrent();
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CheckElementMode(mode, false))) return hr;
  std::u16string checked;
  if (FAILED(hr = CheckElementName(name, &checked))) return hr;
  const EntryId found = file_->FindChild(id_, checked);
  // A stream asked for as a storage, or the reverse, counts as not found.
  if (found == kNoEntry || file_->Entry(found).type != type) return STG_E_FILENOTFOUND;
  // A child cannot be given more access than its parent has: under a storage opened for reading,
  // STGM_READWRITE is denied and STGM_READ passes this check.
  if (CanWrite(mode) && !(CanWrite(mode_) && file_->Writable())) return STG_E_ACCESSDENIED;
  // An element that is already open is refused even if both sides just want to read.
  if (file_->Entry(found).openCount > 0) return STG_E_ACCESSDENIED;
  *id = found;
  return S_OK;
}

HRESULT StorageObject::CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** out) {
  return file_->Guarded([&]() -> HRESULT {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    EntryId id;
    HRESULT hr = CreateChild(name, mode, reserved1, reserved2, EntryType::kStream, &id);
    if (FAILED(hr)) return hr;
    *out = new (std::nothrow) StreamObject(file_, id, mode & ~DWORD{STGM_CREATE});
    return *out ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT StorageObject::OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2, IStream** out) {
  return file_->Guarded([&]() -> HRESULT {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (reserved1 || reserved2) return STG_E_INVALIDPARAMETER;
    EntryId id;
    HRESULT hr = OpenChild(name, mode, EntryType::kStream, &id);
    if (FAILED(hr)) return hr;
    *out = new (std::nothrow) StreamObject(file_, id, mode);
    return *out ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT StorageObject::CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                     IStorage** out) {
  return file_->Guarded([&]() -> HRESULT {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    EntryId id;
    // STGM_CREATE has done its work once CreateChild returns. It is taken out of the mode the new
    // object keeps, which Stat later reports as grfMode.
    HRESULT hr = CreateChild(name, mode, reserved1, reserved2, EntryType::kStorage, &id);
    if (FAILED(hr)) return hr;
    *out = new (std::nothrow) StorageObject(file_, id, mode & ~DWORD{STGM_CREATE}, false);
    return *out ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT StorageObject::OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                                   IStorage** out) {
  return file_->Guarded([&]() -> HRESULT {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (priority || exclude) return STG_E_INVALIDFUNCTION;  // both need transacted or priority mode
    if (reserved) return STG_E_INVALIDPARAMETER;
    EntryId id;
    HRESULT hr = OpenChild(name, mode, EntryType::kStorage, &id);
    if (FAILED(hr)) return hr;
    *out = new (std::nothrow) StorageObject(file_, id, mode, false);
    return *out ? S_OK : E_OUTOFMEMORY;
  });
}

// Without this check a copy of A into its own child B would not end: B is created again inside B,
// the list of B's children then holds that new B, and so on downwards.
HRESULT StorageObject::CheckTarget(EntryId source, IStorage* target) const {
  ComPtr<IStorage> ours;
  // A storage of another implementation does not know this id, so it cannot lie in our file and is
  // accepted. One that does answer it is a StorageObject, which makes the cast below valid.
  if (FAILED(target->QueryInterface(IID_CompoundFileStorage, ours.put_void()))) return S_OK;
  auto* object = static_cast<StorageObject*>(ours.get());
  if (object->file_ != file_) return S_OK;
  return file_->IsWithin(object->id_, source) ? STG_E_ACCESSDENIED : S_OK;
}

HRESULT StorageObject::CopyStreamData(EntryId id, IStream* target) {
  const uint64_t size = file_->Entry(id).size;
  ULARGE_INTEGER newSize;
  newSize.QuadPart = size;
  HRESULT hr = target->SetSize(newSize);  // one allocation instead of many
  if (FAILED(hr)) return hr;
  // The buffer is never larger than the stream. With full reads, 600000 bytes pass through 262144
  // bytes of buffer in pieces of 262144, 262144 and 75712. An empty stream gets no buffer and
  // skips the loop, with its size already set to 0.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(size, kCopyChunk)));
  for (uint64_t done = 0; done < size;) {
    size_t got = 0;
    hr = file_->ReadStream(id, done, chunk.data(), chunk.size(), &got);
    if (FAILED(hr)) return hr;
    // The entry promises more bytes than can be read. Going on would repeat the same read for
    // ever.
    if (got == 0) return STG_E_DOCFILECORRUPT;
    ULONG written = 0;
    hr = target->Write(chunk.data(), static_cast<ULONG>(got), &written);
    if (FAILED(hr)) return hr;
    // A short write that reports success is taken as a full medium; otherwise the missing bytes
    // would leave a gap.
    if (written != got) return STG_E_MEDIUMFULL;
    done += got;
  }
  return S_OK;
}

// Copies one element under a name of the caller's choice for MoveElementTo. STGM_CREATE replaces a
// storage of that name, whereas CopyChildren merges into it.
HRESULT StorageObject::CopyElement(EntryId id, IStorage* target, const OLECHAR* name) {
  if (file_->Entry(id).type == EntryType::kStream) return CopyStream(id, target, name);
  ComPtr<IStorage> storage;
  HRESULT hr = target->CreateStorage(name, STGM_CREATE | kChildReadWrite, 0, 0, storage.put());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CopyStorageHeader(id, storage.get()))) return hr;
  return CopyChildren(id, storage.get(), true, true, nullptr);
}

HRESULT StorageObject::CopyStream(EntryId id, IStorage* target, const OLECHAR* name) {
  ComPtr<IStream> stream;
  HRESULT hr = target->CreateStream(name, STGM_CREATE | kChildWrite, 0, 0, stream.put());
  if (FAILED(hr)) return hr;
  return CopyStreamData(id, stream.get());
}

HRESULT StorageObject::CopyStorageHeader(EntryId id, IStorage* target) {
  // Both values are taken by value before the target is touched, since the target may lie in the
  // same file, whose entries the calls below change.
  const GUID clsid = file_->Entry(id).clsid;
  const uint32_t bits = file_->Entry(id).stateBits;
  HRESULT hr = target->SetClass(clsid);
  // The full mask makes the target's state bits equal to the source's instead of adding to them.
  return FAILED(hr) ? hr : target->SetStateBits(bits, 0xFFFFFFFF);
}

HRESULT StorageObject::CopyChildren(EntryId storage, IStorage* target, bool streams, bool storages, SNB excludeNames) {
  // One frame per storage being copied, on the heap: a deep tree needs no
  // deep call stack. Only the top level leaves elements out.
  struct Frame {
    std::vector<EntryId> children;
    size_t next;
    ComPtr<IStorage> target;
  };
  std::vector<Frame> frames;
  // Storages are copied depth first. With children s1, A, s2, and x inside A, the order is s1, A,
  // x, s2.
  frames.push_back({file_->Children(storage), 0, ComPtr<IStorage>(target)});
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.next == frame.children.size()) {
      frames.pop_back();
      continue;
    }
    const bool top = frames.size() == 1;
    // next moves on before anything is pushed, so that the loop resumes at the following sibling
    // when this frame is on top again. push_back may move the frames, so the reference frame is
    // not used after it.
    const EntryId child = frame.children[frame.next++];
    const DirEntry& e = file_->Entry(child);
    if (top && IsExcluded(excludeNames, e.name)) continue;
    // Copied out because the target may be in the same file, where creating elements can change
    // the entries that e refers to. It also gives the calls below a terminated string.
    const std::u16string name(e.name.view());
    if (e.type == EntryType::kStream) {
      // Leaving out streams concerns those directly in the top storage; streams inside copied
      // sub-storages are still copied.
      if (!top || streams) {
        HRESULT hr = CopyStream(child, frame.target.get(), name.c_str());
        if (FAILED(hr)) return hr;
      }
      continue;
    }
    if (top && !storages) continue;
    // CopyTo merges into a storage of the same name that the target holds.
    ComPtr<IStorage> into;
    HRESULT hr = frame.target->OpenStorage(name.c_str(), nullptr, kChildReadWrite, nullptr, 0, into.put());
    // Any failure to open leads here, also when the target has a stream of that name, which
    // STGM_CREATE then asks to replace.
    if (FAILED(hr)) hr = frame.target->CreateStorage(name.c_str(), STGM_CREATE | kChildReadWrite, 0, 0, into.put());
    // A storage that was merged into takes over the source's class id and state bits too.
    if (SUCCEEDED(hr)) hr = CopyStorageHeader(child, into.get());
    if (FAILED(hr)) return hr;
    frames.push_back({file_->Children(child), 0, std::move(into)});
  }
  return S_OK;
}

HRESULT StorageObject::CopyTo(DWORD excludeCount, const IID* excludeIids, SNB excludeNames, IStorage* target) {
  return file_->Guarded([&]() -> HRESULT {
    HRESULT hr = CheckCurrent();
    if (FAILED(hr)) return hr;
    if (!target) return STG_E_INVALIDPOINTER;
    if (excludeCount && !excludeIids) return STG_E_INVALIDPOINTER;
    // Excluding IID_IStream or IID_IStorage drops that kind of child at the top level; other ids
    // have no effect.
    bool streams = true, storages = true;
    for (DWORD i = 0; i < excludeCount; ++i) {
      if (IsEqualIID(excludeIids[i], IID_IStream)) streams = false;
      if (IsEqualIID(excludeIids[i], IID_IStorage)) storages = false;
    }
    if (FAILED(hr = CheckTarget(id_, target))) return hr;
    // The top storage passes on its class id but not its state bits, and keeps back even the class
    // id when storages are excluded. Sub-storages hand over both.
    if (storages) {
      if (FAILED(hr = target->SetClass(file_->Entry(id_).clsid))) return hr;
    }
    return CopyChildren(id_, target, streams, storages, excludeNames);
  });
}

HRESULT StorageObject::MoveElementTo(const OLECHAR* name, IStorage* target, const OLECHAR* newName, DWORD flags) {
  return file_->Guarded([&]() -> HRESULT {
    HRESULT hr = CheckCurrent();
    if (FAILED(hr)) return hr;
    if (!target) return STG_E_INVALIDPOINTER;
    if (flags != STGMOVE_MOVE && flags != STGMOVE_COPY) return STG_E_INVALIDFLAG;
    std::u16string source, destination;
    if (FAILED(hr = CheckElementName(name, &source))) return hr;
    if (FAILED(hr = CheckElementName(newName, &destination))) return hr;
    const EntryId id = file_->FindChild(id_, source);
    if (id == kNoEntry) return STG_E_FILENOTFOUND;
    // A move removes the source, so it needs write access here and an element that is not open. A
    // copy works from a storage opened for reading.
    if (flags == STGMOVE_MOVE) {
      if (FAILED(hr = CheckChange())) return hr;
      if (file_->Entry(id).openCount > 0) return STG_E_ACCESSDENIED;
    }
    // The source is the element, not this storage: A may be copied beside itself under another
    // name, but not into A or below it.
    if (FAILED(hr = CheckTarget(id, target))) return hr;
    // Onto itself: a move is a rename, a copy has nothing to copy from once
    // the target is replaced.
    ComPtr<IStorage> ours;
    if (SUCCEEDED(target->QueryInterface(IID_CompoundFileStorage, ours.put_void()))) {
      auto* object = static_cast<StorageObject*>(ours.get());
      // All three must match. A move within this storage to a different name is not caught here
      // and goes through copy and destroy.
      if (object->file_ == file_ && object->id_ == id_ && SameElementName(destination, file_->Entry(id).name)) {
        if (flags == STGMOVE_COPY) return STG_E_ACCESSDENIED;
        return RenameElement(name, newName);
      }
    }
    // The source is destroyed only after the whole copy has succeeded, so a failed copy leaves it
    // in place.
    if (FAILED(hr = CopyElement(id, target, destination.c_str()))) return hr;
    if (flags == STGMOVE_MOVE) {
      file_->DestroyElement(id);
      return Changed();
    }
    return S_OK;
  });
}

HRESULT StorageObject::Commit(DWORD flags) {
  return file_->Guarded([&]() -> HRESULT {
    HRESULT hr = CheckCurrent();
    if (FAILED(hr)) return hr;
    // Also reached from sub-storages; the second argument tells the file whether this object may
    // write.
    return file_->CommitWithFlags(flags, CanWrite(mode_) && file_->Writable());
  });
}

// Direct mode: every change is already made; there is nothing to take back.
HRESULT StorageObject::Revert() {
  // On a sub-storage the call succeeds and changes nothing.
  return file_->Guarded([&]() -> HRESULT {
    HRESULT hr = CheckCurrent();
    if (FAILED(hr)) return hr;
    // A new file not yet committed over the one it replaces is dropped whole;
    // otherwise direct mode has nothing to revert.
    if (root_) file_->Discard();
    return S_OK;
  });
}

HRESULT StorageObject::EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** out) {
  return file_->Guarded([&]() -> HRESULT {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    HRESULT hr = CheckCurrent();
    if (FAILED(hr)) return hr;
    if (reserved1 || reserved2 || reserved3) return STG_E_INVALIDPARAMETER;
    *out = new (std::nothrow) EnumObject(file_, id_);
    return *out ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT StorageObject::DestroyElement(const OLECHAR* name) {
  return file_->Guarded([&]() -> HRESULT {
    HRESULT hr = CheckCurrent();
    if (FAILED(hr)) return hr;
    std::u16string checked;
    if (FAILED(hr = CheckElementName(name, &checked))) return hr;
    if (FAILED(hr = CheckChange())) return hr;
    const EntryId id = file_->FindChild(id_, checked);
    if (id == kNoEntry) return STG_E_FILENOTFOUND;
    // Objects still open on the element (or below it) answer STG_E_REVERTED.
    file_->DestroyElement(id);
    return Changed();
  });
}

HRESULT StorageObject::RenameElement(const OLECHAR* oldName, const OLECHAR* newName) {
  return file_->Guarded([&]() -> HRESULT {
    HRESULT hr = CheckCurrent();
    if (FAILED(hr)) return hr;
    std::u16string from, to;
    if (FAILED(hr = CheckElementName(oldName, &from))) return hr;
    if (FAILED(hr = CheckElementName(newName, &to))) return hr;
    if (FAILED(hr = CheckChange())) return hr;
    const EntryId id = file_->FindChild(id_, from);
    if (id == kNoEntry) return STG_E_FILENOTFOUND;
    const EntryId clash = file_->FindChild(id_, to);
    // The new name may find the element itself, as with "data" and "Data", which the format treats
    // as equal. That is a change of spelling, not a clash.
    if (clash != kNoEntry && clash != id) return STG_E_FILEALREADYEXISTS;
    if (file_->Entry(id).openCount > 0) return STG_E_ACCESSDENIED;
    file_->RenameElement(id, to);
    return Changed();
  });
}

HRESULT StorageObject::SetElementTimes(const OLECHAR* name, const FILETIME* ctime, const FILETIME*,
                                       const FILETIME* mtime) {
  return file_->Guarded([&]() -> HRESULT {
    HRESULT hr = CheckChange();
    if (FAILED(hr)) return hr;
    // A null name means this storage itself.
    EntryId id = id_;
    if (name) {
      std::u16string checked;
      if (FAILED(hr = CheckElementName(name, &checked))) return hr;
      id = file_->FindChild(id_, checked);
      if (id == kNoEntry) return STG_E_FILENOTFOUND;
    }
    // The format keeps no access time.
    const uint64_t created = ctime ? FromFileTime(*ctime) : 0;
    const uint64_t modified = mtime ? FromFileTime(*mtime) : 0;
    // A time the caller left out is passed on as a null pointer, so the 0 put in its place above
    // is not taken for a time.
    file_->SetTimes(id, ctime ? &created : nullptr, mtime ? &modified : nullptr);
    return Changed();
  });
}

HRESULT StorageObject::SetClass(REFCLSID clsid) {
  HRESULT hr = CheckChange();
  if (FAILED(hr)) return hr;
  file_->SetClass(id_, clsid);
  return Changed();
}

HRESULT StorageObject::SetStateBits(DWORD stateBits, DWORD mask) {
  HRESULT hr = CheckChange();
  if (FAILED(hr)) return hr;
  file_->SetStateBits(id_, stateBits, mask);
  return Changed();
}

HRESULT StorageObject::Stat(STATSTG* stat, DWORD flags) {
  return file_->Guarded([&]() -> HRESULT {
    if (!stat) return STG_E_INVALIDPOINTER;
    HRESULT hr = CheckCurrent();
    if (FAILED(hr)) return hr;
    if (flags & ~DWORD{STATFLAG_NONAME | STATFLAG_NOOPEN}) return STG_E_INVALIDFLAG;
    // The root's name comes from rootName_, so FillElementStat is told to leave the name out and
    // the path is added below. Sub-storages get the name from their entry unless the caller
    // declined it.
    const bool rootName = root_ && !(flags & STATFLAG_NONAME);
    hr = FillElementStat(file_->Entry(id_), rootName ? STATFLAG_NONAME : (flags & STATFLAG_NONAME), stat);
    if (FAILED(hr)) return hr;
    if (rootName && !rootName_.empty()) {
      // Room for the terminator is included: a path of 5 characters takes (5 + 1) * 2 = 12 bytes.
      // The caller frees the string with CoTaskMemFree, so it has to come from CoTaskMemAlloc.
      const size_t bytes = (rootName_.size() + 1) * sizeof(OLECHAR);
      stat->pwcsName = static_cast<OLECHAR*>(CoTaskMemAlloc(bytes));
      if (!stat->pwcsName) return STG_E_INSUFFICIENTMEMORY;
      std::char_traits<char16_t>::copy(stat->pwcsName, rootName_.c_str(), rootName_.size() + 1);
    }
    // The mode belongs to this open object and not to the directory entry, so it is filled in
    // here.
    stat->grfMode = mode_;
    return S_OK;
  });
}

}  // namespace vantrel::cfb
