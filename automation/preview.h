// Preview: the automation object for one preview record (CPreviewData) of a
// document: its picture, its size number, the picture bytes as a byte array,
// and import from and export to picture files. Made by a preview adaptor,
// which attaches it to the record and to its parent (no reference held on
// either) and detaches it when the record goes away; a detached object
// answers RPC_E_DISCONNECTED from every member.
#pragma once

#include "VantrelLib.h"
#include "automation/module.h"
#include "automation/object_link.h"
#include "model/preview_data.h"
#include "platform/com/com_object.h"

class CPreview final
    : public ComObjectOf<Answers<CDispatchImpl<IPreview, &IID_IPreview>, IID_IPreview, IID_IDispatch>> {
 public:
  using Record = CPreviewData;

  // A new, detached object with one reference for the caller; E_OUTOFMEMORY.
  static HRESULT CreateInstance(CPreview** out);
  void Attach(IDispatch* parent, Record* record) { link_.Attach(parent, record); }
  void Detach() { link_.Detach(); }

  HRESULT get_Parent(IDispatch** pVal) override;
  // A new picture object from the stored picture bytes on every call.
  HRESULT get_Picture(IPictureDisp** pVal) override;
  // The larger of the picture's pixel width and height, as the last import
  // set it.
  HRESULT get_Size(LONG* pVal) override;
  // The stored picture bytes as a byte array; E_FAIL without a picture.
  HRESULT SavePictureToSafearray(VARIANT* pVarData) override;
  // The picture file becomes the preview's picture and sets its size.
  HRESULT ImportFile(BSTR bstrFilename) override;
  // The stored picture as the image file the extension selects.
  HRESULT ExportFile(BSTR bstrFilename) override;

 private:
  CPreview() = default;
  ~CPreview() override = default;

  CModuleLockHolder moduleLock_;
  Model3DHelper::ObjectLink<Record> link_;
};
