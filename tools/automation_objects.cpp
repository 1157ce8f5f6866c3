/*
 * Creates automation objects through the linked library's class factory and reads their
 * collections through IStaticCollection. Failed calls hand their HRESULT back unchanged.
 */
#include "tools/automation_objects.h"

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out);

namespace vantrel::cli {

HRESULT CreateAutomationObject(REFCLSID clsid, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = DllGetClassObject(clsid, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  // The null first argument means the object is not aggregated.
  return factory->CreateInstance(nullptr, riid, out);
}

// The caller holds only an IDispatch, so the collection interface is queried for on each call.
HRESULT CollectionCount(IDispatch* collection, LONG* count) {
  ComPtr<IStaticCollection> items;
  HRESULT hr = collection->QueryInterface(IID_IStaticCollection, items.put_void());
  return FAILED(hr) ? hr : items->get_Count(count);
}

HRESULT CollectionItem(IDispatch* collection, LONG index, REFIID riid, void** out) {
  *out = nullptr;
  ComPtr<IStaticCollection> items;
  HRESULT hr = collection->QueryInterface(IID_IStaticCollection, items.put_void());
  if (FAILED(hr)) return hr;
  VARIANT position;
  VariantInit(&position);
  // A VT_I4 variant owns nothing, so position needs no clearing.
  position.vt = VT_I4;
  position.lVal = index;
  Variant item;
  hr = items->get_Item(position, item.put());
  if (FAILED(hr)) return hr;
  // Success with anything but a non-null object is turned into an error before the pointer is
  // used.
  if (item->vt != VT_DISPATCH || !item->pdispVal) return E_UNEXPECTED;
  return item->pdispVal->QueryInterface(riid, out);
}

}  // namespace vantrel::cli
