/*
 * Adds one optional member to the clearing and the storage form of the base document: the rotation
 * limits in rotate_, where null means that there are none.
 */
#include "model/data_item_descr.h"

RotateParamsBlock* CDataItemDescr::CreateRotateParams() {
  // Frees a block already present, so pointers got earlier from GetRotateParams end here.
  rotate_ = std::make_unique<RotateParamsBlock>();
  return rotate_.get();
}

void CDataItemDescr::Clear() {
  CModel3DDescrBase::Clear();
  rotate_.reset();
}

HRESULT CDataItemDescr::LoadFromStorage(IStorage* storage) {
  Clear();
  HRESULT hr = CModel3DDescrBase::LoadFromStorage(storage);
  if (FAILED(hr)) return hr;
  auto block = std::make_unique<RotateParamsBlock>();
  if (ReadMember(storage, kRotateParamsStream, [&](CArchiveBase& a) { SerializeRotateParams(a, *block); }))
    rotate_ = std::move(block);
  return MemoryFailureOf(issues_);
}

HRESULT CDataItemDescr::SaveToStorage(IStorage* storage) {
  HRESULT hr = CModel3DDescrBase::SaveToStorage(storage);
  if (FAILED(hr)) return hr;
  // Without a block no stream is written.
  if (rotate_)
    return WriteMember(storage, kRotateParamsStream, [&](CArchiveBase& a) { SerializeRotateParams(a, *rotate_); });
  return hr;
}
