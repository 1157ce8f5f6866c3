#include "python/type_binding.h"

#include "python/text.h"

#include <dlfcn.h>


#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out);

namespace {

ITypeLib* embedded = nullptr;
bool embeddedTried = false;

// The type library of the libvantrel.so this module is linked with.
ITypeLib* EmbeddedTypeLib() {
  if (embeddedTried) return embedded;
  embeddedTried = true;
  Dl_info where{};
  if (!dladdr(reinterpret_cast<void*>(&DllGetClassObject), &where) || !where.dli_fname) return nullptr;
  PyObject* decoded = PyUnicode_DecodeFSDefault(where.dli_fname);
  if (!decoded) {
    PyErr_Clear();
    return nullptr;
  }
  std::optional<std::u16string> path = TextFromPython(decoded);
  Py_DECREF(decoded);
  if (!path) {
    PyErr_Clear();
    return nullptr;
  }
  if (FAILED(LoadTypeLib(path->c_str(), &embedded))) embedded = nullptr;
  return embedded;
}

// How many interfaces lie below this one (IDispatch's own info counts 0).
int DerivationDepth(ITypeInfo* info) {
  int depth = 0;
  ComPtr<ITypeInfo> current = InterfaceView(info);
  while (depth < 32) {
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> base;
    if (FAILED(current->GetRefTypeOfImplType(0, &ref)) || FAILED(current->GetRefTypeInfo(ref, base.put()))) break;
    current = InterfaceView(base.get());
    ++depth;
  }
  return depth;
}

}  // namespace

ComPtr<ITypeInfo> InterfaceView(ITypeInfo* info) {
  ComPtr<ITypeInfo> view(info);
  TYPEATTR* attr = nullptr;
  if (!info || FAILED(info->GetTypeAttr(&attr))) return view;
  const bool dualDispatch = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL);
  info->ReleaseTypeAttr(attr);
  HREFTYPE ref = 0;
  ComPtr<ITypeInfo> interfaceView;
  if (dualDispatch && SUCCEEDED(info->GetRefTypeOfImplType(UINT(-1), &ref)) &&
      SUCCEEDED(info->GetRefTypeInfo(ref, interfaceView.put())))
    view = interfaceView;
  return view;
}

TypeBinding BindTypeInfo(IDispatch* disp) {
  TypeBinding binding;
  if (SUCCEEDED(disp->GetTypeInfo(0, LOCALE_USER_DEFAULT, &binding.info)) && binding.info) return binding;
  binding.info = nullptr;
  ITypeLib* lib = EmbeddedTypeLib();
  if (!lib) return binding;
  int bestDepth = -1;
  for (UINT i = 0, count = lib->GetTypeInfoCount(); i < count; ++i) {
    TYPEKIND kind{};
    if (FAILED(lib->GetTypeInfoType(i, &kind)) || (kind != TKIND_DISPATCH && kind != TKIND_INTERFACE)) continue;
    ComPtr<ITypeInfo> candidate;
    if (FAILED(lib->GetTypeInfo(i, candidate.put()))) continue;
    TYPEATTR* attr = nullptr;
    if (FAILED(candidate->GetTypeAttr(&attr))) continue;
    IID iid = attr->guid;
    candidate->ReleaseTypeAttr(attr);
    ComPtr<IUnknown> face;
    if (FAILED(disp->QueryInterface(iid, face.put_void())) || !face) continue;
    // The object's own IDispatch uses the library's info for the IID.
    ComPtr<ITypeInfo> info;
    if (FAILED(lib->GetTypeInfoOfGuid(iid, info.put()))) continue;
    int depth = DerivationDepth(info.get());
    if (depth <= bestDepth) continue;
    bestDepth = depth;
    ReleaseBinding(binding);
    binding.info = info.detach();
    binding.instance = face.detach();
  }
  return binding;
}

void ReleaseBinding(TypeBinding& binding) {
  if (binding.info) binding.info->Release();
  if (binding.instance) binding.instance->Release();
  binding = TypeBinding{};
}

void ReleaseEmbeddedTypeLib() {
  if (embedded) embedded->Release();
  embedded = nullptr;
  embeddedTried = false;
}
