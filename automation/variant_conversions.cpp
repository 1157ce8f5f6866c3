/*
 * Turns C++ values into VARIANTs and reads them back. The array builders share one path: a
 * SAFEARRAY is created in an ArrayHolder, locked, filled and unlocked, then Deliver clears the
 * destination and moves the array into it. VariantToVector and VariantToLimits go through
 * ReadForm, which locates the array with FindFormArray, lifts each element out with
 * ElementAsVariant and converts it to the type asked. VariantToDoubles walks arrays of any length
 * in ReadDoubles instead, with its own rules for references and text. Readers collect results in
 * locals and copy them out after the last conversion has succeeded, and no state is kept between
 * calls.
 */
#include "automation/variant_conversions.h"


#include <string>
#include <utility>

#include "platform/com/crt_number_text.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/owners.h"
#include "platform/com/utf.h"
#include "platform/com/variant_change_type.h"

namespace {

// Owns a SAFEARRAY until it is handed to a VARIANT.
struct ArrayHolder {
  SAFEARRAY* array = nullptr;
  // SafeArrayDestroy refuses an array that is still locked, so a function that locks the held
  // array has to unlock it before the holder goes out of scope.
  ~ArrayHolder() {
    if (array) SafeArrayDestroy(array);
  }
  SAFEARRAY* Release() { return std::exchange(array, nullptr); }
};

// Clears out and gives it the array; out was checked by the caller.
HRESULT Deliver(VARIANT* out, VARTYPE element_type, ArrayHolder& holder) {
  // The clear can itself fail, for instance when out holds a locked array. The new array then
  // stays with holder, which destroys it; ownership moves in the last step, when nothing can fail
  // any more.
  const HRESULT hr = VariantClear(out);
  if (FAILED(hr)) return hr;
  out->vt = VT_ARRAY | element_type;
  out->parray = holder.Release();
  return S_OK;
}

// A VT_VARIANT vector whose elements are set by fill(index, element).
template <typename Fill>
HRESULT MakeVariantArray(ULONG count, VARIANT* out, Fill fill) {
  if (!out) return E_POINTER;
  ArrayHolder holder;
  holder.array = SafeArrayCreateVector(VT_VARIANT, 0, count);
  if (!holder.array) return E_OUTOFMEMORY;
  VARIANT* elements = nullptr;
  HRESULT hr = SafeArrayAccessData(holder.array, reinterpret_cast<void**>(&elements));
  if (FAILED(hr)) return hr;
  // The elements of a new array are zeroed, which is VT_EMPTY, so fill may write vt and the value
  // directly without clearing first. With count 0 the loop is skipped and an array without
  // elements is delivered.
  for (ULONG i = 0; i < count; ++i) fill(i, elements[i]);
  SafeArrayUnaccessData(holder.array);
  return Deliver(out, VT_VARIANT, holder);
}

void SetDouble(VARIANT& element, double value) {
  element.vt = VT_R8;
  element.dblVal = value;
}

// Reads element `index` of the array as a VARIANT of its own type: the
// element itself for a VARIANT array, a VARIANT of the element type for any
// other.
HRESULT ElementAsVariant(SAFEARRAY* array, VARTYPE element_type, LONG index, VARIANT& element) {
  // VariantInit releases nothing, so element must own nothing on entry; ReadForm and ReadDoubles
  // therefore pass a new Variant for each index.
  VariantInit(&element);
  if (element_type == VT_VARIANT) return SafeArrayGetElement(array, &index, &element);
  VARIANT value;
  VariantInit(&value);
  HRESULT hr;
  switch (element_type) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BOOL: case VT_ERROR:
      // The union members start at the same address, so one 8-byte slot takes any of these types.
      // It is zeroed first because a VT_I2, for example, fills just 2 of the 8 bytes.
      value.llVal = 0;
      hr = SafeArrayGetElement(array, &index, &value.llVal);
      break;
    case VT_BSTR:
      value.bstrVal = nullptr;
      hr = SafeArrayGetElement(array, &index, &value.bstrVal);
      break;
    case VT_UNKNOWN: case VT_DISPATCH:
      value.punkVal = nullptr;
      hr = SafeArrayGetElement(array, &index, &value.punkVal);
      break;
    case VT_DECIMAL:
      hr = SafeArrayGetElement(array, &index, &value.decVal);
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) return hr;
  value.vt = element_type;  // after the value: a DECIMAL overlays vt
  // A plain bitwise copy hands over ownership: SafeArrayGetElement made a new BSTR or added a
  // reference, and value has no destructor that would release it. The caller must clear element.
  element = value;
  return S_OK;
}

// Element type of an array: its own, else the VARIANT's type without the
// array flags.
VARTYPE ElementTypeOf(SAFEARRAY* array, VARTYPE variant_type) {
  VARTYPE vt = VT_EMPTY;
  if (SUCCEEDED(SafeArrayGetVartype(array, &vt))) return vt;
  // For example VT_BYREF | VT_ARRAY | VT_R8 is 0x6005, and without the two flags 0x0005, VT_R8, is
  // left.
  return variant_type & ~(VT_ARRAY | VT_BYREF);
}

// The array of a vector or limits put: see VariantToVector.
HRESULT FindFormArray(const VARIANT& in, ULONG count, SAFEARRAY*& array, VARTYPE& element_type) {
  const VARIANT* v = &in;
  // Types whose bits 4 and 8 are both set pass as VARIANT-like: VT_VARIANT is 12 and VT_DECIMAL is
  // 14, and both give 12 under the mask. VT_R8 (5) gives 4 and VT_BSTR (8) gives 8, so they are
  // refused here.
  if (!(v->vt & VT_ARRAY) && (v->vt & 0x000C) < 0x000C) return E_INVALIDARG;
  if (v->vt == (VT_BYREF | VT_VARIANT)) {
    v = v->pvarVal;  // one level: a reference to a reference is refused below
    if (!v || ((v->vt & VT_BYREF) && !(v->vt & VT_ARRAY))) return E_INVALIDARG;
  }
  if (!(v->vt & VT_ARRAY)) return E_INVALIDARG;  // VARIANT-like, but no array to read
  array = (v->vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
  // The order matters: the pointer is tested before the array is touched, and rgsabound[0]
  // describes the whole array only once the dimension count is known to be 1. Elements beyond
  // count are accepted and ignored.
  if (!array || SafeArrayGetDim(array) != 1 || array->rgsabound[0].cElements < count) return E_INVALIDARG;
  element_type = ElementTypeOf(array, v->vt);
  return S_OK;
}

// Converts `count` elements from the array's lower bound to the types asked.
HRESULT ReadForm(const VARIANT& in, std::span<const VARTYPE> types, std::span<VARIANT> results) {
  SAFEARRAY* array = nullptr;
  VARTYPE element_type = VT_EMPTY;
  HRESULT hr = FindFormArray(in, ULONG(types.size()), array, element_type);
  if (FAILED(hr)) return hr;
  const LONG lower = array->rgsabound[0].lLbound;
  for (size_t k = 0; k < types.size(); ++k) {
    Variant element;
    hr = ElementAsVariant(array, element_type, lower + LONG(k), *element.get());
    // VariantChangeType clears its destination, so the callers pass zeroed results. A failure at
    // element k leaves the earlier results filled, which needs no cleanup because the types asked,
    // VT_R8 and VT_BOOL, own nothing.
    if (SUCCEEDED(hr)) hr = VariantChangeType(&results[k], element.get(), 0, types[k]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ReadDoubles(const VARIANT& in, std::vector<double>& values, int depth) {
  if (in.vt == (VT_BYREF | VT_VARIANT)) {
    // The limit ends a chain that loops back on itself. Starting from depth 0, nine references are
    // followed (depths 0 to 8) and a tenth is refused at depth 9.
    if (!in.pvarVal || depth > 8) return DISP_E_BADVARTYPE;
    return ReadDoubles(*in.pvarVal, values, depth + 1);
  }
  if (!(in.vt & VT_ARRAY)) return DISP_E_BADVARTYPE;
  SAFEARRAY* array = (in.vt & VT_BYREF) ? (in.pparray ? *in.pparray : nullptr) : in.parray;
  LONG lower = 0;
  LONG upper = 0;
  HRESULT hr = SafeArrayGetLBound(array, 1, &lower);
  if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(array, 1, &upper);
  if (FAILED(hr)) return hr;
  if (SafeArrayGetDim(array) != 1) return E_INVALIDARG;
  const VARTYPE element_type = ElementTypeOf(array, in.vt);
  std::vector<double> read;
  // The 64-bit arithmetic keeps extreme LONG bounds from overflowing, here and in the loop, whose
  // index must pass upper to end. Bounds 0 and 80 give 81; an empty array has upper -1 and gives
  // 0.
  read.reserve(size_t(int64_t(upper) - lower + 1));
  for (int64_t index = lower; index <= upper; ++index) {
    Variant element;
    hr = ElementAsVariant(array, element_type, LONG(index), *element.get());
    if (FAILED(hr)) return hr;
    // The test is on the array's type, not the element's: a BSTR inside a VT_VARIANT array takes
    // the other branch, where text that is no number is an error instead of 0.0.
    if (element_type == VT_BSTR) {
      const BSTR text = element->bstrVal;
      read.push_back(text ? ReadDoubleAsCrt(std::u16string_view(text, SysStringLen(text))) : 0.0);
    } else {
      Variant number;
      hr = VariantChangeType(number.get(), element.get(), 0, VT_R8);
      if (FAILED(hr)) return hr;
      read.push_back(number->dblVal);
    }
  }
  values = std::move(read);
  return S_OK;
}

// A VT_BSTR vector whose element i is text(i).
template <typename Text>
HRESULT MakeTextArray(size_t count, VARIANT* out, Text text) {
  if (!out) return E_POINTER;
  ArrayHolder holder;
  holder.array = SafeArrayCreateVector(VT_BSTR, 0, ULONG(count));
  if (!holder.array) return E_OUTOFMEMORY;
  BSTR* elements = nullptr;
  HRESULT hr = SafeArrayAccessData(holder.array, reinterpret_cast<void**>(&elements));
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
    const std::u16string value = text(i);
    // An empty string still yields a non-null BSTR of length 0, so null here means that the
    // allocation failed. The explicit length keeps embedded null characters.
    elements[i] = SysAllocStringLen(value.data(), UINT(value.size()));
    if (!elements[i]) hr = E_OUTOFMEMORY;
  }
  // Unlocked before hr is looked at, so that after a failed allocation the holder can destroy the
  // array together with the strings already stored in it.
  SafeArrayUnaccessData(holder.array);
  if (FAILED(hr)) return hr;
  return Deliver(out, VT_BSTR, holder);
}

}  // namespace

HRESULT VectorToVariant(const double (&xyz)[3], VARIANT* out) {
  return MakeVariantArray(3, out, [&](ULONG i, VARIANT& element) { SetDouble(element, xyz[i]); });
}

HRESULT VariantToVector(const VARIANT& in, double (&xyz)[3]) {
  const VARTYPE types[3] = {VT_R8, VT_R8, VT_R8};
  VARIANT results[3] = {};
  const HRESULT hr = ReadForm(in, types, results);
  if (FAILED(hr)) return hr;
  for (int k = 0; k < 3; ++k) xyz[k] = results[k].dblVal;
  return S_OK;
}

HRESULT LimitsToVariant(const tagAxisRotateParameters& limits, VARIANT* out) {
  // Element 0 is the flag, so element i takes values[i - 1]: element 1 is dMin and element 4 is
  // values[3], dDefaultAngle.
  const double values[4] = {limits.dMin, limits.dMax, limits.dStep, limits.dDefaultAngle};
  return MakeVariantArray(5, out, [&](ULONG i, VARIANT& element) {
    if (i == 0) {
      element.vt = VT_I2;  // an I2, not a VT_BOOL, as the record's field is a number
      element.iVal = limits.bIsRotatable ? -1 : 0;
    } else {
      SetDouble(element, values[i - 1]);
    }
  });
}

HRESULT VariantToLimits(const VARIANT& in, tagAxisRotateParameters& limits) {
  const VARTYPE types[5] = {VT_BOOL, VT_R8, VT_R8, VT_R8, VT_R8};
  VARIANT results[5] = {};
  const HRESULT hr = ReadForm(in, types, results);
  if (FAILED(hr)) return hr;
  // VARIANT_TRUE is -1, so the flag is normalised to 1 instead of being copied. A record holding 5
  // is written as -1 and comes back as 1.
  limits.bIsRotatable = results[0].boolVal ? 1 : 0;
  limits.dMin = results[1].dblVal;
  limits.dMax = results[2].dblVal;
  limits.dStep = results[3].dblVal;
  limits.dDefaultAngle = results[4].dblVal;
  return S_OK;
}

HRESULT NamesToVariant(const std::vector<std::u16string>& names, VARIANT* out) {
  return MakeTextArray(names.size(), out, [&](size_t i) { return names[i]; });
}

HRESULT GuidsToVariant(const std::vector<GUID>& ids, VARIANT* out) {
  return MakeTextArray(ids.size(), out, [&](size_t i) { return GuidText(ids[i]); });
}

HRESULT IntegersToVariant(const std::vector<int32_t>& values, VARIANT* out) {
  if (!out) return E_POINTER;
  ArrayHolder holder;
  holder.array = SafeArrayCreateVector(VT_I4, 0, ULONG(values.size()));
  if (!holder.array) return E_OUTOFMEMORY;
  LONG* elements = nullptr;
  const HRESULT hr = SafeArrayAccessData(holder.array, reinterpret_cast<void**>(&elements));
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < values.size(); ++i) elements[i] = values[i];
  SafeArrayUnaccessData(holder.array);
  return Deliver(out, VT_I4, holder);
}

HRESULT SpectrumToVariant(std::span<const double> values, VARIANT* out) {
  return MakeVariantArray(ULONG(values.size()), out, [&](ULONG i, VARIANT& element) { SetDouble(element, values[i]); });
}

HRESULT VariantToDoubles(const VARIANT& in, std::vector<double>& values) { return ReadDoubles(in, values, 0); }

HRESULT TextToVariant(std::u16string_view text, VARIANT* out) {
  if (!out) return E_POINTER;
  // The new string exists before out is cleared, so a failed allocation can return without having
  // touched out.
  BStr value = BStr::Copy(text);
  if (!value) return E_OUTOFMEMORY;
  const HRESULT hr = VariantClear(out);
  if (FAILED(hr)) return hr;
  out->vt = VT_BSTR;
  out->bstrVal = value.release();
  return S_OK;
}

HRESULT VariantToText(const VARIANT* in, std::u16string& text) {
  if (!in) return E_INVALIDARG;
  if (in->vt != VT_BSTR) return DISP_E_BADVARTYPE;
  // SysStringLen reads the stored length, so text after an embedded null character is kept.
  text.assign(in->bstrVal ? std::u16string_view(in->bstrVal, SysStringLen(in->bstrVal)) : std::u16string_view());
  return S_OK;
}
