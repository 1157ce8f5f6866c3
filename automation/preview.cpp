/*
 * Forwards the automation members of a preview to the shared ChildMembers helpers, handing them
 * what link_ currently points to. The link is read anew on every call, so Detach takes effect from
 * the next call on. Picture and size are read from the record each time; the object caches
 * neither.
 */
#include "automation/preview.h"

#include <new>

#include "automation/child_members.h"
#include "picture/picture_import.h"

HRESULT CPreview::CreateInstance(CPreview** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CPreview();
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPreview::get_Parent(IDispatch** pVal) { return ChildMembers::GetParent(link_, pVal); }

HRESULT CPreview::get_Picture(IPictureDisp** pVal) {
  // Clearing the output before the link check leaves the caller with null, not a stale pointer,
  // when the preview is detached.
  if (pVal) *pVal = nullptr;
  const Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  return ChildMembers::GetPicture(*record, pVal);
}

HRESULT CPreview::get_Size(LONG* pVal) {
  return ChildMembers::GetValue(link_.record(), pVal, [](const Record& r) { return r.Size; });
}

HRESULT CPreview::SavePictureToSafearray(VARIANT* pVarData) {
  const Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  return ChildMembers::SavePictureToSafearray(*record, pVarData);
}

HRESULT CPreview::ImportFile(BSTR bstrFilename) {
  return ChildMembers::WithPath(link_.record(), bstrFilename,
                                [](Record& r, const char16_t* path) { return ImportPictureFile(path, &r); });
}

HRESULT CPreview::ExportFile(BSTR bstrFilename) {
  return ChildMembers::WithPath(link_.record(), bstrFilename,
                                [](Record& r, const char16_t* path) { return ExportPictureFile(&r, path); });
}
