// The one IUnknown implementation of the tree. An object lists the interfaces
// it implements as rows of a table, each row an interface with the IIDs that
// QueryInterface answers with that interface's pointer:
//
//   class Picture final : public ComObjectOf<Answers<IPicture, IID_IPicture>,
//                                            Answers<IPersistStream, IID_IPersist, IID_IPersistStream>> {…};
//
// IID_IUnknown answers the first row's pointer, so every interface of the
// object yields the same identity. The object deletes itself on its last
// Release. The count is atomic, so references may be taken and dropped on any
// thread. ComObject<Interface, IIDs...> is the common one-row form.
//
// InterfaceTable<Rows...> is the same QueryInterface without a count, for the
// rare object whose references are counted elsewhere: a part that lives as
// long as its owner and counts on it, or a test object on the stack.
#pragma once

#include <atomic>

#include "platform/com/guid.h"
#include "platform/com/unknown.h"

// One row of the interface table: Interface, answered under each of kIids.
template <class Interface, const IID&... kIids>
struct Answers {
  using Type = Interface;
  static bool Matches(REFIID riid) { return (IsEqualIID(riid, kIids) || ...); }
};

// QueryInterface over the rows; AddRef and Release are the derived class's.
template <class First, class... Rest>
class InterfaceTable : public First::Type, public Rest::Type... {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *object = Identity();
    } else {
      // The first row that answers riid gives the pointer.
      (void)((First::Matches(riid) && (*object = static_cast<typename First::Type*>(this))) ||
             ((Rest::Matches(riid) && (*object = static_cast<typename Rest::Type*>(this))) || ...));
    }
    if (!*object) return E_NOINTERFACE;
    Identity()->AddRef();
    return S_OK;
  }

  // The object's identity: the pointer that IID_IUnknown answers.
  IUnknown* Identity() { return static_cast<typename First::Type*>(this); }

 protected:
  InterfaceTable() = default;
  ~InterfaceTable() = default;
  InterfaceTable(const InterfaceTable&) = delete;
  InterfaceTable& operator=(const InterfaceTable&) = delete;
};

template <class First, class... Rest>
class ComObjectOf : public InterfaceTable<First, Rest...> {
 public:
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObjectOf() = default;
  virtual ~ComObjectOf() = default;

 private:
  std::atomic<ULONG> references_{1};
};

template <class Interface, const IID&... kIids>
using ComObject = ComObjectOf<Answers<Interface, kIids...>>;
