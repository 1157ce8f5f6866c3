/*
 * Walks a shared, constant list of objects by one index, which Next and Skip move forward and
 * Reset sets back to zero. A clone shares the list but moves its own index.
 */
#include "automation/enum_variant.h"

#include <algorithm>
#include <new>

HRESULT CopyIteratorToVARIANT(VARIANT* destination, IDispatch* object) {
  if (!destination) return E_POINTER;
  destination->vt = VT_DISPATCH;
  destination->pdispVal = object;
  if (object) object->AddRef();
  return S_OK;
}

CComEnumEx::CComEnumEx(IUnknown* owner, Snapshot items, size_t position)
    : owner_(owner), items_(std::move(items)), position_(position) {}

HRESULT CComEnumEx::CreateInstance(IUnknown* owner, Snapshot items, size_t position, CComEnumEx** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CComEnumEx(owner, std::move(items), position);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CComEnumEx::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
  if (!rgVar || (celt != 1 && !pCeltFetched)) return E_POINTER;
  // The subtraction is unsigned, so position_ must never exceed the size; Next and Skip preserve
  // that.
  const size_t left = items_->size() - position_;
  const size_t count = std::min<size_t>(celt, left);
  for (size_t i = 0; i < count; ++i) {
    HRESULT hr = CopyIteratorToVARIANT(&rgVar[i], (*items_)[position_ + i].get());
    if (FAILED(hr)) {
      if (pCeltFetched) *pCeltFetched = 0;
      return hr;
    }
  }
  // Moves only after the whole loop succeeded, so a failed call leaves the position unchanged.
  position_ += count;
  if (pCeltFetched) *pCeltFetched = static_cast<ULONG>(count);
  // With 5 items at position 3, asking for 4 copies 2 and gives S_FALSE.
  return celt <= left ? S_OK : S_FALSE;
}

HRESULT CComEnumEx::Skip(ULONG celt) {
  const size_t left = items_->size() - position_;
  if (celt > left) {
    position_ = items_->size();
    return S_FALSE;
  }
  position_ += celt;
  return S_OK;
}

HRESULT CComEnumEx::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT CComEnumEx::Clone(IEnumVARIANT** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  CComEnumEx* clone = nullptr;
  // Passing items_ copies only the shared pointer, so no child gains a reference.
  HRESULT hr = CreateInstance(Identity(), items_, position_, &clone);
  if (FAILED(hr)) return hr;
  *ppEnum = clone;
  return S_OK;
}
