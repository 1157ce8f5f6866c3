/*
 * Picks the automation object that suits a document file, has a caller's load function fill it,
 * and saves it again. Open must succeed before Save, since it sets the file name, the hand-over
 * interface and one of the two descriptor pointers that SaveTo relies on. Save runs SaveTo inside
 * SaveInPlace, which supplies the path.
 */
#include "tools/descriptor_document.h"

#include "platform/cfb/storage_api.h"
#include "platform/com/utf.h"
#include "tools/automation_objects.h"
#include "tools/command.h"
#include "tools/document_edit.h"

namespace vantrel::cli {
namespace {

// Whether M4DDescr.SaveFile saves the file as a compound file.
bool IsCompositeName(const std::u16string& path) { return DocumentKindOf(ToUtf8(path)) == DocumentKind::kComposite; }

}  // namespace

DescriptorClass DescriptorClassOfName(const std::string& file) {
  return DocumentKindOf(file) == DocumentKind::kComposite ? DescriptorClass::kComposite : DescriptorClass::kOneBody;
}

DescriptorClass DescriptorClassOfContent(IStorage* file) {
  ComPtr<IStorage> items;
  const HRESULT hr =
      file->OpenStorage(kDataItemsStorage, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, items.put());
  // The storage is opened only as a test and let go on return; failure of any kind counts as one
  // body.
  return SUCCEEDED(hr) ? DescriptorClass::kComposite : DescriptorClass::kOneBody;
}

int DescriptorDocument::Open(DescriptorClass kind, const std::string& file, const Load& load) {
  file_ = file;
  HRESULT hr = kind == DescriptorClass::kComposite
                   ? CreateAutomationObject(CLSID_M4DDescr, IID_IM4DDescr2, &composite_)
                   : CreateAutomationObject(CLSID_M3DDescr, IID_IM3DDescr3, &oneBody_);
  if (SUCCEEDED(hr))
    hr = OnDescriptor([&](auto* descriptor) { return descriptor->QueryInterface(IID_IDocumentHandOver, handOver_.put_void()); });
  if (FAILED(hr)) return ReportFailure("cannot create the descriptor object", hr);

  int status = kExitOk;
  hr = handOver_->LoadDocument([&](CModel3DDescr& document) {
    status = load(document);
    // The HRESULT only stops the hand-over; the load's own exit status is kept in status.
    return status == kExitOk ? S_OK : E_ABORT;
  });
  // Checked before hr, because the load function has already printed its failure and a second
  // message would repeat it.
  if (status != kExitOk) return status;
  if (FAILED(hr)) return ReportFailure("cannot load " + file, hr);
  return kExitOk;
}

HRESULT DescriptorDocument::SaveTo(const std::u16string& path) {
  if (composite_ && !IsCompositeName(path)) return handOver_->SaveDocument(path.c_str());
  BStr name = BStr::Copy(path);
  if (!name.get()) return E_OUTOFMEMORY;
  return OnDescriptor([&](auto* descriptor) { return descriptor->SaveFile(name.get()); });
}

int DescriptorDocument::Save() {
  return SaveInPlace([this](const std::u16string& path) { return SaveTo(path); }, file_);
}

}  // namespace vantrel::cli
