// The type information a wrapped object is called through. An object's own
// IDispatch serves when it answers GetTypeInfo. When it cannot (the library's
// type library is not registered), the type library embedded in
// libvantrel.so serves: the object's most derived interface of that library
// is found by QueryInterface and called with DispInvoke.
#pragma once

#include "platform/com/oleauto.h"
#include "platform/com/unknown.h"
#include "platform/typelib/typelib.h"

struct TypeBinding {
  ITypeInfo* info = nullptr;    // owned; null when nothing describes the object
  IUnknown* instance = nullptr;  // owned; set when calls go through DispInvoke on it
};

// Always succeeds: a binding without type information leaves calls to the
// object's IDispatch alone.
TypeBinding BindTypeInfo(IDispatch* disp);
void ReleaseBinding(TypeBinding& binding);

// The interface view of a dual interface's dispatch description (whose own
// base is IDispatch), so that walking the bases finds the whole chain; any
// other description as it is.
ComPtr<ITypeInfo> InterfaceView(ITypeInfo* info);

// Releases the embedded type library at interpreter exit.
void ReleaseEmbeddedTypeLib();
