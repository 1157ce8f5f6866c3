#include "tools/document_object.h"

#include "automation/document_members.h"
#include "model/model3d_descr.h"
#include "platform/com/owners.h"
#include "platform/com/utf.h"
#include "platform/shell/path_functions.h"
#include "tools/automation_objects.h"
#include "tools/command.h"
#include "tools/document_edit.h"

namespace vantrel::cli {

int DocumentObject::Load(const std::string& file, bool force) {
  file_ = file;
  CModel3DDescr doc;
  if (int status = LoadForEdit(file, force, &doc); status != kExitOk) return status;

  Variant bytes;
  HRESULT hr = DocumentMembers::SaveSafeArray(doc, bytes.put());
  const std::u16string path = FromUtf8(file);
  if (SUCCEEDED(hr)) {
    if (PathMatchSpecW(path.c_str(), u"*.m4d")) {
      hr = CreateAutomationObject(CLSID_M4DDescr, IID_IM4DDescr2, &m4d_);
      if (SUCCEEDED(hr)) hr = m4d_->LoadSafeArray(bytes.get());
    } else {
      hr = CreateAutomationObject(CLSID_M3DDescr, IID_IM3DDescr3, &m3d_);
      if (SUCCEEDED(hr)) hr = m3d_->LoadSafeArray(bytes.get());
    }
  }
  if (FAILED(hr)) return ReportFailure("cannot load " + file, hr);
  return kExitOk;
}

HRESULT DocumentObject::SetAttribute(const std::u16string& name, const std::u16string& value) {
  BStr nameText = BStr::Copy(name);
  Variant valueText;
  valueText->bstrVal = SysAllocStringLen(value.data(), UINT(value.size()));
  if (!nameText.get() || !valueText->bstrVal) return E_OUTOFMEMORY;
  valueText->vt = VT_BSTR;
  return m4d_ ? m4d_->SetAttribute(nameText.get(), valueText.get()) : m3d_->SetAttribute(nameText.get(), valueText.get());
}

int DocumentObject::Save() {
  return SaveInPlace(
      [this](const std::u16string& path) {
        BStr name = BStr::Copy(path);
        if (!name.get()) return E_OUTOFMEMORY;
        return m4d_ ? m4d_->SaveFile(name.get()) : m3d_->SaveFile(name.get());
      },
      file_);
}

}  // namespace vantrel::cli
