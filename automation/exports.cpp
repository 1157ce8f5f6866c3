// The four entry points of the automation server and its module.
#include "automation/m3d_descr.h"
#include "automation/m4d_descr.h"
#include "automation/module.h"

namespace {

// The creatable classes in table order.
const ClassTableEntry kClasses[] = {
    {&CLSID_M3DDescr, 102, CM3DDescr::CreateInstance},
    {&CLSID_M4DDescr, 103, CM4DDescr::CreateInstance},
};

CVantrelModule module(kClasses, &kClasses);

}  // namespace

CVantrelModule& GetModule() { return module; }

#define VANTREL_EXPORT extern "C" __attribute__((visibility("default")))

VANTREL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  return module.GetClassObject(clsid, riid, out);
}

VANTREL_EXPORT HRESULT DllCanUnloadNow() { return module.CanUnloadNow(); }

VANTREL_EXPORT HRESULT DllRegisterServer() { return module.RegisterServer(); }

VANTREL_EXPORT HRESULT DllUnregisterServer() { return module.UnregisterServer(); }
