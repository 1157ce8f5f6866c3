// CM3DDescr, the object behind the creatable class M3DDescr: one document of
// one body, exposed through IM3DDescr3 with collections of its LEOs,
// textures and previews. Child objects stand for the records directly; a
// load replaces them all, Add and Remove change one and keep the others.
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

class CLEODescr;
class CTextureDescr;
class CPreview;

class CM3DDescr final : public ComObjectOf<Answers<CDispatchImpl<IM3DDescr3, &IID_IM3DDescr3>, IID_IM3DDescr3,
                                                   IID_IM3DDescr2, IID_IM3DDescr, IID_IDispatch>,
                                           Answers<DocumentHandOverOf<CM3DDescr>, IID_IDocumentHandOver>> {
 public:
  // The class object's creator: a new empty descriptor queried for riid.
  static HRESULT CreateInstance(REFIID riid, void** out);

  HRESULT get_LEODescrs(IDispatch** pVal) override;
  HRESULT get_TextureDescrs(IDispatch** pVal) override;
  HRESULT get_Previews(IDispatch** pVal) override;
  HRESULT get_Version(LONG* pVal) override;
  HRESULT get_Size(VARIANT* pVal) override;
  HRESULT put_Size(VARIANT newVal) override;
  HRESULT get_Attributes(VARIANT* pVal) override;
  HRESULT get_GeometryType(LONG* pVal) override;
  HRESULT get_UsedTextures(VARIANT* pVal) override;
  HRESULT LoadFile(BSTR bstrFilename) override;
  HRESULT SaveFile(BSTR bstrFilename) override;
  HRESULT GetAttribute(BSTR bstrAttribName, VARIANT* pVal) override;
  HRESULT SetAttribute(BSTR bstrAttribName, VARIANT* pVal) override;
  HRESULT SaveVolumeToSafearray(VARIANT* pVarData) override;
  HRESULT AddLEODescr(IDispatch** ppNewLEODescr) override;
  HRESULT RemoveLEODescrByIndex(LONG Index) override;
  HRESULT RemoveLEODescrByObject(IDispatch* pLEODescr) override;
  HRESULT AddTextureDescr(IDispatch** ppNewTextureDescr) override;
  HRESULT RemoveTextureDescrByIndex(LONG Index) override;
  HRESULT RemoveTextureDescrByObject(IDispatch* pTextureDescr) override;
  HRESULT AddPreview(IDispatch** ppNewPreview) override;
  HRESULT RemovePreviewByIndex(LONG Index) override;
  HRESULT RemovePreviewByObject(IDispatch* pPreview) override;
  HRESULT ImportFile(BSTR bstrFilename) override;
  HRESULT LoadSafeArray(VARIANT* pData) override;
  HRESULT SaveSafeArray(VARIANT* pData) override;
  HRESULT get_LeoIDs(VARIANT* pVarData) override;

 private:
  using TextureAdaptor =
      Model3DHelper::CObjectCollAdaptor<CModel3DDescr, CTextureDescr, CTextureData, Model3DHelper::TextureAccessor>;
  using LEOAdaptor = Model3DHelper::CObjectCollAdaptor<CModel3DDescr, CLEODescr, CLightEmittingObjData::CLEOData,
                                                       Model3DHelper::LEOAccessor>;
  using PreviewAdaptor =
      Model3DHelper::CObjectCollAdaptor<CModel3DDescr, CPreview, CPreviewData, Model3DHelper::PreviewAccessor>;

  template <class Descriptor>
  friend HRESULT CreateDescriptor(REFIID riid, void** out);
  friend class DocumentHandOverOf<CM3DDescr>;

  CM3DDescr() = default;
  ~CM3DDescr() override;
  // The empty document and the three adaptors; E_OUTOFMEMORY.
  HRESULT Init();
  // Loads into a fresh document; on success it replaces the old one and the
  // collections are rebuilt (textures, LEOs, previews).
  HRESULT Reload(const std::function<HRESULT(CModel3DDescr&)>& load);

  CModuleLockHolder moduleLock_;
  // Declared before the adaptors, so that the children are detached before
  // the records go.
  std::unique_ptr<CModel3DDescr> document_;
  TextureAdaptor textures_;
  LEOAdaptor leos_;
  PreviewAdaptor previews_;
};
