/*
 * Implements a COM descriptor as a thin layer over one in-memory document and two child
 * collections bound to it. Init has to succeed before the interface methods are used, since they
 * work on a document pointer that is null until then. Attribute and byte-array calls go to the
 * DocumentMembers helpers, child calls to the two adaptors. Loads go through Reload, which
 * exchanges the document and renews both collections together, while an import works on the
 * document already held.
 */
#include "automation/m4d_descr.h"

#include <new>

#include "automation/descriptor_creation.h"
#include "automation/document_members.h"
#include "automation/document_reload.h"
#include "automation/m4d_data_item_descr.h"
#include "automation/preview.h"
#include "automation/uld_transfer.h"
#include "import/model_importer.h"
#include "platform/com/guarded_call.h"
#include "platform/shell/path_functions.h"

using DocumentMembers::IsEmptyName;

namespace {

enum class FileKind { M4D, ULD, Other };

// The pattern has to match the whole path, so the star also covers folders and the extension must
// end the string: "a/chair.m4d" is M4D, "chair.m4d.bak" is Other.
FileKind KindOf(BSTR path) {
  if (PathMatchSpecW(path, u"*.m4d")) return FileKind::M4D;
  if (PathMatchSpecW(path, u"*.uld")) return FileKind::ULD;
  return FileKind::Other;
}

}  // namespace

HRESULT CM4DDescr::CreateInstance(REFIID riid, void** out) { return CreateDescriptor<CM4DDescr>(riid, out); }

HRESULT CM4DDescr::Init() {
  const HRESULT allocated = GuardAllocation([&] {
    document_ = std::make_unique<CModel3DDescr>();
  });
  if (FAILED(allocated)) return allocated;
  // A new descriptor has no attributes (Version 0); its save stores the
  // current format.
  document_->Clear();
  IDispatch* self = this;
  // Building the list runs both Init calls before either result is checked, and a failure of
  // either is reported as E_OUTOFMEMORY whatever its own code was.
  for (HRESULT hr : {dataItems_.Init(document_.get(), self), previews_.Init(document_.get(), self)})
    if (FAILED(hr)) return E_OUTOFMEMORY;
  return S_OK;
}

// The body runs before the members are destroyed, so both adaptors detach while document_ still
// exists.
CM4DDescr::~CM4DDescr() {
  dataItems_.Detach();
  previews_.Detach();
}

HRESULT CM4DDescr::Reload(const std::function<HRESULT(CModel3DDescr&)>& load) {
  // Passes the owning pointer rather than *document_, because a successful load puts another
  // document object in its place.
  return ReplaceDocument(document_, load, dataItems_, previews_);
}

HRESULT CM4DDescr::get_DataItemDescrs(IDispatch** pVal) { return dataItems_.GetCollection(pVal); }
HRESULT CM4DDescr::get_Previews(IDispatch** pVal) { return previews_.GetCollection(pVal); }
HRESULT CM4DDescr::get_Version(LONG* pVal) { return DocumentMembers::GetVersion(*document_, pVal); }
HRESULT CM4DDescr::get_Attributes(VARIANT* pVal) { return DocumentMembers::GetAttributes(*document_, pVal); }

HRESULT CM4DDescr::LoadFile(BSTR bstrFilename) {
  if (IsEmptyName(bstrFilename)) return E_INVALIDARG;
  switch (KindOf(bstrFilename)) {
    case FileKind::M4D:
      return Reload([&](CModel3DDescr& document) { return document.LoadFromFile(bstrFilename); });
    case FileKind::ULD:
      return Reload([&](CModel3DDescr& document) { return LoadDocumentFromUld(bstrFilename, document); });
    case FileKind::Other:
      break;
  }
  return E_INVALIDARG;
}

HRESULT CM4DDescr::SaveFile(BSTR bstrFilename) {
  if (IsEmptyName(bstrFilename)) return E_INVALIDARG;
  switch (KindOf(bstrFilename)) {
    case FileKind::M4D:
      return document_->SaveToFile(bstrFilename);
    case FileKind::ULD:
      return SaveDocumentToUld(bstrFilename, *document_);
    case FileKind::Other:
      break;
  }
  return E_INVALIDARG;
}

HRESULT CM4DDescr::GetAttribute(BSTR bstrAttribName, VARIANT* pVal) {
  return DocumentMembers::GetAttribute(*document_, bstrAttribName, pVal);
}

HRESULT CM4DDescr::SetAttribute(BSTR bstrAttribName, VARIANT* pVal) {
  return DocumentMembers::SetAttribute(*document_, bstrAttribName, pVal);
}

HRESULT CM4DDescr::AddDataItemDescr(IDispatch** ppNewDataItemDescr) { return dataItems_.AddNew(ppNewDataItemDescr); }
HRESULT CM4DDescr::RemoveDataItemDescrByIndex(LONG Index) { return dataItems_.RemoveAt(Index); }
HRESULT CM4DDescr::RemoveDataItemDescrByObject(IDispatch* pDataItemDescr) {
  // A null or foreign object needs no branch here: RemoveAt refuses the index that IndexOf gives
  // for it.
  return dataItems_.RemoveAt(dataItems_.IndexOf(pDataItemDescr));
}

HRESULT CM4DDescr::AddPreview(IDispatch** ppNewPreview) { return previews_.AddNew(ppNewPreview); }
HRESULT CM4DDescr::RemovePreviewByIndex(LONG Index) { return previews_.RemoveAt(Index); }
HRESULT CM4DDescr::RemovePreviewByObject(IDispatch* pPreview) {
  return previews_.RemoveAt(previews_.IndexOf(pPreview));
}

HRESULT CM4DDescr::ImportFile(BSTR bstrFilename) {
  if (IsEmptyName(bstrFilename)) return E_INVALIDARG;
  // No KindOf check is made, so judging the file is left to the importer.
  return ImportIntoDocument(
      *document_,
      [&](CModel3DDescr& document) { return ModelImporter().Import(bstrFilename, /*oneBody=*/false, &document); },
      dataItems_, previews_);
}

HRESULT CM4DDescr::LoadSafeArray(VARIANT* pData) {
  // Refused before Reload, so a null argument never gets as far as a load.
  if (!pData) return E_INVALIDARG;
  return Reload([&](CModel3DDescr& document) { return DocumentMembers::LoadSafeArray(document, pData); });
}

HRESULT CM4DDescr::SaveSafeArray(VARIANT* pData) { return DocumentMembers::SaveSafeArray(*document_, pData); }
