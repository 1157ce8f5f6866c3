// Basic platform types with the widths the automation interfaces define.
// On this 64-bit platform LONG/ULONG/DWORD keep 32 bits (never C's `long`).
#pragma once

#include <cstddef>
#include <cstdint>

// Exports the function under its plain C name, even in a build that hides symbols by default.
#define PLATFORM_API extern "C" __attribute__((visibility("default")))
#define STDMETHODCALLTYPE

using BYTE = uint8_t;
using WORD = uint16_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using BOOL = int32_t;
using CHAR = char;
using SCODE = int32_t;
using HRESULT = int32_t;
using LCID = uint32_t;
using DISPID = int32_t;
using MEMBERID = int32_t;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using DATE = double;
using SIZE_T = size_t;
using ULONG_PTR = uintptr_t;
using LONG_PTR = intptr_t;

using OLECHAR = char16_t;
using WCHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using BSTR = OLECHAR*;

using HANDLE = void*;
using HGLOBAL = void*;
using HMODULE = void*;
using HINSTANCE = void*;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// True has all 16 bits set, so a bitwise NOT turns one value into the other. It differs from TRUE,
// which is 1; compare with VARIANT_FALSE to test a flag.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Both views share the same 8 bytes, low half first as on a little-endian machine: 0x100000002
// reads as HighPart 1 and LowPart 2. The signed HighPart carries the sign.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
  // Widen the high half to 64 bits before shifting it by 32 to join the two.
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Counts characters including the terminating null.
constexpr DWORD MAX_PATH = 260;
