/*
 * Gives out a storage's children one successor at a time, so no list of them is kept. Next and
 * Skip both ask Peek for the following child and call Advance to save its name, number and
 * generation; Reset drops that position and Clone copies it. The calls run inside the file's
 * Guarded and answer STG_E_REVERTED once the storage's own entry no longer has the generation seen
 * at construction.
 */
#include "platform/cfb/enum_object.h"

#include <new>

#include "platform/cfb/element_stat.h"
#include "platform/com/guarded_call.h"

namespace vantrel::cfb {

EnumObject::EnumObject(std::shared_ptr<CompoundFile> file, EntryId storage)
    : file_(std::move(file)), storage_(storage), generation_(file_->Entry(storage).generation) {}

EntryId EnumObject::Peek() const {
  if (!started_) return file_->NextChild(storage_, nullptr);
  // An entry number can come to stand for another element, so the shortcut through the sibling
  // needs the same generation, storage and name. After c is renamed to g, the lookup by the saved
  // name c gives d.
  if (file_->IsCurrent(last_, lastGeneration_)) {
    const DirEntry& last = file_->Entry(last_);
    if (last.container == storage_ && last.name == lastName_) return file_->NextSibling(last_);
  }
  return file_->NextChild(storage_, &lastName_);
}

HRESULT EnumObject::Next(ULONG count, STATSTG* elements, ULONG* fetched) {
  return file_->Guarded([&]() -> HRESULT {
    if (fetched) *fetched = 0;
    if (!elements) return STG_E_INVALIDPOINTER;
    // Without a count to fill, only a request for one element is clear from S_OK or S_FALSE alone.
    if (!fetched && count != 1) return STG_E_INVALIDPARAMETER;
    if (!file_->IsCurrent(storage_, generation_)) return STG_E_REVERTED;
    ULONG done = 0;
    while (done < count) {
      const EntryId id = Peek();
      if (id == kNoEntry) break;
      HRESULT hr = FillElementStat(file_->Entry(id), STATFLAG_DEFAULT, &elements[done]);
      // The position moves on only once the element is filled; when it
      // cannot, the element's name goes too.
      if (SUCCEEDED(hr) && FAILED(hr = GuardAllocation([&] { Advance(id); }))) {
        CoTaskMemFree(elements[done].pwcsName);
        elements[done].pwcsName = nullptr;
      }
      if (FAILED(hr)) {
        // A failed call reports no elements, so the names it has already allocated are freed here.
        for (ULONG i = 0; i < done; ++i) {
          CoTaskMemFree(elements[i].pwcsName);
          elements[i].pwcsName = nullptr;
        }
        return hr;
      }
      ++done;
    }
    if (fetched) *fetched = done;
    return done == count ? S_OK : S_FALSE;
  });
}

HRESULT EnumObject::Skip(ULONG count) {
  return file_->Guarded([&]() -> HRESULT {
    if (!file_->IsCurrent(storage_, generation_)) return STG_E_REVERTED;
    for (ULONG i = 0; i < count; ++i) {
      const EntryId id = Peek();
      if (id == kNoEntry) return S_FALSE;
      Advance(id);
    }
    return S_OK;
  });
}

HRESULT EnumObject::Reset() {
  return file_->Guarded([&]() -> HRESULT {
    if (!file_->IsCurrent(storage_, generation_)) return STG_E_REVERTED;
    // Peek ignores last_ while started_ is false, so last_ can keep its old value.
    started_ = false;
    lastName_.clear();
    return S_OK;
  });
}

HRESULT EnumObject::Clone(IEnumSTATSTG** out) {
  return file_->Guarded([&]() -> HRESULT {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!file_->IsCurrent(storage_, generation_)) return STG_E_REVERTED;
    auto* copy = new (std::nothrow) EnumObject(file_, storage_);
    if (!copy) return E_OUTOFMEMORY;
    copy->started_ = started_;
    copy->lastName_ = lastName_;
    copy->last_ = last_;
    copy->lastGeneration_ = lastGeneration_;
    *out = copy;
    return S_OK;
  });
}

}  // namespace vantrel::cfb
