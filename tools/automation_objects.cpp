#include "tools/automation_objects.h"

#include "platform/com/unknown.h"
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out);

namespace vantrel::cli {

HRESULT CreateAutomationObject(REFCLSID clsid, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = DllGetClassObject(clsid, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, riid, out);
}

}  // namespace vantrel::cli
