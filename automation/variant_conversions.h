// The VARIANT forms in which the automation interfaces pass vectors, rotation
// limits, lists, spectra and attribute values, and their conversions.
//
// Forms built for a property get:
//   3-vector         VT_ARRAY | VT_VARIANT, bound 0, 3 VT_R8 elements (x, y, z)
//   rotation limits  VT_ARRAY | VT_VARIANT, bound 0, 5 elements: VT_I2 -1 when
//                    rotatable (else 0), then VT_R8 minimum, maximum, step,
//                    default angle
//   name list        VT_ARRAY | VT_BSTR, bound 0, one name per element
//   GUID string list VT_ARRAY | VT_BSTR, bound 0, "{XXXXXXXX-...}" per id
//   integer list     VT_ARRAY | VT_I4, bound 0
//   spectrum         VT_ARRAY | VT_VARIANT, bound 0, 81 VT_R8 elements
//   attribute value  VT_BSTR
// An empty list is an array of 0 elements, never VT_EMPTY.
//
// Every builder answers E_POINTER for a null destination; otherwise the
// destination is cleared and receives the new VARIANT, which owns its array.
// When the new value cannot be made (E_OUTOFMEMORY) the destination is left
// as it was.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/transformation_data.h"
#include "platform/com/guid.h"
#include "platform/com/oleauto.h"

HRESULT VectorToVariant(const double (&xyz)[3], VARIANT* out);

// Reads a 3-vector put. A type that is neither an array nor VARIANT-like
// (VT_EMPTY, VT_I4, VT_R8, VT_BSTR, VT_DISPATCH, ...) is E_INVALIDARG; so is a
// VARIANT-like type that holds no array, or an array that is not
// one-dimensional or has fewer than 3 elements. A VT_BYREF | VT_VARIANT is
// read through its reference. The first three elements (counted from the
// array's lower bound) are converted to VT_R8 with VariantChangeType; the
// first failure is answered and xyz is left unchanged.
HRESULT VariantToVector(const VARIANT& in, double (&xyz)[3]);

HRESULT LimitsToVariant(const tagAxisRotateParameters& limits, VARIANT* out);

// Reads a rotation-limits put: the array rules of VariantToVector with 5
// elements; element 0 converted to VT_BOOL (bIsRotatable = 1 when true, else
// 0), elements 1 to 4 to VT_R8. limits is changed only on success.
HRESULT VariantToLimits(const VARIANT& in, tagAxisRotateParameters& limits);

HRESULT NamesToVariant(const std::vector<std::u16string>& names, VARIANT* out);
HRESULT GuidsToVariant(const std::vector<GUID>& ids, VARIANT* out);
HRESULT IntegersToVariant(const std::vector<int32_t>& values, VARIANT* out);
HRESULT SpectrumToVariant(std::span<const double> values, VARIANT* out);

// Reads a spectrum put (any count; the caller checks it). VT_BYREF |
// VT_VARIANT is read through its reference; anything but an array (by value
// or by reference) is DISP_E_BADVARTYPE; an array of more than one dimension
// is E_INVALIDARG. BSTR elements of a VT_ARRAY | VT_BSTR are read as the C
// library's wcstod reads them (no number gives 0.0); every other element is
// converted to VT_R8 with VariantChangeType, whose failure is answered.
// values is changed only on success.
HRESULT VariantToDoubles(const VARIANT& in, std::vector<double>& values);

// The attribute value form: a VT_BSTR holding text.
HRESULT TextToVariant(std::u16string_view text, VARIANT* out);

// Reads an attribute value put: null is E_INVALIDARG; a type other than
// exactly VT_BSTR is DISP_E_BADVARTYPE; a null BSTR is the empty string.
HRESULT VariantToText(const VARIANT* in, std::u16string& text);
