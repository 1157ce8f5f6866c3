// The records and enumerations of type information, with the Windows x64
// layouts: what ITypeLib/ITypeInfo hand out and what the type-library file
// and the IDL compiler speak in. Declarations only; no function here.
#pragma once

#include "platform/com/oleauto.h"

using HREFTYPE = DWORD;

// Used in place of a member id to mean the type itself, for example when asking GetDocumentation
// for a type's name.
constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

// The fixed 32-bit base of these enumerations is part of the record layouts below, where they are
// stored as fields.
enum TYPEKIND : int32_t {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
  // A bound for range checks, not a kind of type.
  TKIND_MAX = 8
};

enum FUNCKIND : int32_t {
  FUNC_VIRTUAL = 0,
  FUNC_PUREVIRTUAL = 1,
  FUNC_NONVIRTUAL = 2,
  FUNC_STATIC = 3,
  FUNC_DISPATCH = 4
};

// The values are single bits equal to the DISPATCH_ flags passed to Invoke, so a function can be
// matched against a call with a bitwise AND.
enum INVOKEKIND : int32_t {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8
};

enum CALLCONV : int32_t {
  CC_FASTCALL = 0,
  CC_CDECL = 1,
  CC_MSCPASCAL = 2,
  // Has the same value as CC_MSCPASCAL, so a switch cannot have a case for both.
  CC_PASCAL = 2,
  CC_MACPASCAL = 3,
  CC_STDCALL = 4,
  CC_FPFASTCALL = 5,
  CC_SYSCALL = 6,
  CC_MPWCDECL = 7,
  CC_MPWPASCAL = 8,
  CC_MAX = 9
};

enum VARKIND : int32_t { VAR_PERINSTANCE = 0, VAR_STATIC = 1, VAR_CONST = 2, VAR_DISPATCH = 3 };

enum SYSKIND : int32_t { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

// Tells which kind of description a name lookup has produced, and so which pointer of the result
// may be used.
enum DESCKIND : int32_t {
  DESCKIND_NONE = 0,
  DESCKIND_FUNCDESC = 1,
  DESCKIND_VARDESC = 2,
  DESCKIND_TYPECOMP = 3,
  DESCKIND_IMPLICITAPPOBJ = 4,
  DESCKIND_MAX = 5
};

enum REGKIND : int32_t { REGKIND_DEFAULT = 0, REGKIND_REGISTER = 1, REGKIND_NONE = 2 };

// TYPEATTR::wTypeFlags
constexpr WORD TYPEFLAG_FAPPOBJECT = 0x1;
constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr WORD TYPEFLAG_FLICENSED = 0x4;
constexpr WORD TYPEFLAG_FPREDECLID = 0x8;
constexpr WORD TYPEFLAG_FHIDDEN = 0x10;
constexpr WORD TYPEFLAG_FCONTROL = 0x20;
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FNONEXTENSIBLE = 0x80;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FRESTRICTED = 0x200;
constexpr WORD TYPEFLAG_FAGGREGATABLE = 0x400;
constexpr WORD TYPEFLAG_FREPLACEABLE = 0x800;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;
constexpr WORD TYPEFLAG_FREVERSEBIND = 0x2000;
constexpr WORD TYPEFLAG_FPROXY = 0x4000;

// FUNCDESC::wFuncFlags
constexpr WORD FUNCFLAG_FRESTRICTED = 0x1;
constexpr WORD FUNCFLAG_FSOURCE = 0x2;
constexpr WORD FUNCFLAG_FBINDABLE = 0x4;
constexpr WORD FUNCFLAG_FREQUESTEDIT = 0x8;
constexpr WORD FUNCFLAG_FDISPLAYBIND = 0x10;
constexpr WORD FUNCFLAG_FDEFAULTBIND = 0x20;
constexpr WORD FUNCFLAG_FHIDDEN = 0x40;
constexpr WORD FUNCFLAG_FUSESGETLASTERROR = 0x80;
constexpr WORD FUNCFLAG_FDEFAULTCOLLELEM = 0x100;
constexpr WORD FUNCFLAG_FUIDEFAULT = 0x200;
constexpr WORD FUNCFLAG_FNONBROWSABLE = 0x400;
constexpr WORD FUNCFLAG_FREPLACEABLE = 0x800;
constexpr WORD FUNCFLAG_FIMMEDIATEBIND = 0x1000;

// VARDESC::wVarFlags
constexpr WORD VARFLAG_FREADONLY = 0x1;
constexpr WORD VARFLAG_FSOURCE = 0x2;
constexpr WORD VARFLAG_FBINDABLE = 0x4;
constexpr WORD VARFLAG_FREQUESTEDIT = 0x8;
constexpr WORD VARFLAG_FDISPLAYBIND = 0x10;
constexpr WORD VARFLAG_FDEFAULTBIND = 0x20;
constexpr WORD VARFLAG_FHIDDEN = 0x40;
constexpr WORD VARFLAG_FRESTRICTED = 0x80;
constexpr WORD VARFLAG_FDEFAULTCOLLELEM = 0x100;
constexpr WORD VARFLAG_FUIDEFAULT = 0x200;
constexpr WORD VARFLAG_FNONBROWSABLE = 0x400;
constexpr WORD VARFLAG_FREPLACEABLE = 0x800;
constexpr WORD VARFLAG_FIMMEDIATEBIND = 0x1000;

// PARAMDESC::wParamFlags
constexpr USHORT PARAMFLAG_NONE = 0x0;
constexpr USHORT PARAMFLAG_FIN = 0x1;
constexpr USHORT PARAMFLAG_FOUT = 0x2;
constexpr USHORT PARAMFLAG_FLCID = 0x4;
// Flags are combined: an [out, retval] parameter has 0x2 | 0x8 = 0xA.
constexpr USHORT PARAMFLAG_FRETVAL = 0x8;
constexpr USHORT PARAMFLAG_FOPT = 0x10;
// Set when PARAMDESC::pparamdescex points to a default value. It normally comes with FOPT, so an
// [in] parameter with a default has 0x1 | 0x10 | 0x20 = 0x31.
constexpr USHORT PARAMFLAG_FHASDEFAULT = 0x20;
constexpr USHORT PARAMFLAG_FHASCUSTDATA = 0x40;

// Implemented-type flags (coclasses).
constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
constexpr INT IMPLTYPEFLAG_FSOURCE = 0x2;
constexpr INT IMPLTYPEFLAG_FRESTRICTED = 0x4;
constexpr INT IMPLTYPEFLAG_FDEFAULTVTABLE = 0x8;

// TLIBATTR::wLibFlags
constexpr WORD LIBFLAG_FRESTRICTED = 0x1;
constexpr WORD LIBFLAG_FCONTROL = 0x2;
constexpr WORD LIBFLAG_FHIDDEN = 0x4;
constexpr WORD LIBFLAG_FHASDISKIMAGE = 0x8;

struct ARRAYDESC;

// vt selects the valid union member; for simple types such as VT_I4 none of them applies. Pointers
// nest through lptdesc, so a long** is VT_PTR to VT_PTR to VT_I4.
struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;   // VT_PTR, VT_SAFEARRAY
    ARRAYDESC* lpadesc;  // VT_CARRAY
    HREFTYPE hreftype;   // VT_USERDEFINED
  };
  VARTYPE vt;
};
// An 8-byte union, a 2-byte vt and 6 bytes of padding.
static_assert(sizeof(TYPEDESC) == 16);

struct ARRAYDESC {
  TYPEDESC tdescElem;
  USHORT cDims;
  // Declared with one element but holds cDims of them, so sizeof is too small for more dimensions:
  // three need room for two further SAFEARRAYBOUND entries.
  SAFEARRAYBOUND rgbounds[1];
};

struct PARAMDESCEX {
  ULONG cBytes;
  VARIANTARG varDefaultValue;
};

struct PARAMDESC {
  // Meaningful only when wParamFlags contains PARAMFLAG_FHASDEFAULT.
  PARAMDESCEX* pparamdescex;
  USHORT wParamFlags;
};

struct IDLDESC {
  ULONG_PTR dwReserved;
  USHORT wIDLFlags;
};

struct ELEMDESC {
  TYPEDESC tdesc;
  // Both members are 8 bytes followed by a USHORT, so wIDLFlags and wParamFlags occupy the same
  // place.
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
};
static_assert(sizeof(ELEMDESC) == 32);

struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  // Describes the aliased type, and is meaningful only when typekind is TKIND_ALIAS.
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
};
// The GUID, two 4-byte fields, two member ids and the schema pointer fill 40 bytes;
// cbSizeInstance, typekind and eight WORDs bring it to 64; two 16-byte records end it at 96.
// Reordering or resizing a field breaks binary compatibility.
static_assert(offsetof(TYPEATTR, cbSizeInstance) == 40 && offsetof(TYPEATTR, tdescAlias) == 64 &&
              sizeof(TYPEATTR) == 96);

struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  // An array of cParams entries; the return type is held separately in elemdescFunc.
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};
// The four SHORTs end at byte 44, and alignment moves elemdescFunc to 48. It ends at 80, and the
// flags with padding make 88.
static_assert(offsetof(FUNCDESC, elemdescFunc) == 48 && sizeof(FUNCDESC) == 88);

struct VARDESC {
  MEMBERID memid;
  LPOLESTR lpstrSchema;
  // varkind decides: VAR_CONST uses lpvarValue, VAR_PERINSTANCE uses oInst, the field's offset in
  // its structure.
  union {
    ULONG oInst;
    VARIANT* lpvarValue;
  };
  ELEMDESC elemdescVar;
  WORD wVarFlags;
  VARKIND varkind;
};
static_assert(offsetof(VARDESC, elemdescVar) == 24 && sizeof(VARDESC) == 64);

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};
// The fields take 30 bytes, rounded up to the 4-byte alignment.
static_assert(sizeof(TLIBATTR) == 32);
