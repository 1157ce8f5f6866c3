// Documents from untrusted compound-file bytes: load leniently, look for
// elements the document does not keep, write the document and its XML form,
// and load what was written. Every outcome must be an HRESULT: no crash, hang
// or allocation far beyond the input.
#include <cstdint>
#include <cstring>

#include "model/element_scan.h"
#include "model/model3d_descr.h"
#include "platform/cfb/storage_api.h"
#include "platform/memory/global_memory.h"
#include "platform/memory/hglobal_lockbytes.h"
#include "platform/xml/xmldom.h"

namespace {

ComPtr<ILockBytes> BytesOf(const uint8_t* data, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return nullptr;
  if (size) {
    std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
  }
  ComPtr<ILockBytes> bytes;
  if (FAILED(CreateILockBytesOnHGlobal(block, TRUE, bytes.put()))) GlobalFree(block);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ComPtr<ILockBytes> input = BytesOf(data, size);
  if (!input) return 0;
  ComPtr<IStorage> storage;
  if (FAILED(StgOpenStorageOnILockBytes(input.get(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                        storage.put())))
    return 0;
  CModel3DDescr doc;
  if (FAILED(doc.LoadFromStorage(storage.get()))) __builtin_trap();
  UnkeptElements(storage.get());

  ComPtr<ILockBytes> output;
  if (FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, output.put()))) return 0;
  ComPtr<IStorage> written;
  if (FAILED(StgCreateDocfileOnILockBytes(output.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                          written.put())))
    return 0;
  doc.SaveToStorage(written.get());
  CModel3DDescr again;
  // What the library wrote must load again without leaving anything out.
  if (FAILED(again.LoadFromStorage(written.get())) || !again.GetLoadIssues().empty()) __builtin_trap();

  ComPtr<IXMLDOMDocument> xml;
  if (SUCCEEDED(CreateXMLDOMDocument(xml.put()))) {
    for (uint32_t i = 0; i < doc.GetDataItemCount() && i < 4; ++i)
      doc.GetDataItem(i)->SaveToXml(xml.get(), xml.get(), nullptr);
    doc.SaveToXml(xml.get(), xml.get(), nullptr);
  }
  return 0;
}
