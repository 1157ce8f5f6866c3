#include "automation/preview.h"

#include <new>

#include "automation/child_members.h"
#include "automation/document_members.h"
#include "picture/picture_import.h"

HRESULT CPreview::CreateInstance(CPreview** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CPreview();
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPreview::get_Parent(IDispatch** pVal) {
  if (pVal) *pVal = nullptr;
  if (!link_.IsAttached()) return RPC_E_DISCONNECTED;
  return ChildMembers::GetParent(link_.parent(), pVal);
}

HRESULT CPreview::get_Picture(IPictureDisp** pVal) {
  if (pVal) *pVal = nullptr;
  const Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  return ChildMembers::GetPicture(*record, pVal);
}

HRESULT CPreview::get_Size(LONG* pVal) {
  const Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  if (!pVal) return E_POINTER;
  *pVal = record->Size;
  return S_OK;
}

HRESULT CPreview::SavePictureToSafearray(VARIANT* pVarData) {
  const Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  return ChildMembers::SavePictureToSafearray(*record, pVarData);
}

HRESULT CPreview::ImportFile(BSTR bstrFilename) {
  Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  if (DocumentMembers::IsEmptyName(bstrFilename)) return E_INVALIDARG;
  return ImportPictureFile(bstrFilename, record);
}

HRESULT CPreview::ExportFile(BSTR bstrFilename) {
  const Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  return ChildMembers::ExportFile(*record, bstrFilename);
}
