// TextureDescr: the automation object for one texture record (CTextureData)
// of a document or data item: its picture, material and spectral parameters,
// name and id, and loading, saving, importing and exporting it. Properties
// read and write the record directly, without checks or clamping. Made by a
// texture adaptor, which attaches it to the record and to its parent (no
// reference held on either) and detaches it when the record goes away; a
// detached object answers RPC_E_DISCONNECTED from every member.
#pragma once

#include "VantrelLib.h"
#include "automation/module.h"
#include "automation/object_link.h"
#include "model/texture_data.h"
#include "platform/com/com_object.h"

class CTextureDescr final
    : public ComObjectOf<Answers<CDispatchImpl<ITextureDescr, &IID_ITextureDescr>, IID_ITextureDescr, IID_IDispatch>> {
 public:
  using Record = CTextureData;

  // A new, detached object with one reference for the caller; E_OUTOFMEMORY.
  static HRESULT CreateInstance(CTextureDescr** out);
  void Attach(IDispatch* parent, Record* record) { link_.Attach(parent, record); }
  void Detach() { link_.Detach(); }

  HRESULT get_Parent(IDispatch** pVal) override;
  // A new picture object from the stored picture bytes on every call.
  HRESULT get_Picture(IPictureDisp** pVal) override;
  HRESULT get_Rho(LONG* pVal) override;
  HRESULT put_Rho(LONG newVal) override;
  // Stored as passed: a system-colour value is not translated.
  HRESULT get_BaseColor(OLE_COLOR* pVal) override;
  HRESULT put_BaseColor(OLE_COLOR newVal) override;
  HRESULT get_Length(double* pVal) override;
  HRESULT put_Length(double newVal) override;
  HRESULT get_Width(double* pVal) override;
  HRESULT put_Width(double newVal) override;
  HRESULT get_Rotation(double* pVal) override;
  HRESULT put_Rotation(double newVal) override;
  // An empty name is refused (E_INVALIDARG).
  HRESULT get_Name(BSTR* pVal) override;
  HRESULT put_Name(BSTR newVal) override;
  // The id in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; a put
  // that does not parse as one answers CO_E_CLASSSTRING and keeps the id.
  HRESULT get_TextureID(BSTR* pVal) override;
  HRESULT put_TextureID(BSTR newVal) override;
  HRESULT get_Transparency(LONG* pVal) override;
  HRESULT put_Transparency(LONG newVal) override;
  HRESULT get_Reflection(LONG* pVal) override;
  HRESULT put_Reflection(LONG newVal) override;
  HRESULT get_Roughness(LONG* pVal) override;
  HRESULT put_Roughness(LONG newVal) override;
  HRESULT get_MaterialFamily(LONG* pVal) override;
  HRESULT put_MaterialFamily(LONG newVal) override;
  HRESULT get_TextureParamType(LONG* pVal) override;
  HRESULT put_TextureParamType(LONG newVal) override;
  HRESULT get_SpectrumColorTemperature(double* pVal) override;
  HRESULT put_SpectrumColorTemperature(double newVal) override;
  HRESULT get_SpectrumType(LONG* pVal) override;
  HRESULT put_SpectrumType(LONG newVal) override;
  // The 81 spectral values; a put must hold exactly 81 numbers
  // (E_INVALIDARG otherwise) and changes nothing when it fails.
  HRESULT get_SpectrumData(VARIANT* pVal) override;
  HRESULT put_SpectrumData(VARIANT newVal) override;
  // A texture file, or else a picture file that becomes the picture.
  HRESULT LoadFile(BSTR bstrFilename) override;
  // The texture as a texture file; E_FAIL without a picture.
  HRESULT SaveFile(BSTR bstrFilename) override;
  // The stored picture bytes as a byte array; E_FAIL without a picture.
  HRESULT SavePictureToSafearray(VARIANT* pVarData) override;
  // A picture file becomes the picture, with a new id, the file's name and
  // one more thumbnail preview; a "*.dtf" file is loaded as a texture file.
  HRESULT ImportFile(BSTR bstrFilename) override;
  // The stored picture as the image file the extension selects.
  HRESULT ExportFile(BSTR bstrFilename) override;

 private:
  CTextureDescr() = default;
  ~CTextureDescr() override = default;

  template <class Field>
  HRESULT GetParam(Field TextureParams::*field, Field* out) const;
  template <class Field>
  HRESULT PutParam(Field TextureParams::*field, Field value);

  CModuleLockHolder moduleLock_;
  Model3DHelper::ObjectLink<Record> link_;
};
