// The reference ULD exchange component. A ULD file here is a compound file
// holding the exchanged document unchanged: FillStorage copies the named
// file's elements into the caller's storage; TakeFromStorage copies the
// caller's storage into memory, and IPersistFile::Save writes that copy as
// the file (replacing an existing one atomically).
#include <atomic>
#include <new>
#include <string>

#include "platform/cfb/storage_api.h"
#include "platform/com/guarded_call.h"
#include "platform/memory/hglobal_lockbytes.h"
#include "uld_exchange/uld_component_base.h"

namespace {

std::atomic<LONG> liveObjects{0};

constexpr DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

HRESULT NewMemoryStorage(ComPtr<IStorage>* storage) {
  ComPtr<ILockBytes> bytes;
  HRESULT hr = CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put());
  // TRUE makes the byte array free its memory block on its last release. The storage holds its own
  // reference to the byte array, so the local one may go at return.
  if (FAILED(hr)) return hr;
  return StgCreateDocfileOnILockBytes(bytes.get(), kCreateMode, 0, storage->put());
}

// A document goes from file to caller through SetFilePath and then FillStorage, and from caller to
// file through TakeFromStorage and then Save. Between those calls path_ and held_ carry the state.
// Each instance counts in liveObjects from constructor to destructor.
class CUldExchange final : public CUldComponentBase {
 public:
  CUldExchange() { ++liveObjects; }

  HRESULT SetFilePath(BSTR path) override {
    if (!path || SysStringLen(path) == 0) return E_INVALIDARG;
    return GuardAllocation([&] {
      path_.assign(path, SysStringLen(path));
    });
  }

  HRESULT FillStorage(IStorage* target) override {
    if (!target) return E_POINTER;
    // The path must have been set by an earlier SetFilePath, Load or remembering Save.
    if (path_.empty()) return E_UNEXPECTED;
    ComPtr<IStorage> file;
    HRESULT hr = StgOpenStorageEx(path_.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, STGFMT_DOCFILE, 0, nullptr, nullptr,
                                  IID_IStorage, file.put_void());
    if (FAILED(hr)) return hr;
    // Nothing is excluded from the copy. CopyTo merges, so elements of the target whose names the
    // file lacks stay there. Committing the target is left to the caller.
    return file->CopyTo(0, nullptr, nullptr, target);
  }

  HRESULT TakeFromStorage(IStorage* source) override {
    if (!source) return E_POINTER;
    ComPtr<IStorage> copy;
    HRESULT hr = NewMemoryStorage(&copy);
    if (FAILED(hr)) return hr;
    hr = source->CopyTo(0, nullptr, nullptr, copy.get());
    if (FAILED(hr)) return hr;
    // The member changes only once the whole copy has succeeded, so a failed call leaves the
    // earlier document for Save.
    held_ = std::move(copy);
    return S_OK;
  }

  // IPersistFile.
  HRESULT IsDirty() override { return held_ ? S_OK : S_FALSE; }
  HRESULT Load(LPCOLESTR path, DWORD) override {
    if (!path || !*path) return E_INVALIDARG;
    ComPtr<IStorage> file;
    HRESULT hr = StgOpenStorageEx(path, STGM_READ | STGM_SHARE_DENY_WRITE, STGFMT_DOCFILE, 0, nullptr, nullptr,
                                  IID_IStorage, file.put_void());
    if (FAILED(hr)) return hr;
    hr = TakeFromStorage(file.get());
    if (FAILED(hr)) return hr;
    return GuardAllocation([&] {
      // Set last, so a file that cannot be opened or copied leaves both the former path and the
      // former document in place.
      path_ = path;
    });
  }
  HRESULT Save(LPCOLESTR path, BOOL remember) override {
    if (!held_) return E_UNEXPECTED;
    return GuardAllocation([&] {
      // A null path means the remembered one; an empty result is refused whichever source it came
      // from.
      std::u16string target = path ? std::u16string(path) : path_;
      if (target.empty()) return E_INVALIDARG;
      ComPtr<IStorage> file;
      HRESULT hr = StgCreateDocfile(target.c_str(), kCreateMode, 0, file.put());
      if (FAILED(hr)) return hr;
      hr = held_->CopyTo(0, nullptr, nullptr, file.get());
      // The new file replaces the old one only once committed.
      if (SUCCEEDED(hr)) hr = file->Commit(STGC_DEFAULT);
      if (FAILED(hr)) return hr;
      // Reached only after the commit succeeded, so a failed save never changes the remembered
      // path.
      if (remember) path_ = target;
      return S_OK;
    });
  }
  HRESULT GetCurFile(LPOLESTR* path) override {
    if (!path) return E_POINTER;
    *path = nullptr;
    // The size is in bytes and includes the terminator: a path of 5 units needs (5 + 1) * 2 = 12.
    // The caller frees the block with CoTaskMemFree.
    const size_t bytes = (path_.size() + 1) * sizeof(OLECHAR);
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!copy) return E_OUTOFMEMORY;
    std::char_traits<char16_t>::copy(copy, path_.c_str(), path_.size() + 1);
    *path = copy;
    // Without a path the caller still gets an allocated empty string, so S_FALSE also leaves it a
    // block to free.
    return path_.empty() ? S_FALSE : S_OK;
  }

 private:
  ~CUldExchange() override { --liveObjects; }

  std::u16string path_;
  ComPtr<IStorage> held_;  // the document last taken, in memory
};

// The one static instance is never deleted, so AddRef and Release answer fixed numbers that are no
// real count; what they change is liveObjects.
class CUldExchangeFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  // The one static factory counts as a lock while clients hold it.
  ULONG AddRef() override {
    ++liveObjects;
    return 2;
  }
  ULONG Release() override {
    --liveObjects;
    return 1;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) CUldExchange;
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(riid, out);
    // Drops the creation reference. After a successful QueryInterface the caller's reference keeps
    // the object alive; after a failed one this release destroys it.
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      ++liveObjects;
    else
      --liveObjects;
    return S_OK;
  }
};

CUldExchangeFactory factory;

}  // namespace

#define VANTREL_EXPORT extern "C" __attribute__((visibility("default")))

VANTREL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_UldExchange)) return CLASS_E_CLASSNOTAVAILABLE;
  // Success goes through the factory's AddRef, so a client holding the factory keeps
  // DllCanUnloadNow at S_FALSE.
  return factory.QueryInterface(riid, out);
}

// Objects, factory references and server locks share this one counter: one object plus one
// LockServer(TRUE) make 2, and both must go before the answer is S_OK.
VANTREL_EXPORT HRESULT DllCanUnloadNow() { return liveObjects.load() == 0 ? S_OK : S_FALSE; }

VANTREL_EXPORT HRESULT DllRegisterServer() { return RunUldRegistrationScript(&factory, true); }

VANTREL_EXPORT HRESULT DllUnregisterServer() { return RunUldRegistrationScript(&factory, false); }
