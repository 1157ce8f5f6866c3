// The content of a type library as plain values: what the IDL compiler
// builds, what the type-library file stores (typelib_file.h) and what
// ITypeLib/ITypeInfo read. Text is UTF-8. No platform function is called
// here, so the build-time compiler shares this file with the runtime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/typelib/typeinfo_types.h"

namespace vantrel::typelib {

struct ArrayBound {
  uint32_t count = 0;
  int32_t lowerBound = 0;
};

// A type as a TYPEDESC describes it. `inner` holds the pointed-to or element
// type of VT_PTR, VT_SAFEARRAY and VT_CARRAY (exactly one entry then).
struct TypeDesc {
  VARTYPE vt = VT_EMPTY;
  std::vector<TypeDesc> inner;
  std::vector<ArrayBound> bounds;  // VT_CARRAY
  uint32_t ref = 0;                // VT_USERDEFINED: index into Library::refs

  static TypeDesc Base(VARTYPE vt) { return TypeDesc{vt, {}, {}, 0}; }
  static TypeDesc PointerTo(TypeDesc target) {
    TypeDesc d{VT_PTR, {}, {}, 0};
    d.inner.push_back(std::move(target));
    return d;
  }
  static TypeDesc User(uint32_t refIndex) { return TypeDesc{VT_USERDEFINED, {}, {}, refIndex}; }
  const TypeDesc& Target() const { return inner.front(); }
};

// A named type that a VT_USERDEFINED description refers to: a type of this
// library, or one of an imported library named by GUID (or by name when the
// imported type has no GUID).
struct TypeRef {
  static constexpr int32_t kImported = -1;
  int32_t local = kImported;  // index into Library::types
  uint32_t import = 0;        // index into Library::imports when imported
  GUID guid = GUID_NULL;
  std::string name;
  // An imported type without a GUID: its index in the imported library (a
  // type-library file names such a type by index, not by name).
  int32_t importedIndex = -1;

  bool IsLocal() const { return local >= 0; }
};

struct ImportedLibrary {
  GUID libid = GUID_NULL;
  uint16_t major = 0;
  uint16_t minor = 0;
  std::string name;
};

// Constant values: enumeration constants and parameter defaults.
struct Constant {
  VARTYPE vt = VT_EMPTY;  // VT_EMPTY: no value
  int64_t integer = 0;    // integral types, VT_BOOL, VT_ERROR, VT_CY (scaled by 10000)
  double real = 0;        // VT_R4, VT_R8, VT_DATE
  std::string text;       // VT_BSTR
};

struct Param {
  std::string name;
  TypeDesc type;
  uint16_t flags = 0;  // PARAMFLAG_*
  Constant defaultValue;
};

struct Function {
  MEMBERID memid = 0;
  INVOKEKIND invkind = INVOKE_FUNC;
  FUNCKIND funckind = FUNC_PUREVIRTUAL;
  CALLCONV callconv = CC_STDCALL;
  int16_t vtableOffset = 0;  // byte offset of the slot in the vtable
  int16_t optionalCount = 0; // cParamsOpt: -1 for vararg
  uint16_t flags = 0;        // FUNCFLAG_*
  TypeDesc result;
  std::vector<Param> params;
  std::string name;
  std::string doc;
  uint32_t helpContext = 0;
};

struct Variable {
  MEMBERID memid = 0;
  VARKIND varkind = VAR_PERINSTANCE;
  uint16_t flags = 0;  // VARFLAG_*
  TypeDesc type;
  uint32_t offset = 0; // VAR_PERINSTANCE
  Constant value;      // VAR_CONST
  std::string name;
  std::string doc;
  uint32_t helpContext = 0;
};

struct ImplType {
  uint32_t ref = 0;  // index into Library::refs
  int32_t flags = 0; // IMPLTYPEFLAG_*
};

struct TypeInfoData {
  TYPEKIND kind = TKIND_INTERFACE;
  GUID guid = GUID_NULL;
  std::string name;
  std::string doc;
  uint32_t helpContext = 0;
  uint16_t flags = 0;  // TYPEFLAG_*
  uint16_t major = 0;
  uint16_t minor = 0;
  uint32_t size = 0;       // cbSizeInstance
  uint16_t alignment = 0;  // cbAlignment
  uint16_t vtableSize = 0; // cbSizeVft
  TypeDesc alias;          // TKIND_ALIAS
  std::vector<ImplType> impls;
  std::vector<Function> functions;
  std::vector<Variable> variables;
};

struct Library {
  GUID libid = GUID_NULL;
  uint16_t major = 0;
  uint16_t minor = 0;
  LCID lcid = 0;
  SYSKIND syskind = SYS_WIN64;
  uint16_t flags = 0;  // LIBFLAG_*
  std::string name;
  std::string doc;
  std::string helpFile;
  uint32_t helpContext = 0;
  std::vector<ImportedLibrary> imports;
  std::vector<TypeRef> refs;
  std::vector<TypeInfoData> types;
};

}  // namespace vantrel::typelib
