// DataItemDescr: the automation object for one data item (body) of a
// composite document, with its placement, rotation limits, attributes,
// geometry, and its own texture and LEO collections. Made by the data item
// adaptor of M4DDescr, which attaches it to the data item and to the
// M4DDescr (no reference held on either) and detaches it when the data item
// goes away (removal, reload, destruction of the M4DDescr). Detaching also
// detaches its two adaptors: their collections and children answer
// RPC_E_DISCONNECTED, as does every member of this object.
//
// Choices of this object:
// - A put of Position, Rotation or Size whose VARIANT is no 3-vector, and a
//   rotation-limits put whose VARIANT does not convert, change nothing: no
//   transformation record or rotation-limits block is created.
// - A failed LoadFile or LoadSafeArray leaves the collections as they were,
//   unless the failure changed a record list (a load that ran out of memory
//   part way); that list's children are then rebuilt, so none is left on a
//   freed record.
#pragma once

#include <functional>

#include "VantrelLib.h"
#include "automation/leo_descr.h"
#include "automation/module.h"
#include "automation/object_coll_adaptor.h"
#include "automation/object_link.h"
#include "automation/texture_descr.h"
#include "model/data_item_descr.h"
#include "platform/com/com_object.h"

class CM4DDataItemDescr final
    : public ComObjectOf<Answers<CDispatchImpl<IDataItemDescr3, &IID_IDataItemDescr3>, IID_IDataItemDescr3,
                                 IID_IDataItemDescr2, IID_IDataItemDescr, IID_IDispatch>> {
 public:
  using Record = CDataItemDescr;
  using TextureAdaptor =
      Model3DHelper::CObjectCollAdaptor<CDataItemDescr, CTextureDescr, CTextureData, Model3DHelper::TextureAccessor>;
  using LEOAdaptor = Model3DHelper::CObjectCollAdaptor<CDataItemDescr, CLEODescr, CLightEmittingObjData::CLEOData,
                                                       Model3DHelper::LEOAccessor>;

  // A new, detached object (with its two empty collections) and one
  // reference for the caller; E_OUTOFMEMORY.
  static HRESULT CreateInstance(CM4DDataItemDescr** out);
  // Once, right after creation: builds the texture list, then the LEO list.
  // E_OUTOFMEMORY when a list could not get all its children (it keeps the
  // ones made).
  HRESULT Attach(IDispatch* parent, CDataItemDescr* item);
  void Detach();

  // IDataItemDescr
  HRESULT get_Parent(IDispatch** pVal) override;
  HRESULT get_LEODescrs(IDispatch** pVal) override;
  HRESULT get_TextureDescrs(IDispatch** pVal) override;
  // The attribute "M3DName"; put refuses a null or empty name.
  HRESULT get_Name(BSTR* pVal) override;
  HRESULT put_Name(BSTR newVal) override;
  // VT_EMPTY without a transformation record; a put creates it.
  HRESULT get_Position(VARIANT* pVal) override;
  HRESULT put_Position(VARIANT newVal) override;
  HRESULT get_Rotation(VARIANT* pVal) override;
  HRESULT put_Rotation(VARIANT newVal) override;
  HRESULT get_Size(VARIANT* pVal) override;
  HRESULT put_Size(VARIANT newVal) override;
  // VT_EMPTY without a rotation-limits block; a put creates it zero-filled
  // and replaces that axis only.
  HRESULT get_XAxisRotateParams(VARIANT* pVal) override;
  HRESULT put_XAxisRotateParams(VARIANT newVal) override;
  HRESULT get_YAxisRotateParams(VARIANT* pVal) override;
  HRESULT put_YAxisRotateParams(VARIANT newVal) override;
  HRESULT get_ZAxisRotateParams(VARIANT* pVal) override;
  HRESULT put_ZAxisRotateParams(VARIANT newVal) override;
  HRESULT get_Attributes(VARIANT* pVal) override;
  HRESULT get_GeometryType(LONG* pVal) override;
  // VARIANT_TRUE when the item has a rotation-limits block, whatever it holds.
  HRESULT get_Rotatable(VARIANT_BOOL* pVal) override;
  HRESULT get_UsedTextures(VARIANT* pVal) override;
  // A one-body compound file; success rebuilds textures, then LEOs.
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
  // IDataItemDescr2
  HRESULT LoadSafeArray(VARIANT* pData) override;
  HRESULT SaveSafeArray(VARIANT* pData) override;
  // IDataItemDescr3
  HRESULT get_LeoIDs(VARIANT* pVarData) override;

 private:
  CM4DDataItemDescr() = default;
  ~CM4DDataItemDescr() override = default;

  HRESULT GetVector(double (TransformationData::*vector)[3], VARIANT* out) const;
  HRESULT PutVector(double (TransformationData::*vector)[3], const VARIANT& in);
  HRESULT GetLimits(RotationAxis axis, VARIANT* out) const;
  HRESULT PutLimits(RotationAxis axis, const VARIANT& in);
  // Runs a load on the data item and keeps the collections in step with it.
  HRESULT Reload(const std::function<HRESULT(CDataItemDescr&)>& load);

  // Destroyed last: the object holds its module lock while anything of it
  // is torn down.
  CModuleLockHolder moduleLock_;
  Model3DHelper::ObjectLink<CDataItemDescr> link_;
  TextureAdaptor textures_;
  LEOAdaptor leos_;
};
