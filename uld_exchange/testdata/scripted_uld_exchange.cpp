// A ULD exchange component of the tests' own. It logs every call M4DDescr
// makes of it, answers a chosen error at a chosen call, keeps a reference on
// the storage it is handed so that a test can tell whether the caller
// released its own, and counts its live objects. It registers under the
// component's class from the same script as the reference component.
#include <atomic>
#include <string>
#include <utility>

#include "uld_exchange/uld_component_base.h"

namespace {

std::atomic<LONG> liveObjects{0};
std::string calls;        // "create SetFilePath QI-transfer FillStorage ..."
std::string failingCall;  // the call that answers failure
HRESULT failure = E_FAIL;
IStorage* heldStorage = nullptr;  // one reference, taken by the transfer calls

HRESULT Step(const char* name) {
  if (!calls.empty()) calls += ' ';
  calls += name;
  return failingCall == name ? failure : S_OK;
}

void HoldStorage(IStorage* storage) {
  if (heldStorage) heldStorage->Release();
  heldStorage = storage;
  storage->AddRef();
}

class CScriptedExchange final : public CUldComponentBase {
 public:
  CScriptedExchange() { ++liveObjects; }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUldStorageTransfer) || IsEqualIID(riid, IID_IPersistFile)) {
      HRESULT hr = Step(IsEqualIID(riid, IID_IPersistFile) ? "QI-file" : "QI-transfer");
      if (FAILED(hr)) {
        if (out) *out = nullptr;
        return hr;
      }
    }
    return CUldComponentBase::QueryInterface(riid, out);
  }

  HRESULT SetFilePath(BSTR) override { return Step("SetFilePath"); }
  // Leaves the storage empty: a document loads from it as an empty one.
  HRESULT FillStorage(IStorage* storage) override {
    HoldStorage(storage);
    return Step("FillStorage");
  }
  HRESULT TakeFromStorage(IStorage* storage) override {
    HoldStorage(storage);
    return Step("TakeFromStorage");
  }

  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(LPCOLESTR, DWORD) override { return E_NOTIMPL; }
  HRESULT Save(LPCOLESTR, BOOL remember) override { return remember ? E_INVALIDARG : Step("Save"); }
  HRESULT GetCurFile(LPOLESTR* path) override {
    *path = nullptr;
    return E_NOTIMPL;
  }

 private:
  ~CScriptedExchange() override { --liveObjects; }
};

class CScriptedFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** out) override {
    *out = nullptr;
    HRESULT hr = Step("create");
    if (FAILED(hr)) return hr;
    auto* object = new CScriptedExchange;
    hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

CScriptedFactory factory;

}  // namespace

#define VANTREL_EXPORT extern "C" __attribute__((visibility("default")))

VANTREL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  *out = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_UldExchange)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(riid, out);
}

// Kept loaded: the test reads its log after the calls.
VANTREL_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }

VANTREL_EXPORT HRESULT DllRegisterServer() { return RunUldRegistrationScript(&factory, true); }

// The test's controls: the call to fail ("" for none) and its error; the log
// is cleared.
VANTREL_EXPORT void ScriptedUldFailAt(const char* call, HRESULT hr) {
  failingCall = call;
  failure = hr;
  calls.clear();
  if (heldStorage) std::exchange(heldStorage, nullptr)->Release();
}
VANTREL_EXPORT const char* ScriptedUldCalls() { return calls.c_str(); }
VANTREL_EXPORT LONG ScriptedUldLiveObjects() { return liveObjects.load(); }
// Lets go of the storage the last transfer call was handed: the count that
// Release answers, 0 when the caller holds no reference any more (-1 when no
// storage was handed).
VANTREL_EXPORT LONG ScriptedUldReleaseStorage() {
  if (!heldStorage) return -1;
  LONG left = static_cast<LONG>(heldStorage->Release());
  heldStorage = nullptr;
  return left;
}
