// LEODescr: the automation object for one light emitting object, a CLEOData
// record of a document's or data item's LEO data. Its properties read and
// write the record directly. Made by an LEO adaptor, which attaches it to the
// record and to its parent (no reference held on either) and detaches it
// when the record goes away; a detached object answers RPC_E_DISCONNECTED
// from every member.
#pragma once

#include "VantrelLib.h"
#include "automation/module.h"
#include "automation/object_link.h"
#include "model/light_emitting_obj_data.h"
#include "platform/com/com_object.h"

class CLEODescr final
    : public ComObjectOf<Answers<CDispatchImpl<ILEODescr, &IID_ILEODescr>, IID_ILEODescr, IID_IDispatch>> {
 public:
  using Record = CLightEmittingObjData::CLEOData;

  // A new, detached object with one reference for the caller; E_OUTOFMEMORY.
  static HRESULT CreateInstance(CLEODescr** out);
  void Attach(IDispatch* parent, Record* record) { link_.Attach(parent, record); }
  void Detach() { link_.Detach(); }

  HRESULT get_Parent(IDispatch** pVal) override;
  // The vectors as 3-vector VARIANTs; a put that is no 3-vector answers the
  // conversion's error and leaves the record unchanged. No range checks.
  HRESULT get_Position(VARIANT* pVal) override;
  HRESULT put_Position(VARIANT newVal) override;
  HRESULT get_Rotation(VARIANT* pVal) override;
  HRESULT put_Rotation(VARIANT newVal) override;
  HRESULT get_Size(VARIANT* pVal) override;
  HRESULT put_Size(VARIANT newVal) override;
  // The outline code, stored as passed.
  HRESULT get_Shape2D(LONG* pVal) override;
  HRESULT put_Shape2D(LONG newVal) override;
  // An empty name is refused (E_INVALIDARG).
  HRESULT get_Name(BSTR* pVal) override;
  HRESULT put_Name(BSTR newVal) override;
  // Any nonzero value sets the flag.
  HRESULT get_UseRotation(VARIANT_BOOL* pVal) override;
  HRESULT put_UseRotation(VARIANT_BOOL newVal) override;
  // True when a rotation component has an absolute value of 1e-5 or more
  // (or is NaN), whatever UseRotation says.
  HRESULT get_HasRotation(VARIANT_BOOL* pVal) override;

 private:
  CLEODescr() = default;
  ~CLEODescr() override = default;

  HRESULT GetVector(const double (Record::*vector)[3], VARIANT* out) const;
  HRESULT PutVector(double (Record::*vector)[3], const VARIANT& in);

  CModuleLockHolder moduleLock_;
  Model3DHelper::ObjectLink<Record> link_;
};
