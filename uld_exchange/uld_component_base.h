// What the ULD exchange components of this tree share: the object with its
// three interfaces (main, storage transfer, IPersistFile), an IDispatch that
// offers no type information (callers use the table), the slots nobody
// calls answering E_NOTIMPL, and registration from the module's "REGISTRY"
// script 101.
#pragma once

#include <string>

#include "automation/uld_exchange_interfaces.h"
#include "platform/com/com_object.h"
#include "platform/registry/module_resources.h"
#include "platform/registry/registrar.h"

class CUldComponentBase : public ComObjectOf<Answers<IUldExchange, IID_IUldExchange, IID_IDispatch>,
                                             Answers<IUldStorageTransfer, IID_IUldStorageTransfer>,
                                             Answers<IPersistFile, IID_IPersistFile, IID_IPersist>> {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

#define VANTREL_ULD_DEFINE_SLOT(n) \
  HRESULT UnusedSlot##n() override { return E_NOTIMPL; }
  VANTREL_ULD_UNUSED_SLOTS(VANTREL_ULD_DEFINE_SLOT)
  VANTREL_ULD_DEFINE_SLOT(3)
  VANTREL_ULD_DEFINE_SLOT(4)
#undef VANTREL_ULD_DEFINE_SLOT

  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_UldExchange;
    return S_OK;
  }
  HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }

 protected:
  CUldComponentBase() = default;
  ~CUldComponentBase() override = default;
};

// Runs the module's registration script (register or unregister mode); any
// address inside the module finds it.
inline HRESULT RunUldRegistrationScript(const void* moduleAddress, bool reg) {
  std::u16string path;
  HRESULT hr = GetModulePathOfAddress(moduleAddress, &path);
  if (FAILED(hr)) return hr;
  return RunRegistrationResource(path, 101, {}, reg, nullptr);
}
