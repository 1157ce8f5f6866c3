/*
 * Creates a class's objects through the stored creator function and turns client references and
 * LockServer calls into module locks.
 */
#include "automation/class_factory.h"

#include <new>

#include "platform/com/guarded_call.h"

HRESULT CClassFactory::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() {
  ULONG n = ++refs_;
  // The module's own reference is the first, so a second client reference (2 to 3) adds no lock.
  if (n == 2) module_->Lock();
  return n;
}

ULONG CClassFactory::Release() {
  ULONG n = --refs_;
  if (n == 1) module_->Unlock();
  if (n == 0) delete this;
  return n;
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!create_) return CLASS_E_CLASSNOTAVAILABLE;
  // Creations run one at a time; the mutex is not recursive, so create_ must not re-enter this
  // method.
  std::lock_guard<std::mutex> guard(lock_);
  const HRESULT hr = GuardAllocation([&] { return create_(riid, out); });
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

// Independent of refs_: each TRUE needs its own FALSE.
HRESULT CClassFactory::LockServer(BOOL lock) {
  if (lock)
    module_->Lock();
  else
    module_->Unlock();
  return S_OK;
}
