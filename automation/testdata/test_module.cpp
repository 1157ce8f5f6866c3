// A server module of the tests' own: the module sources with one test class
// (ITestBase of the test type library), its registration script and the test
// type library as resources. It exercises activation by ProgID, the class
// object and the shared IDispatch end to end.
#include "TypelibTest.h"
#include "automation/module.h"

namespace {

class CTestItem final : public CDispatchImpl<ITestBase, &IID_ITestBase> {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_ITestBase)) {
      *out = static_cast<ITestBase*>(this);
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
  HRESULT get_Count(LONG* value) override {
    if (!value) return E_POINTER;
    *value = GetModule().GetLockCount();
    return S_OK;
  }
  HRESULT Fail(LONG code) override { return code ? E_FAIL : S_OK; }

 private:
  ~CTestItem() = default;
  CModuleLockHolder lock_;
  ULONG refs_ = 1;
};

HRESULT CreateTestItem(REFIID riid, void** out) {
  auto* item = new CTestItem;
  HRESULT hr = item->QueryInterface(riid, out);
  item->Release();
  return hr;
}

const ClassTableEntry kClasses[] = {{&CLSID_TestObject, 102, CreateTestItem}};

CVantrelModule module(kClasses, &kClasses, LIBID_TypelibTest, 1, 2);

}  // namespace

CVantrelModule& GetModule() { return module; }

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

TEST_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  return module.GetClassObject(clsid, riid, out);
}
TEST_EXPORT HRESULT DllCanUnloadNow() { return module.CanUnloadNow(); }
TEST_EXPORT HRESULT DllRegisterServer() { return module.RegisterServer(); }
TEST_EXPORT HRESULT DllUnregisterServer() { return module.UnregisterServer(); }
