// The type information a wrapped object is described by: what its own
// IDispatch answers to GetTypeInfo (the library's objects answer also when
// their type library is not registered). Calls always go through the
// object's IDispatch.
#pragma once

#include "platform/com/oleauto.h"
#include "platform/com/unknown.h"
#include "platform/typelib/typelib.h"

struct TypeBinding {
  ITypeInfo* info = nullptr;    // owned; null when nothing describes the object
};

// Always succeeds: a binding without type information leaves calls to the
// object's IDispatch alone.
TypeBinding BindTypeInfo(IDispatch* disp);
void ReleaseBinding(TypeBinding& binding);

// The interface view of a dual interface's dispatch description (whose own
// base is IDispatch), so that walking the bases finds the whole chain; any
// other description as it is.
ComPtr<ITypeInfo> InterfaceView(ITypeInfo* info);
