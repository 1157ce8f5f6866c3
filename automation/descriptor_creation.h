// How the class objects create a descriptor object (M3DDescr, M4DDescr): a
// new object made ready by its Init, queried for the interface asked for.
// The object is destroyed when Init or the query fails; allocation failure
// is E_OUTOFMEMORY. Descriptor befriends this function.
#pragma once

#include <new>

#include "platform/com/unknown.h"

template <class Descriptor>
HRESULT CreateDescriptor(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* object = new (std::nothrow) Descriptor;
  if (!object) return E_OUTOFMEMORY;
  HRESULT hr = object->Init();
  if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, out);
  object->Release();
  return hr;
}
