// IUnknown for an object that gives out one interface: QueryInterface answers
// IID_IUnknown and each listed IID with the same pointer, and the object
// deletes itself on its last Release. The count is atomic, so references may
// be taken and dropped on any thread.
#pragma once

#include <atomic>

#include "platform/com/guid.h"
#include "platform/com/unknown.h"

template <class Interface, const IID&... kIids>
class ComObject : public Interface {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || (IsEqualIID(riid, kIids) || ...)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};
