/*
 * Serves one data item record to automation clients. The interface members first ask link_ for the
 * record or the attached state and answer RPC_E_DISCONNECTED without it, then convert values or
 * forward the call. Names, vectors and rotation limits are read from and written to the record
 * itself, while child objects are reached through textures_ and leos_, which mirror the record's
 * two lists. Attach therefore sets the link and both containers before it builds children, and
 * Detach clears all three. Both loads run through Reload, because a load can replace the records
 * that existing children refer to.
 */
#include "automation/m4d_data_item_descr.h"

#include <new>
#include <vector>

#include "automation/child_members.h"
#include "automation/document_members.h"
#include "automation/variant_conversions.h"
#include "platform/com/guarded_call.h"

namespace {

// The addresses of the records of one list, to tell afterwards whether an
// operation that failed changed the list.
template <class Accessor>
std::vector<const void*> RecordAddresses(CDataItemDescr& item) {
  // The addresses are only compared, never followed, so an entry may name a record that is already
  // freed. Order counts: two results are equal only if the lists match in length and at each
  // position.
  std::vector<const void*> records;
  const uint32_t count = Accessor::Count(item);
  // This allocation can throw, which is why Reload calls the function inside GuardAllocation.
  records.reserve(count);
  for (uint32_t i = 0; i < count; ++i) records.push_back(Accessor::At(item, i));
  return records;
}

}  // namespace

// Construction has two stages, since a constructor could not report a failed Init. Both adaptors
// start with a null container; Attach gives them the data item later.
HRESULT CM4DDataItemDescr::CreateInstance(CM4DDataItemDescr** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CM4DDataItemDescr;
  if (!*out) return E_OUTOFMEMORY;
  HRESULT hr = (*out)->textures_.Init(nullptr, *out);
  if (SUCCEEDED(hr)) hr = (*out)->leos_.Init(nullptr, *out);
  if (FAILED(hr)) {
    // The caller's pointer is nulled before the Release, so a failed call hands out no pointer to
    // an object that has just given up its creation reference.
    std::exchange(*out, nullptr)->Release();
    return hr;
  }
  return S_OK;
}

// Resync builds children from the container, so SetContainer has to come first. If the texture
// list fails, the LEO list is not built and the texture error is returned. Nothing is undone on
// failure: the link and both containers stay set until Detach.
HRESULT CM4DDataItemDescr::Attach(IDispatch* parent, CDataItemDescr* item) {
  link_.Attach(parent, item);
  textures_.SetContainer(item);
  leos_.SetContainer(item);
  HRESULT hr = textures_.Resync();
  return SUCCEEDED(hr) ? leos_.Resync() : hr;
}

// The link is cut first, so a member called while the children are being detached already answers
// RPC_E_DISCONNECTED.
void CM4DDataItemDescr::Detach() {
  link_.Detach();
  textures_.Detach();
  leos_.Detach();
}

HRESULT CM4DDataItemDescr::get_Parent(IDispatch** pVal) {
  if (!link_.IsAttached()) return RPC_E_DISCONNECTED;
  return ChildMembers::GetParent(link_.parent(), pVal);
}

HRESULT CM4DDataItemDescr::get_LEODescrs(IDispatch** pVal) {
  if (!link_.IsAttached()) return RPC_E_DISCONNECTED;
  return leos_.GetCollection(pVal);
}

HRESULT CM4DDataItemDescr::get_TextureDescrs(IDispatch** pVal) {
  if (!link_.IsAttached()) return RPC_E_DISCONNECTED;
  return textures_.GetCollection(pVal);
}

// The record is checked before pVal, so a detached object answers RPC_E_DISCONNECTED even to a
// null pointer.
HRESULT CM4DDataItemDescr::get_Name(BSTR* pVal) {
  CDataItemDescr* item = link_.record();
  if (!item) return RPC_E_DISCONNECTED;
  if (!pVal) return E_POINTER;
  return GuardAllocation([&] {
    return ChildMembers::GetName(item->GetM3DName(), pVal);
  });
}

// The name is checked and converted into a local first; a refused name returns before the record
// is touched.
HRESULT CM4DDataItemDescr::put_Name(BSTR newVal) {
  CDataItemDescr* item = link_.record();
  if (!item) return RPC_E_DISCONNECTED;
  std::u16string name;
  HRESULT hr = ChildMembers::PutName(name, newVal);
  if (FAILED(hr)) return hr;
  return GuardAllocation([&] {
    item->SetM3DName(name);
  });
}

// The member pointer selects position, rotation or size, so one body serves three getters. Without
// a transformation record the answer is S_OK with an emptied VARIANT. VariantClear looks at the
// old type to free its content, so out must arrive initialised.
HRESULT CM4DDataItemDescr::GetVector(double (TransformationData::*vector)[3], VARIANT* out) const {
  const CDataItemDescr* item = link_.record();
  if (!item) return RPC_E_DISCONNECTED;
  if (!out) return E_POINTER;
  const TransformationData* transformation = item->GetTransformation();
  if (!transformation) return VariantClear(out);
  return VectorToVariant(transformation->*vector, out);
}

HRESULT CM4DDataItemDescr::PutVector(double (TransformationData::*vector)[3], const VARIANT& in) {
  CDataItemDescr* item = link_.record();
  if (!item) return RPC_E_DISCONNECTED;
  double xyz[3] = {};
  HRESULT hr = VariantToVector(in, xyz);
  if (FAILED(hr)) return hr;
  TransformationData* transformation = item->GetTransformation();
  const HRESULT allocated = GuardAllocation([&] {
    // transformation is captured by reference, so the loop below writes to the record made here
    // and not to the null pointer read earlier.
    if (!transformation) transformation = item->CreateTransformation();
  });
  if (FAILED(allocated)) return allocated;
  // Only the chosen vector is written. A put of Position (1.5, -2, 3) on an item without a record
  // leaves Size and Rotation at the values the new record came with.
  for (int k = 0; k < 3; ++k) (transformation->*vector)[k] = xyz[k];
  return S_OK;
}

HRESULT CM4DDataItemDescr::get_Position(VARIANT* pVal) { return GetVector(&TransformationData::position, pVal); }
HRESULT CM4DDataItemDescr::put_Position(VARIANT newVal) { return PutVector(&TransformationData::position, newVal); }
HRESULT CM4DDataItemDescr::get_Rotation(VARIANT* pVal) { return GetVector(&TransformationData::rotation, pVal); }
HRESULT CM4DDataItemDescr::put_Rotation(VARIANT newVal) { return PutVector(&TransformationData::rotation, newVal); }
HRESULT CM4DDataItemDescr::get_Size(VARIANT* pVal) { return GetVector(&TransformationData::size, pVal); }
HRESULT CM4DDataItemDescr::put_Size(VARIANT newVal) { return PutVector(&TransformationData::size, newVal); }

HRESULT CM4DDataItemDescr::GetLimits(RotationAxis axis, VARIANT* out) const {
  const CDataItemDescr* item = link_.record();
  if (!item) return RPC_E_DISCONNECTED;
  if (!out) return E_POINTER;
  // Presence is judged for the whole block, not for one axis: once any axis has been put, the
  // others read as stored limits instead of VT_EMPTY.
  if (!item->GetRotateParams()) return VariantClear(out);
  return LimitsToVariant(item->GetAxisLimits(axis), out);
}

HRESULT CM4DDataItemDescr::PutLimits(RotationAxis axis, const VARIANT& in) {
  CDataItemDescr* item = link_.record();
  if (!item) return RPC_E_DISCONNECTED;
  // Converted before anything changes: an input that does not convert
  // leaves the item without a block if it had none.
  tagAxisRotateParameters limits{};
  HRESULT hr = VariantToLimits(in, limits);
  if (FAILED(hr)) return hr;
  const HRESULT allocated = GuardAllocation([&] {
    // A block is created only if there is none, so limits stored earlier for the other axes are
    // kept.
    if (!item->GetRotateParams()) item->CreateRotateParams();
  });
  if (FAILED(allocated)) return allocated;
  item->SetAxisLimits(axis, limits);
  return S_OK;
}

HRESULT CM4DDataItemDescr::get_XAxisRotateParams(VARIANT* pVal) { return GetLimits(kAxisX, pVal); }
HRESULT CM4DDataItemDescr::put_XAxisRotateParams(VARIANT newVal) { return PutLimits(kAxisX, newVal); }
HRESULT CM4DDataItemDescr::get_YAxisRotateParams(VARIANT* pVal) { return GetLimits(kAxisY, pVal); }
HRESULT CM4DDataItemDescr::put_YAxisRotateParams(VARIANT newVal) { return PutLimits(kAxisY, newVal); }
HRESULT CM4DDataItemDescr::get_ZAxisRotateParams(VARIANT* pVal) { return GetLimits(kAxisZ, pVal); }
HRESULT CM4DDataItemDescr::put_ZAxisRotateParams(VARIANT newVal) { return PutLimits(kAxisZ, newVal); }

HRESULT CM4DDataItemDescr::get_Attributes(VARIANT* pVal) {
  const CDataItemDescr* item = link_.record();
  if (!item) return RPC_E_DISCONNECTED;
  return DocumentMembers::GetAttributes(*item, pVal);
}

HRESULT CM4DDataItemDescr::get_GeometryType(LONG* pVal) {
  const CDataItemDescr* item = link_.record();
  if (!item) return RPC_E_DISCONNECTED;
  return DocumentMembers::GetGeometryType(*item, pVal);
}

HRESULT CM4DDataItemDescr::get_Rotatable(VARIANT_BOOL* pVal) {
  const CDataItemDescr* item = link_.record();
  if (!item) return RPC_E_DISCONNECTED;
  if (!pVal) return E_POINTER;
  *pVal = item->GetRotateParams() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CM4DDataItemDescr::get_UsedTextures(VARIANT* pVal) {
  const CDataItemDescr* item = link_.record();
  if (!item) return RPC_E_DISCONNECTED;
  return DocumentMembers::GetUsedTextures(*item, pVal);
}

HRESULT CM4DDataItemDescr::get_LeoIDs(VARIANT* pVarData) {
  const CDataItemDescr* item = link_.record();
  if (!item) return RPC_E_DISCONNECTED;
  return DocumentMembers::GetLeoIDs(*item, pVarData);
}

// Needs an attached object: item is used without a null check, and both callers test the link
// before they call. The children must be brought in step before returning, since clients can reach
// them right afterwards.
HRESULT CM4DDataItemDescr::Reload(const std::function<HRESULT(CDataItemDescr&)>& load) {
  CDataItemDescr* item = link_.record();
  std::vector<const void*> textures, leos;
  // The snapshots and the load share one guard. If a snapshot cannot be allocated, the load does
  // not run and hr carries that failure.
  const HRESULT hr = GuardAllocation([&] {
    textures = RecordAddresses<Model3DHelper::TextureAccessor>(*item);
    leos = RecordAddresses<Model3DHelper::LEOAccessor>(*item);
    return load(*item);
  });
  if (SUCCEEDED(hr)) {
    // The LEO list is rebuilt even if the texture list failed, so neither keeps children of
    // replaced records. If both fail, the texture error is reported.
    HRESULT texturesBuilt = textures_.Resync();
    HRESULT leosBuilt = leos_.Resync();
    return FAILED(texturesBuilt) ? texturesBuilt : leosBuilt;
  }
  // A failure before the item was touched keeps every child; one that
  // changed a list replaces that list's children. The load's error stands.
  // Without memory to compare, both lists are taken as changed.
  bool texturesSame = false, leosSame = false;
  // The guard's own result is dropped on purpose. A flag not reached before an exception stays
  // false, which makes its list rebuild below.
  GuardAllocation([&] {
    texturesSame = RecordAddresses<Model3DHelper::TextureAccessor>(*item) == textures;
    leosSame = RecordAddresses<Model3DHelper::LEOAccessor>(*item) == leos;
  });
  if (!texturesSame) textures_.Resync();
  if (!leosSame) leos_.Resync();
  return hr;
}

HRESULT CM4DDataItemDescr::LoadFile(BSTR bstrFilename) {
  if (!link_.IsAttached()) return RPC_E_DISCONNECTED;
  if (DocumentMembers::IsEmptyName(bstrFilename)) return E_INVALIDARG;
  return Reload([&](CDataItemDescr& item) { return item.LoadFromFile(bstrFilename); });
}

HRESULT CM4DDataItemDescr::SaveFile(BSTR bstrFilename) {
  CDataItemDescr* item = link_.record();
  if (!item) return RPC_E_DISCONNECTED;
  if (DocumentMembers::IsEmptyName(bstrFilename)) return E_INVALIDARG;
  return GuardAllocation([&] {
    return item->SaveToFile(bstrFilename);
  });
}

HRESULT CM4DDataItemDescr::LoadSafeArray(VARIANT* pData) {
  if (!link_.IsAttached()) return RPC_E_DISCONNECTED;
  // A null here is a bad input and not a missing output, hence E_INVALIDARG. The VARIANT's type is
  // checked only inside the load, so a wrong type passes through Reload's failure path, which
  // keeps the children.
  if (!pData) return E_INVALIDARG;
  return Reload([&](CDataItemDescr& item) { return DocumentMembers::LoadSafeArray(item, pData); });
}

HRESULT CM4DDataItemDescr::SaveSafeArray(VARIANT* pData) {
  CDataItemDescr* item = link_.record();
  if (!item) return RPC_E_DISCONNECTED;
  return DocumentMembers::SaveSafeArray(*item, pData);
}

HRESULT CM4DDataItemDescr::GetAttribute(BSTR bstrAttribName, VARIANT* pVal) {
  const CDataItemDescr* item = link_.record();
  if (!item) return RPC_E_DISCONNECTED;
  return DocumentMembers::GetAttribute(*item, bstrAttribName, pVal);
}

HRESULT CM4DDataItemDescr::SetAttribute(BSTR bstrAttribName, VARIANT* pVal) {
  CDataItemDescr* item = link_.record();
  if (!item) return RPC_E_DISCONNECTED;
  return DocumentMembers::SetAttribute(*item, bstrAttribName, pVal);
}

HRESULT CM4DDataItemDescr::SaveVolumeToSafearray(VARIANT* pVarData) {
  CDataItemDescr* item = link_.record();
  if (!item) return RPC_E_DISCONNECTED;
  return DocumentMembers::SaveVolumeToSafearray(*item, pVarData);
}

HRESULT CM4DDataItemDescr::AddLEODescr(IDispatch** ppNewLEODescr) {
  if (!link_.IsAttached()) return RPC_E_DISCONNECTED;
  // The adaptor adds the record together with its child object. Adding a record directly would
  // leave the collection one short until the next Resync.
  return leos_.AddNew(ppNewLEODescr);
}

HRESULT CM4DDataItemDescr::RemoveLEODescrByIndex(LONG Index) {
  if (!link_.IsAttached()) return RPC_E_DISCONNECTED;
  return leos_.RemoveAt(Index);
}

HRESULT CM4DDataItemDescr::RemoveLEODescrByObject(IDispatch* pLEODescr) {
  if (!link_.IsAttached()) return RPC_E_DISCONNECTED;
  // An object that is not in this list, null included, gets an index that RemoveAt refuses, so no
  // separate check is needed.
  return leos_.RemoveAt(leos_.IndexOf(pLEODescr));
}

HRESULT CM4DDataItemDescr::AddTextureDescr(IDispatch** ppNewTextureDescr) {
  if (!link_.IsAttached()) return RPC_E_DISCONNECTED;
  return textures_.AddNew(ppNewTextureDescr);
}

HRESULT CM4DDataItemDescr::RemoveTextureDescrByIndex(LONG Index) {
  if (!link_.IsAttached()) return RPC_E_DISCONNECTED;
  return textures_.RemoveAt(Index);
}

HRESULT CM4DDataItemDescr::RemoveTextureDescrByObject(IDispatch* pTextureDescr) {
  if (!link_.IsAttached()) return RPC_E_DISCONNECTED;
  return textures_.RemoveAt(textures_.IndexOf(pTextureDescr));
}
