/*
 * Fetches and releases an object's type description, and turns the dispatch view of a dual
 * interface into its interface view.
 */
#include "python/type_binding.h"

#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

ComPtr<ITypeInfo> InterfaceView(ITypeInfo* info) {
  ComPtr<ITypeInfo> view(info);
  TYPEATTR* attr = nullptr;
  if (!info || FAILED(info->GetTypeAttr(&attr))) return view;
  const bool dualDispatch = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL);
  info->ReleaseTypeAttr(attr);
  HREFTYPE ref = 0;
  ComPtr<ITypeInfo> interfaceView;
  // Index -1 asks a dual description for its interface counterpart; if either lookup fails, the
  // original description is returned.
  if (dualDispatch && SUCCEEDED(info->GetRefTypeOfImplType(UINT(-1), &ref)) &&
      SUCCEEDED(info->GetRefTypeInfo(ref, interfaceView.put())))
    view = interfaceView;
  return view;
}

TypeBinding BindTypeInfo(IDispatch* disp) {
  TypeBinding binding;
  if (FAILED(disp->GetTypeInfo(0, LOCALE_USER_DEFAULT, &binding.info))) binding.info = nullptr;
  return binding;
}

void ReleaseBinding(TypeBinding& binding) {
  if (binding.info) binding.info->Release();
  // The cleared pointer makes a second release do nothing.
  binding = TypeBinding{};
}
