// How a descriptor object (M3DDescr, M4DDescr) keeps its adaptors in step
// with its document when the document's content is replaced.
//
// Load (file, ULD, byte array): the content is loaded into a fresh document
// and children are made for all its records; only when both succeed does it
// take the place of the old one, every adaptor taking its new children. A failed load leaves the document
// and every child object as they were.
//
// Import: the importer works on the document in place and may fail part way.
// A RecordSnapshot taken before tells afterwards whether a list only grew
// (its old records still at their positions: the existing children stay and
// the new records get children) or changed otherwise (every child of that
// list is replaced), so that no child is left on a freed record.
#pragma once

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <tuple>
#include <vector>

#include "automation/object_coll_adaptor.h"
#include "model/model3d_descr.h"
#include "platform/com/guarded_call.h"
#include "platform/com/hresult.h"

using DocumentLoad = std::function<HRESULT(CModel3DDescr&)>;

// The first failure of a series of steps, else S_OK.
inline void KeepFirstFailure(HRESULT& first, HRESULT hr) {
  if (SUCCEEDED(first) && FAILED(hr)) first = hr;
}

template <class... Adaptors>
HRESULT ReplaceDocument(std::unique_ptr<CModel3DDescr>& document, const DocumentLoad& load, Adaptors&... adaptors) {
  std::unique_ptr<CModel3DDescr> loaded;
  HRESULT hr = GuardAllocation([&] { loaded = std::make_unique<CModel3DDescr>(); });
  if (FAILED(hr)) return hr;
  hr = GuardAllocation([&] { return load(*loaded); });
  if (FAILED(hr)) return hr;
  // Every child of the new content is made before anything changes, so
  // that a lack of memory leaves the old document and its children in place.
  std::tuple<typename Adaptors::Prepared...> prepared;
  std::apply([&](auto&... lists) { ((SUCCEEDED(hr) && (hr = adaptors.Prepare(*loaded, lists), true)), ...); },
             prepared);
  if (FAILED(hr)) return hr;
  document.swap(loaded);
  std::apply([&](auto&... lists) { (adaptors.TakeOver(document.get(), lists), ...); }, prepared);
  // loaded now holds the old document; its children were detached above.
  return S_OK;
}

// The records of one list of a document, by address, as they were.
template <class Accessor>
class RecordSnapshot {
 public:
  explicit RecordSnapshot(CModel3DDescr& document) {
    const uint32_t count = Accessor::Count(document);
    records_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) records_.push_back(Accessor::At(document, i));
  }

  // After a failed import: keeps the children when the list only grew,
  // otherwise replaces them all.
  template <class Adaptor>
  HRESULT Rebuild(CModel3DDescr& document, Adaptor& adaptor) const {
    return OnlyGrew(document) ? adaptor.ResyncAppended() : adaptor.Resync();
  }

 private:
  bool OnlyGrew(CModel3DDescr& document) const {
    if (Accessor::Count(document) < records_.size()) return false;
    for (uint32_t i = 0; i < records_.size(); ++i)
      if (Accessor::At(document, i) != records_[i]) return false;
    return true;
  }

  std::vector<const void*> records_;
};

template <class Container, class ObjectClass, class Record, class Accessor>
RecordSnapshot<Accessor> SnapshotOf(
    CModel3DDescr& document, const Model3DHelper::CObjectCollAdaptor<Container, ObjectClass, Record, Accessor>&) {
  return RecordSnapshot<Accessor>(document);
}

// Runs an import on the document in place. Success rebuilds every adaptor in
// the order given; a failure keeps the children of every list that only
// grew. The import's HRESULT is answered (E_OUTOFMEMORY when the snapshots
// or the rebuilding lack memory).
template <class... Adaptors>
HRESULT ImportIntoDocument(CModel3DDescr& document, const DocumentLoad& import, Adaptors&... adaptors) {
  std::optional<std::tuple<decltype(SnapshotOf(document, adaptors))...>> before;
  HRESULT hr = GuardAllocation([&] { before.emplace(SnapshotOf(document, adaptors)...); });
  if (FAILED(hr)) return hr;
  hr = GuardAllocation([&] { return import(document); });
  HRESULT rebuilt = S_OK;
  if (SUCCEEDED(hr)) {
    (KeepFirstFailure(rebuilt, adaptors.Resync()), ...);
  } else {
    std::apply([&](const auto&... snapshot) { (KeepFirstFailure(rebuilt, snapshot.Rebuild(document, adaptors)), ...); },
               *before);
  }
  return FAILED(hr) ? hr : rebuilt;
}
