// Note for the child classes: the document records are the type library's
// own (VantrelLibTypes.h, included by VantrelLib.h): _SPECTRUM::Type is a
// tagSpectrumType (assign a LONG with static_cast), and tagAxisRotateParameters
// has no default member values (value-initialise it: `tagAxisRotateParameters
// limits{};`).
//
// The object adaptor: one child automation object per record of a document
// list, element i standing for record i, and the collection object that
// shows that list to clients. The owning automation object (document or
// data item object) changes its records only through its adaptors, so that
// position i of the collection is always record i.
//
//   Model3DHelper::CObjectCollAdaptor<Container, ObjectClass, Record, Accessor>
//
// Container is the document type the accessor works on, Record the record
// type, Accessor one of collection_accessors.h. ObjectClass is the child
// class; it offers
//   static HRESULT CreateInstance(ObjectClass** out);  // one reference, E_OUTOFMEMORY
//   void Attach(IDispatch* parent, Record* record);    // once, right after creation
//   void Detach();                                     // record or owner gone
// (Attach may answer an HRESULT instead: a child with lists of its own
// answers E_OUTOFMEMORY when it cannot make their children)
// and derives from IDispatch along one path (every child exposes all its
// interfaces through one pointer, so IndexOf compares pointers).
//
// The adaptor holds one reference on each child and on its collection, and
// none on its parent. Its destructor, and Detach, detach and release every
// child and detach and release the collection; a client that keeps the
// collection then gets RPC_E_DISCONNECTED from it, and enumerators keep
// walking the children they hold.
//
// After Detach the adaptor is empty for good: AddNew answers
// RPC_E_DISCONNECTED, RemoveAt ERROR_INVALID_INDEX, GetCollection
// E_UNEXPECTED.
//
// Lack of memory: every operation answers E_OUTOFMEMORY and keeps "element i
// stands for record i". AddNew and ResyncAppended change nothing for the
// child that could not be made (AddNew appends no record). Resync keeps the
// children made before the failure: the list then covers a prefix of the
// records (Count is below the number of records), and the owner's operation
// answers E_OUTOFMEMORY. Where that is not good enough (a load, which must
// leave everything as it was when it fails), Prepare makes the children for
// another container's records first and TakeOver, which cannot fail, puts
// them in place.
#pragma once

#include <cassert>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "automation/collection_accessors.h"
#include "automation/enum_variant.h"
#include "automation/static_collection.h"
#include "platform/com/guarded_call.h"

namespace Model3DHelper {

template <class Container, class ObjectClass, class Record, class Accessor>
class CObjectCollAdaptor {
 public:
  CObjectCollAdaptor() = default;
  ~CObjectCollAdaptor() { Detach(); }
  CObjectCollAdaptor(const CObjectCollAdaptor&) = delete;
  CObjectCollAdaptor& operator=(const CObjectCollAdaptor&) = delete;

  // Creates the collection object and sets container and parent (no
  // reference held on the parent). The list starts empty: call Resync.
  HRESULT Init(Container* container, IDispatch* parent) {
    container_ = container;
    parent_ = parent;
    if (collection_) return S_OK;
    return CStaticCollectionOnSTLRef::CreateInstance(&objects_, &collection_);
  }

  // The records now live in another container; the children are not
  // rebuilt (call Resync).
  void SetContainer(Container* container) { container_ = container; }

  // Children made ready for the records of a container, before it replaces
  // the adaptor's own; released (and detached) unless taken over.
  class Prepared {
   public:
    Prepared() = default;
    ~Prepared() { ReleaseAll(objects_); }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

   private:
    friend class CObjectCollAdaptor;
    ChildObjectList objects_;
  };

  // Makes one child per record of container into prepared; changes nothing
  // of the adaptor. E_OUTOFMEMORY.
  HRESULT Prepare(Container& container, Prepared& prepared) const {
    HRESULT hr = GuardAllocation([&] { prepared.objects_.reserve(Accessor::Count(container)); });
    for (uint32_t i = 0; SUCCEEDED(hr) && i < Accessor::Count(container); ++i) {
      ObjectClass* child = nullptr;
      if (FAILED(hr = ObjectClass::CreateInstance(&child))) break;
      prepared.objects_.push_back(AsDispatch(child));  // within the reserved room
      hr = AttachChild(child, Accessor::At(container, i));
    }
    return hr;
  }

  // The container whose children were prepared now holds the records:
  // releases the old children and takes the prepared ones. Cannot fail.
  void TakeOver(Container* container, Prepared& prepared) {
    ReleaseChildren();
    container_ = container;
    objects_.swap(prepared.objects_);
  }

  // Detaches and releases every child, then makes one child per record.
  HRESULT Resync() {
    ReleaseChildren();
    return AppendMissingChildren();
  }

  // After an operation that only appended records: keeps every existing
  // child and appends children for the records past the list's end. Children
  // beyond the record count (records that went away) are detached.
  HRESULT ResyncAppended() {
    const size_t count = RecordCount();
    while (objects_.size() > count) {
      IDispatch* last = objects_.back();
      objects_.pop_back();
      DetachAndRelease(last);
    }
    return AppendMissingChildren();
  }

  // Appends a record and a child for it; the child is returned with one
  // reference for the caller.
  HRESULT AddNew(IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!container_) return RPC_E_DISCONNECTED;
    ObjectClass* child = nullptr;
    HRESULT hr = ObjectClass::CreateInstance(&child);
    if (FAILED(hr)) return hr;
    Record* record = nullptr;
    hr = GuardAllocation([&] {
      objects_.reserve(objects_.size() + 1);
      record = Accessor::Append(*container_);
    });
    if (FAILED(hr)) {
      AsDispatch(child)->Release();
      return hr;
    }
    if (FAILED(hr = AttachChild(child, record))) {
      DetachAndRelease(AsDispatch(child));
      Accessor::Remove(*container_, Accessor::Count(*container_) - 1);
      return hr;
    }
    objects_.push_back(AsDispatch(child));  // the list keeps the creation reference
    *out = AsDispatch(child);
    (*out)->AddRef();
    return S_OK;
  }

  // Removes record index and its child (detached). ERROR_INVALID_INDEX for
  // an index outside the list, -1 included.
  HRESULT RemoveAt(LONG index) {
    if (index < 0 || static_cast<size_t>(index) >= objects_.size() || !container_)
      return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    IDispatch* child = objects_[static_cast<size_t>(index)];
    objects_.erase(objects_.begin() + index);
    static_cast<ObjectClass*>(child)->Detach();
    Accessor::Remove(*container_, static_cast<uint32_t>(index));
    child->Release();
    return S_OK;
  }

  // The first position holding object (pointer identity), or -1.
  LONG IndexOf(IDispatch* object) const {
    if (!object) return -1;
    for (size_t i = 0; i < objects_.size(); ++i)
      if (objects_[i] == object) return static_cast<LONG>(i);
    return -1;
  }

  // The collection object (the same on every call), one reference for the
  // caller; E_UNEXPECTED before Init and after Detach.
  HRESULT GetCollection(IStaticCollection** out) const {
    if (!out) return E_POINTER;
    *out = collection_;
    if (!collection_) return E_UNEXPECTED;
    collection_->AddRef();
    return S_OK;
  }
  HRESULT GetCollection(IDispatch** out) const {
    if (!out) return E_POINTER;
    IStaticCollection* collection = nullptr;
    HRESULT hr = GetCollection(&collection);
    *out = collection;
    return hr;
  }

  LONG Count() const { return static_cast<LONG>(objects_.size()); }
  // Child i (0 <= i < Count()), no reference added.
  ObjectClass* At(LONG i) const {
    assert(i >= 0 && static_cast<size_t>(i) < objects_.size());
    return static_cast<ObjectClass*>(objects_[static_cast<size_t>(i)]);
  }

  // The owner is going away (or is itself detached): detaches and releases
  // every child, detaches and releases the collection, forgets container
  // and parent.
  void Detach() {
    ReleaseChildren();
    if (collection_) {
      collection_->Detach();
      std::exchange(collection_, nullptr)->Release();
    }
    container_ = nullptr;
    parent_ = nullptr;
  }

 private:
  static IDispatch* AsDispatch(ObjectClass* child) { return child; }

  static void DetachAndRelease(IDispatch* child) {
    static_cast<ObjectClass*>(child)->Detach();
    child->Release();
  }

  static void ReleaseAll(ChildObjectList& list) {
    ChildObjectList old;
    old.swap(list);
    for (IDispatch* child : old) DetachAndRelease(child);
  }

  // Attaches a new child to its record; the child's own answer when it has one.
  HRESULT AttachChild(ObjectClass* child, Record* record) const {
    if constexpr (std::is_void_v<decltype(child->Attach(parent_, record))>) {
      child->Attach(parent_, record);
      return S_OK;
    } else {
      return child->Attach(parent_, record);
    }
  }

  size_t RecordCount() const { return container_ ? Accessor::Count(*container_) : 0; }

  // Takes the list first: releasing a child may run arbitrary destructors.
  void ReleaseChildren() { ReleaseAll(objects_); }

  HRESULT AppendMissingChildren() {
    // The count is read again in each round: attaching a child never changes
    // it, but nothing here relies on that.
    for (size_t i = objects_.size(); i < RecordCount(); ++i) {
      ObjectClass* child = nullptr;
      HRESULT hr = ObjectClass::CreateInstance(&child);
      if (FAILED(hr)) return hr;
      hr = GuardAllocation([&] { objects_.reserve(objects_.size() + 1); });
      if (FAILED(hr)) {
        AsDispatch(child)->Release();
        return hr;
      }
      if (FAILED(hr = AttachChild(child, Accessor::At(*container_, static_cast<uint32_t>(i))))) {
        DetachAndRelease(AsDispatch(child));
        return hr;
      }
      objects_.push_back(AsDispatch(child));
    }
    return S_OK;
  }

  Container* container_ = nullptr;
  IDispatch* parent_ = nullptr;
  CStaticCollectionOnSTLRef* collection_ = nullptr;
  ChildObjectList objects_;  // one reference per element
};

}  // namespace Model3DHelper
