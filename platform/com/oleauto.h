// OLE Automation data types: BSTR, VARIANT, SAFEARRAY, IDispatch.
// Layouts are those of the Windows x64 definitions.
#pragma once

#include "platform/com/unknown.h"

struct ITypeInfo;
struct IRecordInfo;
struct IDispatch;

// The low 12 bits name the base type and the high bits modify it. An array of strings is VT_ARRAY
// | VT_BSTR = 0x2008, and 0x2008 & VT_TYPEMASK gives back 8. The numbering has gaps, so it cannot
// serve as a dense table index.
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_RECORD = 36,
  VT_INT_PTR = 37,
  VT_UINT_PTR = 38,
  VT_VECTOR = 0x1000,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_RESERVED = 0x8000,
  VT_TYPEMASK = 0x0FFF,
};

// A fixed-point amount scaled by 10,000: 1.5 is stored as int64 = 15000. Lo precedes Hi so that
// the two halves line up with int64 on a little-endian machine.
union CY {
  struct {
    ULONG Lo;
    LONG Hi;
  } s;
  LONGLONG int64;
};

// The value is the 96-bit integer Hi32:Lo64 divided by 10 to the power of scale, with the sign
// apart. 12.5 is Lo64 = 125 with scale = 1.
struct DECIMAL {
  USHORT wReserved;
  BYTE scale;
  BYTE sign;  // 0x80 for negative
  ULONG Hi32;
  ULONGLONG Lo64;
};
static_assert(sizeof(DECIMAL) == 16);
constexpr BYTE DECIMAL_NEG = 0x80;

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

// The bounds array is declared with one entry but runs on past the struct to cDims entries, so
// sizeof covers one dimension only. Copying the struct by value would lose the others.
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};
// The fields before pvData end at byte 12, and 4 bytes of padding align the pointer to 16.
static_assert(offsetof(SAFEARRAY, pvData) == 16 && offsetof(SAFEARRAY, rgsabound) == 24);

// SAFEARRAY feature flags.
constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_EMBEDDED = 0x0004;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;
constexpr USHORT FADF_RECORD = 0x0020;
constexpr USHORT FADF_HAVEIID = 0x0040;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;

// The vt field says which union member is valid, so set it together with the value. With VT_BYREF
// the pointer members apply, and the pointed-to storage belongs to someone else.
struct VARIANT {
  union {
    struct {
      VARTYPE vt;
      WORD wReserved1;
      WORD wReserved2;
      WORD wReserved3;
      union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        DECIMAL* pdecVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
        struct {
          void* pvRecord;
          IRecordInfo* pRecInfo;
        } brecVal;
      };
    };
    // Overlays the whole VARIANT, not just its value part: wReserved of the DECIMAL shares its
    // bytes with vt. Store the decimal first and set vt to VT_DECIMAL afterwards, or the store
    // overwrites the tag.
    DECIMAL decVal;
  };
};
// 8 bytes of header plus 16 for the largest member, the two pointers of brecVal.
static_assert(sizeof(VARIANT) == 24 && offsetof(VARIANT, llVal) == 8);

using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

// BSTR: a 4-byte byte count precedes the characters; a zero unit follows them.
PLATFORM_API BSTR SysAllocString(const OLECHAR* text);
// Length counts characters here but bytes in SysAllocStringByteLen. The text may contain zeros,
// which SysAllocString would take as its end.
PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
PLATFORM_API BSTR SysAllocStringByteLen(const char* bytes, UINT length);
PLATFORM_API void SysFreeString(BSTR text);
// For u"abc" the stored prefix is 6: SysStringByteLen gives 6 and SysStringLen gives 3.
PLATFORM_API UINT SysStringLen(BSTR text);
PLATFORM_API UINT SysStringByteLen(BSTR text);
PLATFORM_API INT SysReAllocString(BSTR* text, const OLECHAR* newText);
PLATFORM_API INT SysReAllocStringLen(BSTR* text, const OLECHAR* newText, UINT length);

// Init overwrites without looking at the old content, while VariantClear acts on vt. Fresh memory
// therefore needs Init first, and Init on a held value leaks it.
PLATFORM_API void VariantInit(VARIANT* v);
PLATFORM_API HRESULT VariantClear(VARIANT* v);
PLATFORM_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Differs from VariantCopy in following VT_BYREF, so the result holds the value itself and no
// pointer to foreign storage.
PLATFORM_API HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);

PLATFORM_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
PLATFORM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
PLATFORM_API HRESULT SafeArrayDestroy(SAFEARRAY* array);
PLATFORM_API UINT SafeArrayGetDim(SAFEARRAY* array);
PLATFORM_API UINT SafeArrayGetElemsize(SAFEARRAY* array);
// Dimensions count from 1 here and in SafeArrayGetUBound, whereas entries of an index list count
// from 0.
PLATFORM_API HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
PLATFORM_API HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
PLATFORM_API HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value);
PLATFORM_API HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, void* value);
PLATFORM_API HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
PLATFORM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
PLATFORM_API HRESULT SafeArrayLock(SAFEARRAY* array);
PLATFORM_API HRESULT SafeArrayUnlock(SAFEARRAY* array);
PLATFORM_API HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** out);
PLATFORM_API HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
PLATFORM_API HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const LONG* indices, void** element);

// IDispatch and the call records of late binding.
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Arguments are stored last to first: a call f(1, 2, 3) has rgvarg = {3, 2, 1}. Named arguments
// sit at the front, matched by position with rgdispidNamedArgs.
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

// The strings pass to the caller of Invoke, who frees them. When pfnDeferredFillIn is set, it must
// be called before the strings are read.
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// Bits, because a caller that cannot tell a method from a property read passes both: 0x1 | 0x2 =
// 0x3.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
// Names the new value in a property put, where it is passed as a named argument.
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;
constexpr DISPID DISPID_EVALUATE = -5;

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_NEUTRAL = 0x0000;

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  // The first name is the member and any further ones are its parameters; ids receives one entry
  // for each.
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excepInfo, UINT* argErr) = 0;

 protected:
  ~IDispatch() = default;
};
