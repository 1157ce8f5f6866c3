// The class object of a creatable class: creates its objects (never
// aggregated) and counts as one lock on the module while a client holds it.
#pragma once

#include <atomic>
#include <mutex>

#include "automation/module.h"

class CClassFactory final : public IClassFactory {
 public:
  // Starts with the one reference the module keeps.
  CClassFactory(CVantrelModule* module, InstanceCreator create) : module_(module), create_(create) {}

  HRESULT QueryInterface(REFIID riid, void** out) override;
  // The count going from 1 to 2 locks the module, from 2 to 1 unlocks it.
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) override;
  HRESULT LockServer(BOOL lock) override;

 private:
  ~CClassFactory() = default;

  CVantrelModule* module_;
  InstanceCreator create_;
  std::atomic<ULONG> refs_{1};
  std::mutex lock_;
};
