// A test object that counts its references and answers IUnknown/IDispatch.
#pragma once

#include "platform/com/com_object.h"
#include "platform/com/oleauto.h"

namespace vantrel::testing {

class CountedObject final : public InterfaceTable<Answers<IDispatch, IID_IDispatch>> {
 public:
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // Starts at 1: the test's own reference. The object lives on the stack.
  ULONG references = 1;
};

}  // namespace vantrel::testing
