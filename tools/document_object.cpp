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
namespace {

// Item index of a collection, queried for riid.
HRESULT CollectionItem(IDispatch* collection, LONG index, REFIID riid, void** out) {
  ComPtr<IStaticCollection> items;
  HRESULT hr = collection->QueryInterface(IID_IStaticCollection, items.put_void());
  if (FAILED(hr)) return hr;
  VARIANT position;
  VariantInit(&position);
  position.vt = VT_I4;
  position.lVal = index;
  Variant item;
  hr = items->get_Item(position, item.put());
  if (FAILED(hr)) return hr;
  if (item->vt != VT_DISPATCH || !item->pdispVal) return E_UNEXPECTED;
  return item->pdispVal->QueryInterface(riid, out);
}

HRESULT CollectionCount(IDispatch* collection, LONG* count) {
  ComPtr<IStaticCollection> items;
  HRESULT hr = collection->QueryInterface(IID_IStaticCollection, items.put_void());
  if (FAILED(hr)) return hr;
  return items->get_Count(count);
}

}  // namespace

HRESULT DocumentObject::CreateObject(const std::u16string& path) {
  if (PathMatchSpecW(path.c_str(), u"*.m4d")) return CreateAutomationObject(CLSID_M4DDescr, IID_IM4DDescr2, &m4d_);
  return CreateAutomationObject(CLSID_M3DDescr, IID_IM3DDescr3, &m3d_);
}

int DocumentObject::Open(const std::string& file) {
  file_ = file;
  const std::u16string path = FromUtf8(file);
  HRESULT hr = CreateObject(path);
  BStr name = BStr::Copy(path);
  if (SUCCEEDED(hr) && !name.get()) hr = E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) hr = OnDocument([&](auto* doc) { return doc->LoadFile(name.get()); });
  if (FAILED(hr)) return ReportFailure("cannot load " + file, hr);
  return kExitOk;
}

HRESULT DocumentObject::PreviewCount(LONG* count) {
  ComPtr<IDispatch> previews;
  HRESULT hr = OnDocument([&](auto* doc) { return doc->get_Previews(previews.put()); });
  return FAILED(hr) ? hr : CollectionCount(previews.get(), count);
}

HRESULT DocumentObject::Preview(LONG index, ComPtr<IPreview>* preview) {
  ComPtr<IDispatch> previews;
  HRESULT hr = OnDocument([&](auto* doc) { return doc->get_Previews(previews.put()); });
  return FAILED(hr) ? hr : CollectionItem(previews.get(), index, IID_IPreview, preview->put_void());
}

HRESULT DocumentObject::AddPreview(ComPtr<IPreview>* preview) {
  ComPtr<IDispatch> added;
  HRESULT hr = OnDocument([&](auto* doc) { return doc->AddPreview(added.put()); });
  return FAILED(hr) ? hr : added->QueryInterface(IID_IPreview, preview->put_void());
}

HRESULT DocumentObject::RemovePreview(LONG index) {
  return OnDocument([&](auto* doc) { return doc->RemovePreviewByIndex(index); });
}

int DocumentObject::Load(const std::string& file, bool force) {
  file_ = file;
  CModel3DDescr doc;
  if (int status = LoadForEdit(file, force, &doc); status != kExitOk) return status;

  Variant bytes;
  HRESULT hr = DocumentMembers::SaveSafeArray(doc, bytes.put());
  if (SUCCEEDED(hr)) hr = CreateObject(FromUtf8(file));
  if (SUCCEEDED(hr)) hr = OnDocument([&](auto* doc) { return doc->LoadSafeArray(bytes.get()); });
  if (FAILED(hr)) return ReportFailure("cannot load " + file, hr);
  return kExitOk;
}

HRESULT DocumentObject::SetAttribute(const std::u16string& name, const std::u16string& value) {
  BStr nameText = BStr::Copy(name);
  Variant valueText;
  valueText->bstrVal = SysAllocStringLen(value.data(), UINT(value.size()));
  if (!nameText.get() || !valueText->bstrVal) return E_OUTOFMEMORY;
  valueText->vt = VT_BSTR;
  return OnDocument([&](auto* doc) { return doc->SetAttribute(nameText.get(), valueText.get()); });
}

int DocumentObject::Save() {
  return SaveInPlace(
      [this](const std::u16string& path) {
        BStr name = BStr::Copy(path);
        if (!name.get()) return E_OUTOFMEMORY;
        return OnDocument([&](auto* doc) { return doc->SaveFile(name.get()); });
      },
      file_);
}

}  // namespace vantrel::cli
