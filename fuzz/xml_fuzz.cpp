// Documents from untrusted XML: parse, read a body and a data item from the
// root element, write both back into a new XML document and into a compound
// file in memory.
#include <cstdint>
#include <cstring>

#include "model/model3d_descr.h"
#include "platform/cfb/storage_api.h"
#include "platform/memory/hglobal_lockbytes.h"
#include "platform/xml/xmldom.h"

// Hands the input to the XML parser as a byte array and feeds the resulting root element to both a
// body and a data item, whichever it really describes. Load and save results are ignored, so only
// input without a root element stops the run early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ComPtr<IXMLDOMDocument> xml;
  if (FAILED(CreateXMLDOMDocument(xml.put()))) return 0;
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_ARRAY | VT_UI1;
  source.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  if (!source.parray) return 0;
  void* bytes = nullptr;
  SafeArrayAccessData(source.parray, &bytes);
  if (size) std::memcpy(bytes, data, size);
  SafeArrayUnaccessData(source.parray);
  VARIANT_BOOL ok = VARIANT_FALSE;
  xml->load(source, &ok);
  // Frees the byte array too, and comes before the check of ok so that the early return leaks
  // nothing.
  VariantClear(&source);
  ComPtr<IXMLDOMElement> root;
  if (ok != VARIANT_TRUE || xml->get_documentElement(root.put()) != S_OK || !root) return 0;

  CModel3DDescr doc;
  CDataItemDescr item;
  doc.LoadFromXml(root.get());
  item.LoadFromXml(root.get());

  ComPtr<IXMLDOMDocument> out;
  if (SUCCEEDED(CreateXMLDOMDocument(out.put()))) {
    doc.SaveToXml(out.get(), out.get(), nullptr);
    ComPtr<IXMLDOMDocument> second;
    // The item gets a document of its own because an XML document can hold only one root element.
    if (SUCCEEDED(CreateXMLDOMDocument(second.put()))) item.SaveToXml(second.get(), second.get(), nullptr);
  }

  ComPtr<ILockBytes> memory;
  ComPtr<IStorage> storage;
  if (SUCCEEDED(CreateILockBytesOnHGlobal(nullptr, TRUE, memory.put())) &&
      SUCCEEDED(StgCreateDocfileOnILockBytes(memory.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                             storage.put()))) {
    // Reads the same root once more as a child item, so the saved storage holds a body with at
    // least one data item.
    doc.AddDataItem()->LoadFromXml(root.get());
    doc.SaveToStorage(storage.get());
    CModel3DDescr back;
    back.LoadFromStorage(storage.get());
  }
  return 0;
}
