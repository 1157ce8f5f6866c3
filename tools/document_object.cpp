/*
 * Loads a document file into an M3DDescr or M4DDescr COM object, passes queries and edits to
 * whichever was created, and writes the result back over the same file. Open or Load must come
 * first, since they set file_ and the object pointer the other members work on. When an M4DDescr
 * is paired with a name that does not match *.m4d, the document travels as a byte array through a
 * CModel3DDescr instead of by file name.
 */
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

// Whether M4DDescr loads and saves the file by its name.
bool IsCompositeName(const std::u16string& path) { return PathMatchSpecW(path.c_str(), u"*.m4d"); }

}  // namespace

HRESULT DocumentObject::CreateObject(const std::u16string& path) {
  // The path counts only for ByName; an explicit kind wins over the extension. M4D with "a.m3d"
  // creates an M4DDescr, and M3D with "a.m4d" an M3DDescr.
  if (kind_ == DescriptorClass::M4D || (kind_ == DescriptorClass::ByName && IsCompositeName(path))) return CreateAutomationObject(CLSID_M4DDescr, IID_IM4DDescr2, &m4d_);
  return CreateAutomationObject(CLSID_M3DDescr, IID_IM3DDescr3, &m3d_);
}

// Tests m4d_, so it can answer true only after CreateObject has run.
bool DocumentObject::NeedsByteArray() const { return m4d_ && !IsCompositeName(FromUtf8(file_)); }

int DocumentObject::Open(const std::string& file) {
  file_ = file;
  const std::u16string path = FromUtf8(file);
  HRESULT hr = CreateObject(path);
  if (SUCCEEDED(hr) && NeedsByteArray()) {
    CModel3DDescr doc;
    Variant bytes;
    hr = doc.LoadFromFile(path.c_str());
    // Each step runs only after the one before succeeded, so hr keeps the first failure for the
    // report below.
    if (SUCCEEDED(hr)) hr = DocumentMembers::SaveSafeArray(doc, bytes.put());
    if (SUCCEEDED(hr)) hr = m4d_->LoadSafeArray(bytes.get());
  } else if (SUCCEEDED(hr)) {
    BStr name = BStr::Copy(path);
    // The generic lambda is compiled once for each interface, so both must offer the member with
    // the same arguments.
    hr = name.get() ? OnDocument([&](auto* doc) { return doc->LoadFile(name.get()); }) : E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return ReportFailure("cannot load " + file, hr);
  return kExitOk;
}

HRESULT DocumentObject::DataItemCount(LONG* count) {
  // An M3DDescr has no data items: the call fails and *count is left untouched.
  if (!m4d_) return E_NOINTERFACE;
  ComPtr<IDispatch> items;
  HRESULT hr = m4d_->get_DataItemDescrs(items.put());
  return FAILED(hr) ? hr : CollectionCount(items.get(), count);
}

HRESULT DocumentObject::DataItem(LONG index, ComPtr<IDataItemDescr2>* item) {
  if (!m4d_) return E_NOINTERFACE;
  ComPtr<IDispatch> items;
  HRESULT hr = m4d_->get_DataItemDescrs(items.put());
  return FAILED(hr) ? hr : CollectionItem(items.get(), index, IID_IDataItemDescr2, item->put_void());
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
  // The object is created only after this succeeds, so a refused edit ends without one.
  if (int status = LoadForEdit(file, force, &doc); status != kExitOk) return status;

  Variant bytes;
  HRESULT hr = DocumentMembers::SaveSafeArray(doc, bytes.put());
  if (SUCCEEDED(hr)) hr = CreateObject(FromUtf8(file));
  // Both classes take the byte array here, whatever the file name, because the document has
  // already been read into doc.
  if (SUCCEEDED(hr)) hr = OnDocument([&](auto* doc) { return doc->LoadSafeArray(bytes.get()); });
  if (FAILED(hr)) return ReportFailure("cannot load " + file, hr);
  return kExitOk;
}

HRESULT DocumentObject::SetAttribute(const std::u16string& name, const std::u16string& value) {
  BStr nameText = BStr::Copy(name);
  Variant valueText;
  // The explicit length keeps embedded null characters.
  valueText->bstrVal = SysAllocStringLen(value.data(), UINT(value.size()));
  if (!nameText.get() || !valueText->bstrVal) return E_OUTOFMEMORY;
  valueText->vt = VT_BSTR;
  return OnDocument([&](auto* doc) { return doc->SetAttribute(nameText.get(), valueText.get()); });
}

int DocumentObject::Save() {
  return SaveInPlace(
      [this](const std::u16string& path) {
        if (NeedsByteArray()) {
          Variant bytes;
          CModel3DDescr doc;
          // The route of Open in reverse: the object serializes itself, doc parses the bytes, and
          // doc writes the file.
          HRESULT hr = m4d_->SaveSafeArray(bytes.put());
          if (SUCCEEDED(hr)) hr = DocumentMembers::LoadSafeArray(doc, bytes.get());
          return SUCCEEDED(hr) ? doc.SaveToFile(path.c_str()) : hr;
        }
        BStr name = BStr::Copy(path);
        if (!name.get()) return E_OUTOFMEMORY;
        return OnDocument([&](auto* doc) { return doc->SaveFile(name.get()); });
      },
      file_);
}

}  // namespace vantrel::cli
