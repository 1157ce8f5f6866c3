// The automation objects the command works through, as a host does: they are
// created from the class objects of the library the command is linked with
// (its DllGetClassObject), so no registration is needed; and the elements of
// their collections.
#pragma once

#include "VantrelLib.h"
#include "platform/com/owners.h"
#include "platform/com/unknown.h"

namespace vantrel::cli {

// Creates an object of the class clsid and queries it for riid.
HRESULT CreateAutomationObject(REFCLSID clsid, REFIID riid, void** out);

template <class Interface>
HRESULT CreateAutomationObject(REFCLSID clsid, REFIID riid, ComPtr<Interface>* out) {
  return CreateAutomationObject(clsid, riid, out->put_void());
}

// A collection's Count, and its element index (counted from 0) queried for
// riid.
HRESULT CollectionCount(IDispatch* collection, LONG* count);
HRESULT CollectionItem(IDispatch* collection, LONG index, REFIID riid, void** out);

template <class Interface>
HRESULT CollectionItem(IDispatch* collection, LONG index, REFIID riid, ComPtr<Interface>* out) {
  return CollectionItem(collection, index, riid, out->put_void());
}

}  // namespace vantrel::cli
