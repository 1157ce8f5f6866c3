/*
 * Implements a read-only collection as a view over a list owned elsewhere, with positions counted
 * from 0. The members check list_, which Detach sets to null, before any output pointer. Count and
 * Item read the live list, while _NewEnum hands its enumerator a separate snapshot. Item first
 * turns its VARIANT index into a position and then checks that against the list's size, so the
 * conversion itself needs no list.
 */
#include "automation/static_collection.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "automation/enum_variant.h"
#include "platform/com/guarded_call.h"

namespace {

// The low 16 bits of an integer, as an unsigned number.
size_t Low16(int64_t value) { return static_cast<size_t>(static_cast<uint64_t>(value) & 0xFFFFu); }

// A whole number selects that position; a negative one or one past the list
// selects nothing (answered by the caller as an invalid index).
HRESULT PositionFromReal(double value, size_t* position) {
  // The finite test is needed because infinity equals its own floor and would pass as whole. 2.5
  // has floor 2 and is a type mismatch; -1.0 is whole, becomes SIZE_MAX and fails the size check
  // in get_Item. Reals are not cut to 16 bits as integers are: 65536.0 stays 65536.
  if (!std::isfinite(value) || value != std::floor(value)) return DISP_E_TYPEMISMATCH;
  *position = value < 0 || value >= 4294967296.0 ? SIZE_MAX : static_cast<size_t>(value);
  return S_OK;
}

}  // namespace

namespace {

HRESULT IndexFromValue(const VARIANT& index, size_t* position) {
  const bool byRef = (index.vt & VT_BYREF) != 0;
  // Only the reference flag is removed, so an array type keeps its own flag and falls to the
  // default case.
  const VARTYPE type = index.vt & ~VT_BYREF;
  if (byRef && !index.byref) return DISP_E_TYPEMISMATCH;
  switch (type) {
    case VT_I1: *position = Low16(byRef ? *index.pcVal : index.cVal); return S_OK;
    case VT_UI1: *position = Low16(byRef ? *index.pbVal : index.bVal); return S_OK;
    case VT_I2: *position = Low16(byRef ? *index.piVal : index.iVal); return S_OK;
    case VT_UI2: *position = Low16(byRef ? *index.puiVal : index.uiVal); return S_OK;
    // For example, 65537 is 0x10001, whose low 16 bits give position 1.
    case VT_I4: *position = Low16(byRef ? *index.plVal : index.lVal); return S_OK;
    case VT_UI4: *position = Low16(byRef ? *index.pulVal : index.ulVal); return S_OK;
    case VT_INT: *position = Low16(byRef ? *index.pintVal : index.intVal); return S_OK;
    case VT_UINT: *position = Low16(byRef ? *index.puintVal : index.uintVal); return S_OK;
    case VT_R4: return PositionFromReal(byRef ? *index.pfltVal : index.fltVal, position);
    case VT_R8: return PositionFromReal(byRef ? *index.pdblVal : index.dblVal, position);
    default: return DISP_E_TYPEMISMATCH;
  }
}

}  // namespace

// The wrapped value may itself be a typed reference such as VT_BYREF | VT_I4, which IndexFromValue
// reads.
HRESULT CollectionIndexFromVariant(const VARIANT& index, size_t* position) {
  // A host passing a variable by reference may wrap it once (never more:
  // a chain of references is not followed).
  if (index.vt == (VT_VARIANT | VT_BYREF))
    return index.pvarVal && index.pvarVal->vt != (VT_VARIANT | VT_BYREF) ? IndexFromValue(*index.pvarVal, position)
                                                                          : DISP_E_TYPEMISMATCH;
  return IndexFromValue(index, position);
}

HRESULT CStaticCollectionOnSTLRef::CreateInstance(const ChildObjectList* list, CStaticCollectionOnSTLRef** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CStaticCollectionOnSTLRef(list);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CStaticCollectionOnSTLRef::get_Count(LONG* c) {
  if (!list_) return RPC_E_DISCONNECTED;
  if (!c) return E_POINTER;
  *c = static_cast<LONG>(list_->size());
  return S_OK;
}

HRESULT CStaticCollectionOnSTLRef::_NewEnum(IUnknown** ppunk) {
  if (!list_) return RPC_E_DISCONNECTED;
  if (!ppunk) return E_POINTER;
  *ppunk = nullptr;
  CComEnumEx::Snapshot items;
  // Building the vector can run out of memory; the guard turns that into an HRESULT while *ppunk
  // is still null. Later changes to the list do not alter the snapshot.
  const HRESULT allocated = GuardAllocation([&] {
    items = std::make_shared<const std::vector<ComPtr<IDispatch>>>(list_->begin(), list_->end());
  });
  if (FAILED(allocated)) return allocated;
  CComEnumEx* enumerator = nullptr;
  HRESULT hr = CComEnumEx::CreateInstance(Identity(), std::move(items), 0, &enumerator);
  if (FAILED(hr)) return hr;
  *ppunk = enumerator->Identity();
  return S_OK;
}

HRESULT CStaticCollectionOnSTLRef::Refresh() { return list_ ? S_OK : RPC_E_DISCONNECTED; }

HRESULT CStaticCollectionOnSTLRef::get_Item(VARIANT Index, VARIANT* retval) {
  if (!list_) return RPC_E_DISCONNECTED;
  if (!retval) return E_POINTER;
  size_t position = 0;
  HRESULT hr = CollectionIndexFromVariant(Index, &position);
  if (FAILED(hr)) return hr;
  if (position >= list_->size()) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
  // Reached only with a valid position, so a rejected index leaves retval as it was.
  VariantInit(retval);
  return CopyIteratorToVARIANT(retval, (*list_)[position]);
}
