// GUID / IID / CLSID and their text forms.
#pragma once

#include <cstring>
#include <string>

#include "platform/com/types.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr const GUID& IID_NULL = GUID_NULL;
inline constexpr const GUID& CLSID_NULL = GUID_NULL;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case) into buffer; answers
// the characters written including the terminator (39), or 0 when cchMax < 39.
PLATFORM_API int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);
// The same 38 characters as text, without the terminator; GuidTextUtf8 gives
// them in UTF-8, for output on the command line.
std::u16string GuidText(REFGUID guid);
std::string GuidTextUtf8(REFGUID guid);
// Registry form with braces; hex digits of either case. Else CO_E_CLASSSTRING.
PLATFORM_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out);
PLATFORM_API HRESULT IIDFromString(LPCOLESTR text, IID* out);
// Random version-4 GUID from the OS's random source.
PLATFORM_API HRESULT CoCreateGuid(GUID* out);
