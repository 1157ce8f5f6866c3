/*
 * Implements the descriptor a host creates: one document plus three adaptors that present its
 * textures, LEOs and previews as collections. Calls about the document itself go to the
 * DocumentMembers helpers, calls about children to the adaptor concerned. Loading goes through
 * Reload, which may put another document in document_, so the adaptors have to take part in it.
 * Init must succeed before any other member is used, because the members dereference document_
 * unchecked.
 */
#include "automation/m3d_descr.h"

#include <new>

#include "automation/descriptor_creation.h"
#include "automation/document_members.h"
#include "automation/document_reload.h"
#include "automation/leo_descr.h"
#include "automation/preview.h"
#include "automation/texture_descr.h"
#include "automation/variant_conversions.h"
#include "import/model_importer.h"
#include "platform/com/guarded_call.h"

using DocumentMembers::IsEmptyName;

// CreateDescriptor is a friend of the class, which lets it reach the private constructor and Init.
HRESULT CM3DDescr::CreateInstance(REFIID riid, void** out) { return CreateDescriptor<CM3DDescr>(riid, out); }

HRESULT CM3DDescr::Init() {
  const HRESULT allocated = GuardAllocation([&] {
    document_ = std::make_unique<CModel3DDescr>();
  });
  if (FAILED(allocated)) return allocated;
  // A new descriptor has no attributes (Version 0); its save stores the
  // current format.
  document_->Clear();
  // This pointer is what the children answer as their Parent.
  IDispatch* self = this;
  // The braced list is evaluated in full before the loop starts, so all three adaptors are
  // initialised even if the first one fails. Any failure is reported as E_OUTOFMEMORY, whatever
  // code the adaptor gave.
  for (HRESULT hr : {textures_.Init(document_.get(), self), leos_.Init(document_.get(), self),
                     previews_.Init(document_.get(), self)})
    if (FAILED(hr)) return E_OUTOFMEMORY;
  return S_OK;  // the new document has no records: nothing to rebuild
}

// A host may keep a child longer than the descriptor. Once detached, that child answers
// RPC_E_DISCONNECTED instead of reaching into a destroyed record.
CM3DDescr::~CM3DDescr() {
  // Children and collections let go of the records before the document goes.
  textures_.Detach();
  leos_.Detach();
  previews_.Detach();
}

// load must fill the document it is given and leave document_ alone: the children still stand on
// document_, and it has to stay intact if the load fails.
HRESULT CM3DDescr::Reload(const std::function<HRESULT(CModel3DDescr&)>& load) {
  return ReplaceDocument(document_, load, textures_, leos_, previews_);
}

HRESULT CM3DDescr::get_LEODescrs(IDispatch** pVal) { return leos_.GetCollection(pVal); }
HRESULT CM3DDescr::get_TextureDescrs(IDispatch** pVal) { return textures_.GetCollection(pVal); }
HRESULT CM3DDescr::get_Previews(IDispatch** pVal) { return previews_.GetCollection(pVal); }

HRESULT CM3DDescr::get_Version(LONG* pVal) { return DocumentMembers::GetVersion(*document_, pVal); }

HRESULT CM3DDescr::get_Size(VARIANT* pVal) {
  if (!pVal) return E_POINTER;
  const CLightEmittingObjData* leo = document_->GetLeoData();
  // Without LEO data there is no size to report. The host gets VT_EMPTY with S_OK, which it can
  // tell from a stored size of 0, 0, 0.
  if (!leo) {
    VariantClear(pVal);
    return S_OK;
  }
  return VectorToVariant(leo->size, pVal);
}

HRESULT CM3DDescr::put_Size(VARIANT newVal) {
  // Converted into a local first, so a value that is no 3-vector neither changes the size nor
  // creates LEO data as a side effect.
  double size[3];
  HRESULT hr = VariantToVector(newVal, size);
  if (FAILED(hr)) return hr;
  return GuardAllocation([&] {
    // The size is kept in the LEO container, which is created here on first use. It gets no
    // record, so the LEO count stays 0.
    CLightEmittingObjData* leo = document_->GetLeoData() ? document_->GetLeoData() : document_->CreateLeoData();
    std::copy(std::begin(size), std::end(size), leo->size);
  });
}

HRESULT CM3DDescr::get_Attributes(VARIANT* pVal) { return DocumentMembers::GetAttributes(*document_, pVal); }
HRESULT CM3DDescr::get_GeometryType(LONG* pVal) { return DocumentMembers::GetGeometryType(*document_, pVal); }
HRESULT CM3DDescr::get_UsedTextures(VARIANT* pVal) { return DocumentMembers::GetUsedTextures(*document_, pVal); }
HRESULT CM3DDescr::get_LeoIDs(VARIANT* pVarData) { return DocumentMembers::GetLeoIDs(*document_, pVarData); }

HRESULT CM3DDescr::LoadFile(BSTR bstrFilename) {
  if (IsEmptyName(bstrFilename)) return E_INVALIDARG;
  return Reload([&](CModel3DDescr& document) { return document.LoadFromFile(bstrFilename); });
}

HRESULT CM3DDescr::SaveFile(BSTR bstrFilename) {
  if (IsEmptyName(bstrFilename)) return E_INVALIDARG;
  return document_->SaveToFile(bstrFilename);
}

HRESULT CM3DDescr::GetAttribute(BSTR bstrAttribName, VARIANT* pVal) {
  return DocumentMembers::GetAttribute(*document_, bstrAttribName, pVal);
}

HRESULT CM3DDescr::SetAttribute(BSTR bstrAttribName, VARIANT* pVal) {
  return DocumentMembers::SetAttribute(*document_, bstrAttribName, pVal);
}

HRESULT CM3DDescr::SaveVolumeToSafearray(VARIANT* pVarData) {
  return DocumentMembers::SaveVolumeToSafearray(*document_, pVarData);
}

HRESULT CM3DDescr::AddLEODescr(IDispatch** ppNewLEODescr) { return leos_.AddNew(ppNewLEODescr); }
HRESULT CM3DDescr::RemoveLEODescrByIndex(LONG Index) { return leos_.RemoveAt(Index); }
// An object that is not in the list, null included, gets an index that RemoveAt refuses, so the
// host sees ERROR_INVALID_INDEX.
HRESULT CM3DDescr::RemoveLEODescrByObject(IDispatch* pLEODescr) { return leos_.RemoveAt(leos_.IndexOf(pLEODescr)); }

HRESULT CM3DDescr::AddTextureDescr(IDispatch** ppNewTextureDescr) { return textures_.AddNew(ppNewTextureDescr); }
HRESULT CM3DDescr::RemoveTextureDescrByIndex(LONG Index) { return textures_.RemoveAt(Index); }
HRESULT CM3DDescr::RemoveTextureDescrByObject(IDispatch* pTextureDescr) {
  return textures_.RemoveAt(textures_.IndexOf(pTextureDescr));
}

HRESULT CM3DDescr::AddPreview(IDispatch** ppNewPreview) { return previews_.AddNew(ppNewPreview); }
HRESULT CM3DDescr::RemovePreviewByIndex(LONG Index) { return previews_.RemoveAt(Index); }
HRESULT CM3DDescr::RemovePreviewByObject(IDispatch* pPreview) {
  return previews_.RemoveAt(previews_.IndexOf(pPreview));
}

// Unlike Reload, this passes the document itself and not the owning pointer, so document_ goes on
// pointing to the same document.
HRESULT CM3DDescr::ImportFile(BSTR bstrFilename) {
  if (IsEmptyName(bstrFilename)) return E_INVALIDARG;
  return ImportIntoDocument(
      *document_,
      [&](CModel3DDescr& document) { return ModelImporter().Import(bstrFilename, /*oneBody=*/true, &document); },
      textures_, leos_, previews_);
}

HRESULT CM3DDescr::LoadSafeArray(VARIANT* pData) {
  // Refused before Reload starts. Here the VARIANT is input, hence E_INVALIDARG where a null
  // output pointer gives E_POINTER.
  if (!pData) return E_INVALIDARG;
  return Reload([&](CModel3DDescr& document) { return DocumentMembers::LoadSafeArray(document, pData); });
}

HRESULT CM3DDescr::SaveSafeArray(VARIANT* pData) { return DocumentMembers::SaveSafeArray(*document_, pData); }
