// The plain VARIANT machinery: initialise, clear, copy and copy through a
// reference. Conversions between types live elsewhere.
#include <cstring>

#include "platform/com/oleauto.h"

namespace {

// The types a VARIANT may hold: the scalar and pointer types, each of them as
// an array or by reference; VT_VARIANT only as an array or by reference.
bool IsValidBaseType(VARTYPE base) {
  switch (base) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_VARIANT: case VT_UNKNOWN: case VT_DECIMAL:
    case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

HRESULT ValidateType(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  const VARTYPE extra = vt & ~VT_TYPEMASK;
  if (extra & ~(VT_ARRAY | VT_BYREF)) return DISP_E_BADVARTYPE;  // VT_VECTOR, VT_RESERVED
  if (base == VT_EMPTY || base == VT_NULL) return extra ? DISP_E_BADVARTYPE : S_OK;
  if (!IsValidBaseType(base)) return DISP_E_BADVARTYPE;
  if (base == VT_VARIANT && !extra) return DISP_E_BADVARTYPE;
  return S_OK;
}

// Width of the value a by-reference VARIANT points at, for plain data types.
size_t PlainWidth(VARTYPE base) {
  switch (base) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_R4: case VT_ERROR: case VT_INT: case VT_UINT: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    default: return 0;
  }
}

void SetEmpty(VARIANT* v) {
  v->vt = VT_EMPTY;
  v->llVal = 0;
}

// Deep copy of src (not by reference) into the uninitialised temp.
HRESULT CopyValue(VARIANT* temp, const VARIANT* src) {
  *temp = *src;
  if (src->vt & VT_BYREF) return S_OK;
  if (src->vt & VT_ARRAY) {
    temp->parray = nullptr;
    const HRESULT hr = SafeArrayCopy(src->parray, &temp->parray);
    if (FAILED(hr)) SetEmpty(temp);
    return hr;
  }
  switch (src->vt) {
    case VT_BSTR:
      if (src->bstrVal) {
        temp->bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                              SysStringByteLen(src->bstrVal));
        if (!temp->bstrVal) {
          SetEmpty(temp);
          return E_OUTOFMEMORY;
        }
      }
      return S_OK;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (src->punkVal) src->punkVal->AddRef();
      return S_OK;
    default:
      return S_OK;
  }
}

// Deep copy of the value a by-reference src points at into the uninitialised temp.
HRESULT CopyReferencedValue(VARIANT* temp, const VARIANT* src) {
  const VARTYPE target = src->vt & ~VT_BYREF;
  if (!src->byref) return E_INVALIDARG;
  VARIANT value;
  VariantInit(&value);
  if (target & VT_ARRAY) {
    value.vt = target;
    value.parray = *src->pparray;
  } else if (target == VT_VARIANT) {
    // A reference to a reference is not followed.
    if (src->pvarVal->vt & VT_BYREF) return E_INVALIDARG;
    const HRESULT hr = ValidateType(src->pvarVal->vt);
    if (FAILED(hr)) return hr;
    return CopyValue(temp, src->pvarVal);
  } else if (target == VT_DECIMAL) {
    value.decVal = *src->pdecVal;  // the decimal overlays vt
    value.vt = VT_DECIMAL;
  } else if (target == VT_BSTR) {
    value.vt = VT_BSTR;
    value.bstrVal = *src->pbstrVal;
  } else if (target == VT_UNKNOWN || target == VT_DISPATCH) {
    value.vt = target;
    value.punkVal = *src->ppunkVal;
  } else {
    value.vt = target;
    std::memcpy(&value.llVal, src->byref, PlainWidth(target));
  }
  return CopyValue(temp, &value);
}

}  // namespace

PLATFORM_API void VariantInit(VARIANT* v) {
  if (v) v->vt = VT_EMPTY;
}

PLATFORM_API HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  const HRESULT valid = ValidateType(v->vt);
  if (FAILED(valid)) return valid;
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayDestroy(v->parray);
      if (FAILED(hr)) return hr;  // a locked array stays where it is
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) {
      if (v->punkVal) v->punkVal->Release();
    }
  }
  SetEmpty(v);
  return S_OK;
}

PLATFORM_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return ValidateType(src->vt);
  HRESULT hr = ValidateType(src->vt);
  if (FAILED(hr)) return hr;
  // The copy is made before dest is cleared, as src may point into dest.
  VARIANT temp;
  hr = CopyValue(&temp, src);
  if (FAILED(hr)) return hr;
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&temp);
    return hr;
  }
  *dest = temp;
  return S_OK;
}

PLATFORM_API HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
  HRESULT hr = ValidateType(src->vt);
  if (FAILED(hr)) return hr;
  VARIANT temp;
  hr = CopyReferencedValue(&temp, src);
  if (FAILED(hr)) return hr;
  hr = VariantClear(dest);  // a by-reference src owns nothing, so dest == src is fine
  if (FAILED(hr)) {
    VariantClear(&temp);
    return hr;
  }
  *dest = temp;
  return S_OK;
}
