// The read-only automation collection (IStaticCollection) over the object
// list of an adaptor: Count, _NewEnum, Refresh and Item (the default member).
// It answers IStaticCollection, IDispatch and IUnknown, never
// IDynamicCollection.
//
// The collection looks at the list its adaptor owns and holds no reference
// on the adaptor. When the adaptor goes away (its owner is destroyed, or a
// data item object is detached), the adaptor detaches the collection first;
// a detached collection answers RPC_E_DISCONNECTED from every member.
//
// Item takes its index from these VARIANT types (each also by reference):
// VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT give the low
// 16 bits of the value as an unsigned number (VT_I4 65536 selects 0, VT_I2 -1
// is 65535); VT_R4 and VT_R8 holding a whole number select that position;
// a VT_BYREF | VT_VARIANT is read through its reference, once; anything else
// is DISP_E_TYPEMISMATCH. A position at or past the end is
// HRESULT_FROM_WIN32(ERROR_INVALID_INDEX).
#pragma once

#include <vector>

#include "VantrelLib.h"
#include "automation/module.h"
#include "platform/com/com_object.h"

// The child objects of an adaptor in record order, one reference held on
// each element by the adaptor.
using ChildObjectList = std::vector<IDispatch*>;

class CStaticCollectionOnSTLRef final
    : public ComObjectOf<Answers<CDispatchImpl<IStaticCollection, &IID_IStaticCollection>, IID_IStaticCollection,
                                 IID_IDispatch>> {
 public:
  // A new collection over list (not owned; it must outlive the collection
  // or be detached first); one reference for the caller. E_OUTOFMEMORY.
  static HRESULT CreateInstance(const ChildObjectList* list, CStaticCollectionOnSTLRef** out);

  // The list is going away: every member answers RPC_E_DISCONNECTED from
  // now on.
  void Detach() { list_ = nullptr; }
  bool IsAttached() const { return list_ != nullptr; }

  HRESULT get_Count(LONG* c) override;
  // A new enumerator over the list as it is now, owning a reference to this
  // collection.
  HRESULT _NewEnum(IUnknown** ppunk) override;
  // The list is always up to date through its owner: nothing to do.
  HRESULT Refresh() override;
  HRESULT get_Item(VARIANT Index, VARIANT* retval) override;

 private:
  explicit CStaticCollectionOnSTLRef(const ChildObjectList* list) : list_(list) {}
  ~CStaticCollectionOnSTLRef() override = default;

  CModuleLockHolder moduleLock_;
  const ChildObjectList* list_;
};

// The position an Item index selects (see above); DISP_E_TYPEMISMATCH for an
// index of another type.
HRESULT CollectionIndexFromVariant(const VARIANT& index, size_t* position);
