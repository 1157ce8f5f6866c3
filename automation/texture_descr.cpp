/*
 * Exposes one texture record to automation; the parameter properties read and write the record's
 * TextureParams through link_, and the object keeps no copy. Plain fields go through GetParam and
 * PutParam, single values of the nested spectrum through ChildMembers with their own lambdas. The
 * setters for the identifier and the spectrum array convert into locals and write the record last,
 * so a rejected value leaves it unchanged. The file members hand WithPath the record, the file
 * name and the function that does the work.
 */
#include "automation/texture_descr.h"

#include <algorithm>
#include <new>
#include <vector>

#include "automation/child_members.h"
#include "automation/variant_conversions.h"
#include "picture/picture_import.h"
#include "platform/com/guarded_call.h"

HRESULT CTextureDescr::CreateInstance(CTextureDescr** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CTextureDescr();
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The pointer to member picks the field, so one body serves the plain properties. Field is deduced
// from both arguments, which must agree: &TextureParams::Length with a double* gives double, while
// a LONG* there would not compile. The record pointer is passed on unchecked and is null once
// detached, so the test for that belongs to GetValue.
template <class Field>
HRESULT CTextureDescr::GetParam(Field TextureParams::*field, Field* out) const {
  return ChildMembers::GetValue(link_.record(), out, [&](const Record& r) { return r.GetParams().*field; });
}

// The write goes through the reference GetParams returns and so changes the record itself; the
// value is stored as given.
template <class Field>
HRESULT CTextureDescr::PutParam(Field TextureParams::*field, Field value) {
  return ChildMembers::PutValue(link_.record(), [&](Record& r) { r.GetParams().*field = value; });
}

HRESULT CTextureDescr::get_Parent(IDispatch** pVal) { return ChildMembers::GetParent(link_, pVal); }

HRESULT CTextureDescr::get_Picture(IPictureDisp** pVal) {
  // Cleared before the link check, so a detached texture leaves the caller null and not an old
  // pointer.
  if (pVal) *pVal = nullptr;
  const Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  return ChildMembers::GetPicture(*record, pVal);
}

HRESULT CTextureDescr::get_Rho(LONG* pVal) { return GetParam(&TextureParams::Rho, pVal); }
HRESULT CTextureDescr::put_Rho(LONG newVal) { return PutParam(&TextureParams::Rho, newVal); }
HRESULT CTextureDescr::get_BaseColor(OLE_COLOR* pVal) { return GetParam(&TextureParams::BaseColor, pVal); }
HRESULT CTextureDescr::put_BaseColor(OLE_COLOR newVal) { return PutParam(&TextureParams::BaseColor, newVal); }
HRESULT CTextureDescr::get_Length(double* pVal) { return GetParam(&TextureParams::Length, pVal); }
HRESULT CTextureDescr::put_Length(double newVal) { return PutParam(&TextureParams::Length, newVal); }
HRESULT CTextureDescr::get_Width(double* pVal) { return GetParam(&TextureParams::Width, pVal); }
HRESULT CTextureDescr::put_Width(double newVal) { return PutParam(&TextureParams::Width, newVal); }
HRESULT CTextureDescr::get_Rotation(double* pVal) { return GetParam(&TextureParams::Rotation, pVal); }
HRESULT CTextureDescr::put_Rotation(double newVal) { return PutParam(&TextureParams::Rotation, newVal); }
HRESULT CTextureDescr::get_Transparency(LONG* pVal) { return GetParam(&TextureParams::Transparency, pVal); }
HRESULT CTextureDescr::put_Transparency(LONG newVal) { return PutParam(&TextureParams::Transparency, newVal); }
HRESULT CTextureDescr::get_Reflection(LONG* pVal) { return GetParam(&TextureParams::Reflection, pVal); }
HRESULT CTextureDescr::put_Reflection(LONG newVal) { return PutParam(&TextureParams::Reflection, newVal); }
HRESULT CTextureDescr::get_Roughness(LONG* pVal) { return GetParam(&TextureParams::Roughness, pVal); }
HRESULT CTextureDescr::put_Roughness(LONG newVal) { return PutParam(&TextureParams::Roughness, newVal); }
HRESULT CTextureDescr::get_MaterialFamily(LONG* pVal) { return GetParam(&TextureParams::MaterialFamily, pVal); }
HRESULT CTextureDescr::put_MaterialFamily(LONG newVal) { return PutParam(&TextureParams::MaterialFamily, newVal); }
HRESULT CTextureDescr::get_TextureParamType(LONG* pVal) { return GetParam(&TextureParams::TextureParamType, pVal); }
HRESULT CTextureDescr::put_TextureParamType(LONG newVal) { return PutParam(&TextureParams::TextureParamType, newVal); }

HRESULT CTextureDescr::get_Name(BSTR* pVal) {
  if (pVal) *pVal = nullptr;
  const Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  return ChildMembers::GetName(record->GetParams().Name, pVal);
}

HRESULT CTextureDescr::put_Name(BSTR newVal) {
  Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  // PutName receives the Name field of the record itself, not a copy, so the new name needs no
  // write back here.
  return ChildMembers::PutName(record->GetParams().Name, newVal);
}

HRESULT CTextureDescr::get_TextureID(BSTR* pVal) {
  if (pVal) *pVal = nullptr;
  const Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  // Tested after the link, so a detached texture answers RPC_E_DISCONNECTED even for a null pVal.
  if (!pVal) return E_POINTER;
  // Room for 32 hex digits, 4 hyphens, 2 braces and the terminating null: 39 characters.
  // StringFromGUID2 fails with a smaller buffer.
  OLECHAR text[39];
  StringFromGUID2(record->GetParams().TextureID, text, 39);
  *pVal = SysAllocString(text);
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CTextureDescr::put_TextureID(BSTR newVal) {
  Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  if (DocumentMembers::IsEmptyName(newVal)) return E_INVALIDARG;
  // Parsed into a local first, so text that is not a GUID leaves the stored identifier alone.
  GUID id;
  HRESULT hr = CLSIDFromString(newVal, &id);
  if (FAILED(hr)) return hr;
  record->GetParams().TextureID = id;
  return S_OK;
}

// ColorTemperature lies inside the nested Spectrum, which a pointer to a TextureParams member
// cannot reach, so this property uses lambdas in place of GetParam and PutParam.
HRESULT CTextureDescr::get_SpectrumColorTemperature(double* pVal) {
  return ChildMembers::GetValue(link_.record(), pVal,
                                [](const Record& r) { return r.GetParams().Spectrum.ColorTemperature; });
}

HRESULT CTextureDescr::put_SpectrumColorTemperature(double newVal) {
  return ChildMembers::PutValue(link_.record(), [&](Record& r) { r.GetParams().Spectrum.ColorTemperature = newVal; });
}

HRESULT CTextureDescr::get_SpectrumType(LONG* pVal) {
  return ChildMembers::GetValue(link_.record(), pVal,
                                [](const Record& r) { return LONG(r.GetParams().Spectrum.Type); });
}

HRESULT CTextureDescr::put_SpectrumType(LONG newVal) {
  // Any number is stored, named type or not.
  return ChildMembers::PutValue(link_.record(),
                                [&](Record& r) { r.GetParams().Spectrum.Type = static_cast<tagSpectrumType>(newVal); });
}

HRESULT CTextureDescr::get_SpectrumData(VARIANT* pVal) {
  const Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  return SpectrumToVariant(record->GetParams().Spectrum.Values, pVal);
}

HRESULT CTextureDescr::put_SpectrumData(VARIANT newVal) {
  Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  // Holds the converted numbers until they have passed the checks, so the record keeps its old
  // spectrum on failure. Filling it may allocate, and GuardAllocation reports running out of
  // memory as an HRESULT.
  std::vector<double> values;
  HRESULT hr = GuardAllocation([&] { return VariantToDoubles(newVal, values); });
  if (FAILED(hr)) return hr;
  // The copy below writes as many numbers as values holds, with no check of its own: more would
  // run past the array, fewer would leave old numbers at its end.
  if (values.size() != kSpectrumValueCount) return E_INVALIDARG;
  std::copy(values.begin(), values.end(), record->GetParams().Spectrum.Values);
  return S_OK;
}

// LoadFile and SaveFile use the record's own file methods, whereas ImportFile and ExportFile go
// through the picture functions.
HRESULT CTextureDescr::LoadFile(BSTR bstrFilename) {
  return ChildMembers::WithPath(link_.record(), bstrFilename,
                                [](Record& r, const char16_t* path) { return r.LoadFromFile(path); });
}

HRESULT CTextureDescr::SaveFile(BSTR bstrFilename) {
  return ChildMembers::WithPath(link_.record(), bstrFilename,
                                [](Record& r, const char16_t* path) { return r.SaveToFile(path); });
}

HRESULT CTextureDescr::SavePictureToSafearray(VARIANT* pVarData) {
  const Record* record = link_.record();
  if (!record) return RPC_E_DISCONNECTED;
  return ChildMembers::SavePictureToSafearray(*record, pVarData);
}

// Import has a function for textures alone, while ExportFile makes the same ExportPictureFile call
// as a preview.
HRESULT CTextureDescr::ImportFile(BSTR bstrFilename) {
  return ChildMembers::WithPath(link_.record(), bstrFilename,
                                [](Record& r, const char16_t* path) { return ImportTextureFile(path, &r); });
}

HRESULT CTextureDescr::ExportFile(BSTR bstrFilename) {
  return ChildMembers::WithPath(link_.record(), bstrFilename,
                                [](Record& r, const char16_t* path) { return ExportPictureFile(&r, path); });
}
