// Conversion of a VARIANT to another type, with the results of OLE
// Automation: rounding half to even, DISP_E_OVERFLOW out of range,
// DISP_E_TYPEMISMATCH where no conversion exists.
#pragma once

#include "platform/com/oleauto.h"

// Flags of VariantChangeType(Ex).
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;     // do not ask an object for its value property
constexpr USHORT VARIANT_ALPHABOOL = 0x02;       // booleans to text as "True"/"False"
constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;  // locale defaults, not the user's settings
constexpr USHORT VARIANT_LOCALBOOL = 0x10;       // like VARIANT_ALPHABOOL (locale words)

// dest may be src: the value is then converted in place. On failure dest is
// left as it was. A VARIANT by reference is converted from what it refers to.
PLATFORM_API HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt);
PLATFORM_API HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, USHORT flags,
                                         VARTYPE vt);
