/*
 * Implements a COM class whose objects hold a UTF-16 text and keep it as one stream of a
 * structured storage. DllGetClassObject hands out a single static factory, whose CreateInstance
 * makes the notes; a caller then reaches the text and the persistence through two interfaces of
 * the same object. Each note counts itself in liveCount, and DllCanUnloadNow answers from that
 * count.
 */
#include "storage/testdata/archived_note.h"

#include <atomic>
#include <string>

namespace {

std::atomic<LONG> liveCount{0};

class Note final : public IArchivedNote, public IPersistStorage {
 public:
  Note() { ++liveCount; }
  ~Note() { --liveCount; }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // Both bases derive from IUnknown, so a request for it is always answered through the same
    // base: COM compares IUnknown pointers to tell whether two interfaces belong to one object.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ArchivedInterface)) {
      *out = static_cast<IArchivedNote*>(this);
    } else if (IsEqualIID(riid, IID_IPersist) || IsEqualIID(riid, IID_IPersistStorage)) {
      *out = static_cast<IPersistStorage*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because refs_ no longer exists after the delete.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT GetText(char16_t* buffer, ULONG capacity) override {
    // The terminator needs room too: "abc" fits a capacity of 4 but not of 3.
    if (!buffer || text_.size() >= capacity) return E_INVALIDARG;
    text_.copy(buffer, text_.size());
    buffer[text_.size()] = 0;
    return S_OK;
  }
  HRESULT SetText(const char16_t* text) override {
    text_ = text ? text : u"";
    return S_OK;
  }

  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_ArchivedNote;
    return S_OK;
  }
  // S_OK means changed, so a caller that asks before saving will always save.
  HRESULT IsDirty() override { return S_OK; }
  HRESULT InitNew(IStorage*) override { return S_OK; }
  HRESULT Load(IStorage* storage) override {
    IStream* stream = nullptr;
    HRESULT hr = storage->OpenStream(kArchivedNoteStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
    if (FAILED(hr)) return hr;
    STATSTG stat{};
    hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (SUCCEEDED(hr)) {
      // The stream size is in bytes, the string length in 16-bit units: 6 bytes give 3 units.
      std::u16string text(static_cast<size_t>(stat.cbSize.QuadPart / 2), u'\0');
      ULONG read = 0;
      hr = stream->Read(text.data(), static_cast<ULONG>(text.size() * 2), &read);
      // Assigned only after a successful read, so a failed load leaves the old text in place.
      if (SUCCEEDED(hr)) text_ = text;
    }
    stream->Release();
    return hr;
  }
  HRESULT Save(IStorage* storage, BOOL) override {
    IStream* stream = nullptr;
    // STGM_CREATE replaces an existing stream, so a shorter text leaves no tail of a longer one
    // behind.
    HRESULT hr =
        storage->CreateStream(kArchivedNoteStream, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream);
    if (FAILED(hr)) return hr;
    hr = stream->Write(text_.data(), static_cast<ULONG>(text_.size() * 2), nullptr);
    stream->Release();
    return hr;
  }
  HRESULT SaveCompleted(IStorage*) override { return S_OK; }
  // Load and Save use the storage only during the call, so there is no pointer to give up here.
  HRESULT HandsOffStorage() override { return S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
  std::u16string text_;
};

class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is a static object that is never deleted, so the counts are constants and
  // QueryInterface adds no reference.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* note = new Note;
    const HRESULT hr = note->QueryInterface(riid, out);
    // Drops the reference the note was born with. After a successful query the caller's remains
    // (1, 2, 1); after a failed one the count reaches 0 and the note is deleted.
    static_cast<IArchivedNote*>(note)->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_ArchivedNote)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(riid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return liveCount.load() == 0 ? S_OK : S_FALSE;
}
