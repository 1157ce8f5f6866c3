// CM4DDescr, the object behind the creatable class M4DDescr: one composite
// document, exposed through IM4DDescr2 with collections of its data items
// and previews. Files are M4D compound files or, through the outside ULD
// exchange component, ULD files. A load replaces every child object; Add and
// Remove change one and keep the others.
//
// A new descriptor has no attributes and reports Version 0; it is saved in
// the current format, "Version" 00020000.
#pragma once

#include <memory>

#include "VantrelLib.h"
#include "automation/document_hand_over.h"
#include "automation/module.h"
#include "automation/object_coll_adaptor.h"
#include "model/model3d_descr.h"
#include "platform/com/com_object.h"

class CM4DDataItemDescr;
class CPreview;

class CM4DDescr final
    : public ComObjectOf<
          Answers<CDispatchImpl<IM4DDescr2, &IID_IM4DDescr2>, IID_IM4DDescr2, IID_IM4DDescr, IID_IDispatch>,
          Answers<DocumentHandOverOf<CM4DDescr>, IID_IDocumentHandOver>> {
 public:
  // The class object's creator: a new empty descriptor queried for riid.
  static HRESULT CreateInstance(REFIID riid, void** out);

  HRESULT get_DataItemDescrs(IDispatch** pVal) override;
  HRESULT get_Previews(IDispatch** pVal) override;
  HRESULT get_Version(LONG* pVal) override;
  HRESULT get_Attributes(VARIANT* pVal) override;
  // "*.m4d" (any case) is a compound file, "*.uld" goes through the ULD
  // exchange component; any other name is E_INVALIDARG, the file system
  // untouched.
  HRESULT LoadFile(BSTR bstrFilename) override;
  HRESULT SaveFile(BSTR bstrFilename) override;
  HRESULT GetAttribute(BSTR bstrAttribName, VARIANT* pVal) override;
  HRESULT SetAttribute(BSTR bstrAttribName, VARIANT* pVal) override;
  HRESULT AddDataItemDescr(IDispatch** ppNewDataItemDescr) override;
  HRESULT RemoveDataItemDescrByIndex(LONG Index) override;
  HRESULT RemoveDataItemDescrByObject(IDispatch* pDataItemDescr) override;
  HRESULT AddPreview(IDispatch** ppNewPreview) override;
  HRESULT RemovePreviewByIndex(LONG Index) override;
  HRESULT RemovePreviewByObject(IDispatch* pPreview) override;
  HRESULT ImportFile(BSTR bstrFilename) override;
  HRESULT LoadSafeArray(VARIANT* pData) override;
  HRESULT SaveSafeArray(VARIANT* pData) override;

 private:
  using DataItemAdaptor = Model3DHelper::CObjectCollAdaptor<CModel3DDescr, CM4DDataItemDescr, CDataItemDescr,
                                                            Model3DHelper::DataItemAccessor>;
  using PreviewAdaptor =
      Model3DHelper::CObjectCollAdaptor<CModel3DDescr, CPreview, CPreviewData, Model3DHelper::PreviewAccessor>;

  template <class Descriptor>
  friend HRESULT CreateDescriptor(REFIID riid, void** out);
  friend class DocumentHandOverOf<CM4DDescr>;

  CM4DDescr() = default;
  ~CM4DDescr() override;
  HRESULT Init();
  // Loads into a fresh document; on success it replaces the old one and the
  // collections are rebuilt (data items, then previews).
  HRESULT Reload(const std::function<HRESULT(CModel3DDescr&)>& load);

  CModuleLockHolder moduleLock_;
  std::unique_ptr<CModel3DDescr> document_;  // before the adaptors: children go first
  DataItemAdaptor dataItems_;
  PreviewAdaptor previews_;
};
