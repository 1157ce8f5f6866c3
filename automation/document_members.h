// The members that the descriptor objects (M3DDescr, M4DDescr and the data
// item object) share, applied to the document or data item they stand for:
// version, attributes, geometry queries, and the byte-array forms of the
// volume and of the whole document. Each answers the member's HRESULT.
#pragma once

#include "model/model3d_descr_base.h"
#include "platform/com/oleauto.h"

namespace DocumentMembers {

// A null BSTR or one of length 0.
bool IsEmptyName(BSTR name);

// The attribute "Version" read as wcstoul reads base 16; 0 without digits.
HRESULT GetVersion(const CModel3DDescrBase& document, LONG* version);
// The attribute names in the store's order, as a string array.
HRESULT GetAttributes(const CModel3DDescrBase& document, VARIANT* names);
// Empty name: E_INVALIDARG; a missing attribute gives an empty VT_BSTR.
HRESULT GetAttribute(const CModel3DDescrBase& document, BSTR name, VARIANT* value);
// Empty name or null value: E_INVALIDARG; a value other than exactly
// VT_BSTR: DISP_E_BADVARTYPE. A null string counts as empty.
HRESULT SetAttribute(CModel3DDescrBase& document, BSTR name, const VARIANT* value);

HRESULT GetGeometryType(const CModel3DDescrBase& document, LONG* type);
// A triangle geometry that cannot be read back answers the reading error.
HRESULT GetUsedTextures(const CModel3DDescrBase& document, VARIANT* ids);
HRESULT GetLeoIDs(const CModel3DDescrBase& document, VARIANT* ids);

// The volume stream as a byte array; STG_E_CANTSAVE without geometry bytes.
HRESULT SaveVolumeToSafearray(CModel3DDescrBase& document, VARIANT* data);
// The whole document as a complete compound file in a byte array.
HRESULT SaveSafeArray(CModel3DDescrBase& document, VARIANT* data);
// Loads the document from the compound file a byte array holds: null data
// E_INVALIDARG, anything but a one-dimensional byte array E_INVALIDARG,
// otherwise the errors of opening the compound file and of the load.
HRESULT LoadSafeArray(CModel3DDescrBase& document, const VARIANT* data);

}  // namespace DocumentMembers
