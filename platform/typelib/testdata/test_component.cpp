// The test server: DllGetClassObject hands out one cached class object;
// DllCanUnloadNow answers S_OK while no widget, class-object reference or
// server lock is outstanding.
#include "platform/typelib/testdata/test_component.h"

#include <atomic>

namespace {

std::atomic<LONG> liveCount{0};  // widgets + client references on the factory + locks
// Never goes down, so it counts creations and not the widgets still alive.
LONG createdCount = 0;

// Starts with one reference, owned by whoever called new. The constructor and destructor keep
// liveCount in step with the object's lifetime.
class Widget final : public ITestWidget {
 public:
  Widget() { ++liveCount; }
  ~Widget() { --liveCount; }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITestWidget)) {
      *out = static_cast<ITestWidget*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    if (!sum) return E_POINTER;
    *sum = a + b;
    return S_OK;
  }
  HRESULT CreatedCount(LONG* count) override {
    if (!count) return E_POINTER;
    *count = createdCount;
    return S_OK;
  }

 private:
  ULONG refs_ = 1;
};

// A static object that is never deleted: its Release only counts. The starting reference is the
// library's own, so refs_ stays at 1 or above while clients balance their calls.
class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The library keeps the first reference; clients' references count as locks.
  ULONG AddRef() override {
    ULONG n = ++refs_;
    // Only the step from 1 to 2, the first client reference, counts as live; further references
    // leave liveCount alone. Release undoes it on the step from 2 back to 1.
    if (n == 2) ++liveCount;
    return n;
  }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 1) --liveCount;
    return n;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* widget = new Widget;
    ++createdCount;
    // The new widget holds one reference. On success QueryInterface makes it two and Release
    // leaves the caller's one; on failure Release drops the last one and deletes the widget,
    // though createdCount still includes it.
    HRESULT hr = widget->QueryInterface(riid, out);
    widget->Release();
    return hr;
  }
  // Each lock adds one to the shared count, so every TRUE needs a matching FALSE before the
  // library can report itself unloadable.
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      ++liveCount;
    else
      --liveCount;
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

Factory factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                           void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_TestWidget)) return CLASS_E_CLASSNOTAVAILABLE;
  // A successful query takes a client reference on the factory, which keeps DllCanUnloadNow at
  // S_FALSE until it is released.
  return factory.QueryInterface(riid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return liveCount.load() == 0 ? S_OK : S_FALSE;
}
