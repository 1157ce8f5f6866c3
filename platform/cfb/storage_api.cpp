/*
 * Offers the C-style functions that create, open and probe compound files, plus small helpers for
 * class ids and saving objects. The create and open calls check their arguments and mode first,
 * then get a CompoundFile over an ILockBytes, and end in MakeRoot, which wraps the root entry as
 * the caller's IStorage. They set `*out` to null before the other checks, so a caller sees null on
 * failure. The helpers at the end work through the COM interfaces they are given and know nothing
 * of CompoundFile.
 */
#include "platform/cfb/storage_api.h"

#include <memory>
#include <new>

#include "platform/cfb/compound_file.h"
#include "platform/cfb/header.h"
#include "platform/cfb/open_mode.h"
#include "platform/cfb/storage_object.h"
#include "platform/com/guarded_call.h"
#include "platform/memory/file_lockbytes.h"

namespace vantrel::cfb {
namespace {

using memory::FileDisposition;

// Direct mode with write access needs exclusive sharing, as on the original
// platform; a second writer of the same file would damage it.
HRESULT CheckDirectSharing(DWORD mode) {
  // Read-only modes pass with any sharing; read-write with STGM_SHARE_DENY_WRITE, for example, is
  // refused.
  return CanWrite(mode) && (mode & STGM_SHARE_MASK) != STGM_SHARE_EXCLUSIVE ? STG_E_INVALIDFLAG : S_OK;
}

// A failed Stat or a missing name gives an empty string, not an error, so a storage can still be
// made on unnamed lock bytes. The name Stat returns belongs to the caller and must be freed with
// CoTaskMemFree.
std::u16string LockBytesName(ILockBytes* bytes) {
  STATSTG stat{};
  if (FAILED(bytes->Stat(&stat, STATFLAG_DEFAULT)) || !stat.pwcsName) return {};
  std::u16string name(stat.pwcsName);
  CoTaskMemFree(stat.pwcsName);
  return name;
}

// On a failed allocation `*out` is left untouched; the public functions have already set it to
// null.
HRESULT MakeRoot(std::shared_ptr<CompoundFile> file, DWORD mode, std::u16string name, IStorage** out) {
  auto* root = new (std::nothrow) StorageObject(std::move(file), kRootEntry, mode, true);
  if (!root) return E_OUTOFMEMORY;
  root->SetRootName(std::move(name));
  *out = root;
  return S_OK;
}

HRESULT OpenOnLockBytes(ILockBytes* bytes, DWORD mode, std::shared_ptr<CompoundFile>* file) {
  return CompoundFile::Open(bytes, CanWrite(mode), file);
}

// Name, mode and sharing are checked before the file is opened, so a bad call does not touch the
// disk.
HRESULT OpenFile(const WCHAR* name, DWORD mode, IStorage** out) {
  if (!name || !*name) return STG_E_INVALIDNAME;
  HRESULT hr = CheckRootMode(mode, false);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CheckDirectSharing(mode))) return hr;
  ComPtr<ILockBytes> bytes;
  hr = memory::OpenFileLockBytes(name, mode, FileDisposition::kOpenExisting, bytes.put());
  if (FAILED(hr)) return hr;
  std::shared_ptr<CompoundFile> file;
  hr = OpenOnLockBytes(bytes.get(), mode, &file);
  // Set only where this code opened the lock bytes itself; the functions that take an ILockBytes
  // from the caller leave it unset.
  if (SUCCEEDED(hr)) file->SetMediumPrivate(true);
  // A file that holds no compound file (an empty one included) answers as
  // the original platform does.
  if (hr == STG_E_INVALIDHEADER) return STG_E_FILEALREADYEXISTS;
  if (FAILED(hr)) return hr;
  return MakeRoot(std::move(file), mode, name, out);
}

}  // namespace
}  // namespace vantrel::cfb

using namespace vantrel::cfb;

PLATFORM_API HRESULT StgCreateDocfile(const WCHAR* name, DWORD mode, DWORD reserved, IStorage** out) {
  return GuardAllocation([&]() -> HRESULT {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (reserved) return STG_E_INVALIDPARAMETER;
    HRESULT hr = CheckRootMode(mode, true);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = CheckDirectSharing(mode))) return hr;
    // Converting an existing flat file into a compound file is not offered.
    if (mode & STGM_CONVERT) return STG_E_INVALIDFLAG;
    // A null name asks for a temporary file, but an empty one is an error.
    if (name && !*name) return STG_E_INVALIDNAME;
    // The order matters: without a name the file is temporary even if STGM_CREATE is set. With a
    // name and no STGM_CREATE, kCreateNew is asked for.
    const FileDisposition disposition = !name                  ? FileDisposition::kTemporary
                                        : (mode & STGM_CREATE) ? FileDisposition::kReplace
                                                               : FileDisposition::kCreateNew;
    std::u16string rootName = name ? name : u"";
    ComPtr<ILockBytes> bytes;
    hr = vantrel::memory::OpenFileLockBytes(name, mode, disposition, bytes.put());
    if (FAILED(hr)) return hr;
    // The name of a temporary file is known only once it has been opened.
    if (!name) rootName = LockBytesName(bytes.get());
    std::shared_ptr<CompoundFile> file;
    if (FAILED(hr = CompoundFile::Create(bytes.get(), &file))) return hr;
    file->SetMediumPrivate(true);
    if (disposition == FileDisposition::kReplace) {
      // The new file takes the old one's place once it is complete.
      ILockBytes* raw = bytes.get();
      // The hook holds a plain pointer and adds no reference, so the lock bytes must still be
      // alive when it runs. FinishFileLockBytes is called after a failed flush too, with false;
      // the flush error then wins over its own result.
      file->SetCloseHook([raw](HRESULT flushed) {
        const HRESULT finished = vantrel::memory::FinishFileLockBytes(raw, SUCCEEDED(flushed));
        return FAILED(flushed) ? flushed : finished;
      });
    }
    // Without its root the new file is dropped, and a file it was to
    // replace stays as it was.
    hr = MakeRoot(file, mode & ~DWORD{STGM_CREATE}, std::move(rootName), out);
    // `file` was copied into MakeRoot, not moved, so that it is still here to discard.
    if (FAILED(hr)) file->Discard();
    return hr;
  });
}

PLATFORM_API HRESULT StgOpenStorage(const WCHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                                    IStorage** out) {
  return GuardAllocation([&]() -> HRESULT {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (reserved) return STG_E_INVALIDPARAMETER;
    if (priority || exclude) return STG_E_INVALIDFUNCTION;  // both need priority or transacted mode
    return OpenFile(name, mode, out);
  });
}

// The unnamed DWORD is ignored, and of the options only the version is looked at. The three
// accepted formats all lead to the same OpenFile.
PLATFORM_API HRESULT StgOpenStorageEx(const WCHAR* name, DWORD mode, DWORD format, DWORD, STGOPTIONS* options,
                                      void* reserved, REFIID riid, void** out) {
  return GuardAllocation([&]() -> HRESULT {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (reserved) return STG_E_INVALIDPARAMETER;
    if (format != STGFMT_DOCFILE && format != STGFMT_ANY && format != STGFMT_STORAGE) return STG_E_INVALIDPARAMETER;
    if (options && options->usVersion > 2) return STG_E_INVALIDPARAMETER;
    // An IID_IUnknown request gets the same IStorage pointer, so no QueryInterface is needed.
    if (!IsEqualIID(riid, IID_IStorage) && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    IStorage* storage = nullptr;
    HRESULT hr = OpenFile(name, mode, &storage);
    if (FAILED(hr)) return hr;
    *out = storage;
    return S_OK;
  });
}

PLATFORM_API HRESULT StgCreateDocfileOnILockBytes(ILockBytes* bytes, DWORD mode, DWORD reserved, IStorage** out) {
  return GuardAllocation([&]() -> HRESULT {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!bytes) return STG_E_INVALIDPOINTER;
    if (reserved) return STG_E_INVALIDPARAMETER;
    HRESULT hr = CheckRootMode(mode, true);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = CheckDirectSharing(mode))) return hr;
    if (mode & (STGM_CONVERT | STGM_DELETEONRELEASE)) return STG_E_INVALIDFLAG;
    // Without STGM_CREATE only empty lock bytes are accepted: a size of 1 byte already gives
    // STG_E_FILEALREADYEXISTS. With the flag the size is not looked at.
    if (!(mode & STGM_CREATE)) {
      STATSTG stat{};
      // STATFLAG_NONAME leaves no name string to free.
      if (FAILED(hr = bytes->Stat(&stat, STATFLAG_NONAME))) return hr;
      if (stat.cbSize.QuadPart != 0) return STG_E_FILEALREADYEXISTS;
    }
    std::shared_ptr<CompoundFile> file;
    if (FAILED(hr = CompoundFile::Create(bytes, &file))) return hr;
    // The create flag has done its work and is taken out of the mode the root storage gets.
    return MakeRoot(std::move(file), mode & ~DWORD{STGM_CREATE}, LockBytesName(bytes), out);
  });
}

PLATFORM_API HRESULT StgOpenStorageOnILockBytes(ILockBytes* bytes, IStorage* priority, DWORD mode, SNB exclude,
                                                DWORD reserved, IStorage** out) {
  return GuardAllocation([&]() -> HRESULT {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!bytes) return STG_E_INVALIDPOINTER;
    if (reserved) return STG_E_INVALIDPARAMETER;
    if (priority || exclude) return STG_E_INVALIDFUNCTION;
    HRESULT hr = CheckRootMode(mode, false);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = CheckDirectSharing(mode))) return hr;
    std::shared_ptr<CompoundFile> file;
    // An error from Open goes back as it is; the change of STG_E_INVALIDHEADER to
    // STG_E_FILEALREADYEXISTS is made only in OpenFile.
    if (FAILED(hr = OpenOnLockBytes(bytes, mode, &file))) return hr;
    return MakeRoot(std::move(file), mode, LockBytesName(bytes), out);
  });
}

// S_FALSE means the file was read but is no compound file. It also passes SUCCEEDED, so callers
// must compare with S_OK.
PLATFORM_API HRESULT StgIsStorageFile(const WCHAR* name) {
  return GuardAllocation([&]() -> HRESULT {
    if (!name || !*name) return STG_E_INVALIDNAME;
    ComPtr<ILockBytes> bytes;
    HRESULT hr = vantrel::memory::OpenFileLockBytes(name, STGM_READ | STGM_SHARE_DENY_NONE,
                                                    vantrel::memory::FileDisposition::kOpenExisting, bytes.put());
    if (FAILED(hr)) return hr;
    uint8_t raw[kHeaderSize];
    ULARGE_INTEGER zero;
    zero.QuadPart = 0;
    ULONG read = 0;
    if (FAILED(hr = bytes->ReadAt(zero, raw, kHeaderSize, &read))) return hr;
    // A file shorter than the header, an empty one included, is an answer and not an error.
    if (read < kHeaderSize) return S_FALSE;
    Header header;
    // Only the header is parsed; S_OK says nothing about the directory or the streams behind it.
    return SUCCEEDED(Header::Parse(raw, &header)) ? S_OK : S_FALSE;
  });
}

PLATFORM_API HRESULT WriteClassStg(IStorage* storage, REFCLSID clsid) {
  if (!storage) return E_INVALIDARG;
  return storage->SetClass(clsid);
}

// `*clsid` is written only on success.
PLATFORM_API HRESULT ReadClassStg(IStorage* storage, CLSID* clsid) {
  if (!storage || !clsid) return E_INVALIDARG;
  STATSTG stat{};
  HRESULT hr = storage->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  *clsid = stat.clsid;
  return S_OK;
}

// The class id goes in before the object's data, and the commit comes after both. A failure
// returns at once, without SaveCompleted and without undoing the earlier steps.
PLATFORM_API HRESULT OleSave(IPersistStorage* object, IStorage* storage, BOOL sameAsLoad) {
  if (!object || !storage) return E_INVALIDARG;
  CLSID clsid;
  HRESULT hr = object->GetClassID(&clsid);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = WriteClassStg(storage, clsid))) return hr;
  if (FAILED(hr = object->Save(storage, sameAsLoad))) return hr;
  if (FAILED(hr = storage->Commit(STGC_DEFAULT))) return hr;
  // The object may leave its no-scribble state; the storage it holds is
  // unchanged, so it is told so with a null storage. Its answer does not
  // undo a save that has been made.
  object->SaveCompleted(nullptr);
  return S_OK;
}
