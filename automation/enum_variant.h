// The enumerator of a collection of child objects (IEnumVARIANT), and the
// copy of one child object into a VARIANT that enumerators and collections
// share.
//
// An enumerator walks the child objects as they were when it was made: it
// holds a reference on each of them (the snapshot, shared with its clones)
// and one on its owner (the collection that made it, or the enumerator it was
// cloned from). Changes of the list after that, a reload of the document or
// the destruction of the collection's owner never reach it, so it never
// touches a released object or freed memory; the objects it hands out may be
// detached by then and answer RPC_E_DISCONNECTED.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "VantrelLib.h"
#include "automation/module.h"
#include "platform/com/com_object.h"

// Writes object into destination as VT_DISPATCH with one reference added
// (destination is taken as uninitialised); E_POINTER for a null destination.
HRESULT CopyIteratorToVARIANT(VARIANT* destination, IDispatch* object);

class CComEnumEx final : public ComObject<IEnumVARIANT, IID_IEnumVARIANT> {
 public:
  using Snapshot = std::shared_ptr<const std::vector<ComPtr<IDispatch>>>;

  // A new enumerator over items at position, holding a reference on owner;
  // one reference for the caller. E_OUTOFMEMORY when it cannot be allocated.
  static HRESULT CreateInstance(IUnknown* owner, Snapshot items, size_t position, CComEnumEx** out);

  // Copies min(celt, left) objects and advances past them: S_OK when celt
  // were left, else S_FALSE. E_POINTER for a null rgVar, or for a null
  // pCeltFetched when celt is not 1.
  HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
  // Advances by celt, stopping at the end: S_OK when celt were skipped
  // (reaching the end exactly included), else S_FALSE.
  HRESULT Skip(ULONG celt) override;
  HRESULT Reset() override;
  // Same items and position; its owner is this enumerator.
  HRESULT Clone(IEnumVARIANT** ppEnum) override;

 private:
  CComEnumEx(IUnknown* owner, Snapshot items, size_t position);
  ~CComEnumEx() override = default;

  CModuleLockHolder moduleLock_;
  ComPtr<IUnknown> owner_;
  Snapshot items_;
  size_t position_;
};
