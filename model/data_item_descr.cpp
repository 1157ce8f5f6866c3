#include "model/data_item_descr.h"

RotateParamsBlock* CDataItemDescr::CreateRotateParams() {
  rotate_ = std::make_unique<RotateParamsBlock>();
  return rotate_.get();
}

void CDataItemDescr::Clear() {
  CModel3DDescrBase::Clear();
  rotate_.reset();
}

HRESULT CDataItemDescr::ReadStorage(IStorage* storage) {
  HRESULT hr = CModel3DDescrBase::ReadStorage(storage);
  if (FAILED(hr)) return hr;
  return ReadPart(storage, kRotateParamsStream, &rotate_, SerializeRotateParams);
}

void CDataItemDescr::SwapContent(CModel3DDescrBase& other) noexcept {
  CModel3DDescrBase::SwapContent(other);
  rotate_.swap(static_cast<CDataItemDescr&>(other).rotate_);
}

HRESULT CDataItemDescr::SaveToStorage(IStorage* storage) {
  HRESULT hr = CModel3DDescrBase::SaveToStorage(storage);
  if (FAILED(hr)) return hr;
  if (rotate_)
    return WriteMember(storage, kRotateParamsStream, [&](CArchiveBase& a) { SerializeRotateParams(a, *rotate_); });
  return hr;
}
