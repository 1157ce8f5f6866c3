// Conversion of a VARIANT to another type, with the results of OLE
// Automation: rounding half to even (a fractional real to DECIMAL: half away
// from zero), DISP_E_OVERFLOW out of range, DISP_E_TYPEMISMATCH where no
// conversion exists.
#pragma once

#include "platform/com/oleauto.h"

// Flags of VariantChangeType(Ex).
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;     // do not ask an object for its value property
constexpr USHORT VARIANT_ALPHABOOL = 0x02;       // booleans to text as "True"/"False"
constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;  // locale defaults, not the user's settings
constexpr USHORT VARIANT_LOCALBOOL = 0x10;       // like VARIANT_ALPHABOOL (locale words)

// dest may be src: the value is then converted in place. On failure dest is
// left as it was. A VARIANT by reference is converted from what it refers to.
//
// Numbers are read from text with blanks around them, a sign before or after
// them or parentheses, the currency symbol, thousands separators, a decimal
// separator and an exponent, or as &H (hexadecimal) and &O (octal) numbers;
// booleans also from "True", "False", "#TRUE#" and "#FALSE#"; dates from
// "M/D/YYYY", "YYYY-MM-DD" and "H:MM[:SS] [AM|PM]" or a number of days. Dates
// are written as "M/D/YYYY H:MM:SS AM", either part left out when it is zero.
// An object (VT_DISPATCH, or VT_UNKNOWN that answers IDispatch) converts
// through its value property (DISPID_VALUE) unless VARIANT_NOVALUEPROP is
// given.
PLATFORM_API HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt);
PLATFORM_API HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, USHORT flags,
                                         VARTYPE vt);
