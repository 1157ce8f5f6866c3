// The IDL compiler: what a library compiles into (header text and the
// type-library model read back from its file), its diagnostics, and the
// file format's reading of damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/typelib/idlc/compiler.h"
#include "platform/typelib/typelib_file.h"

namespace {

using namespace vantrel;
using namespace vantrel::idlc;

// Covers the cases the tests pin down: negative, implied and computed enum values, a record with
// padding and an array, a property pair sharing id 1, a method without an id, a default naming an
// enum constant, and an imported type. The tests hold numbers worked out from this text, so adding
// a field or method here changes them.
const char* kSource = R"(
import "stdole2.idl";
[uuid(11111111-2222-3333-4444-555555555555), version(2.3), lcid(0x0407), helpstring("Probe library")]
library Probe
{
  importlib("stdole2.tlb");
  typedef enum tagShade { SH_DARK = -2, SH_MID, SH_LIGHT = 1 << 3 } Shade;
  struct tagPair { short a; double b; BSTR c; unsigned char d[3]; };
  [object, uuid(11111111-2222-3333-4444-555555555556), dual, nonextensible, oleautomation, helpstring("IProbe help")]
  interface IProbe : IDispatch {
    [propget, id(1)] HRESULT Level([out, retval] long* pVal);
    [propput, id(1)] HRESULT Level([in] long newVal);
    HRESULT Plain([in] BSTR text, [in, optional] VARIANT extra);
    [id(7), helpstring("Methode Pick")] HRESULT Pick([in, defaultvalue(SH_MID)] Shade shade, [out, retval] OLE_COLOR* c);
  };
  [uuid(11111111-2222-3333-4444-555555555557)]
  coclass Probe { [default] interface IProbe; };
};
)";

CompileOptions Options() {
  CompileOptions o;
  o.searchPaths.push_back(VANTREL_GENERATED_DIR);
  return o;
}

// Reads the model back from the written bytes instead of taking it from the builder, so a check on
// the result covers the file writer and reader as well.
typelib::Library CompileToLibrary(const std::string& source) {
  CompileOutput out = CompileIdlSource("probe.idl", source, Options());
  EXPECT_TRUE(out.typeLibrary.has_value());
  typelib::Library lib;
  std::string why;
  EXPECT_EQ(typelib::ReadTypeLibFile(out.typeLibrary->data(), out.typeLibrary->size(), &lib, &why), S_OK) << why;
  return lib;
}

const typelib::TypeInfoData& TypeNamed(const typelib::Library& lib, const std::string& name) {
  for (const auto& t : lib.types)
    if (t.name == name) return t;
  // A miss is recorded without stopping the test, and the static empty entry keeps the returned
  // reference valid.
  ADD_FAILURE() << "no type " << name;
  static typelib::TypeInfoData none;
  return none;
}

TEST(IdlCompilerTest, LibraryContent) {
  typelib::Library lib = CompileToLibrary(kSource);
  EXPECT_EQ(lib.name, "Probe");
  EXPECT_EQ(lib.major, 2);
  EXPECT_EQ(lib.minor, 3);
  EXPECT_EQ(lib.lcid, 0x0407u);
  EXPECT_EQ(lib.syskind, SYS_WIN64);
  EXPECT_EQ(lib.doc, "Probe library");
  ASSERT_EQ(lib.imports.size(), 1u);
  EXPECT_EQ(lib.imports[0].name, "stdole");

  const auto& shade = TypeNamed(lib, "tagShade");
  ASSERT_EQ(shade.variables.size(), 3u);
  EXPECT_EQ(shade.variables[0].value.integer, -2);
  EXPECT_EQ(shade.variables[1].value.integer, -1);  // follows the one before
  EXPECT_EQ(shade.variables[2].value.integer, 8);

  const auto& pair = TypeNamed(lib, "tagPair");
  EXPECT_EQ(pair.kind, TKIND_RECORD);
  // The short takes bytes 0 to 1, the double needs an 8-byte boundary and goes to 8, the BSTR
  // pointer to 16, and the three chars fill 24 to 26. The end at 27 rounds up to 32 because the
  // record is aligned to 8.
  EXPECT_EQ(pair.size, 32u);
  ASSERT_EQ(pair.variables.size(), 4u);
  EXPECT_EQ(pair.variables[1].offset, 8u);
  EXPECT_EQ(pair.variables[2].offset, 16u);
  EXPECT_EQ(pair.variables[3].offset, 24u);
  EXPECT_EQ(pair.variables[3].type.vt, VT_CARRAY);

  const auto& probe = TypeNamed(lib, "IProbe");
  EXPECT_EQ(probe.kind, TKIND_INTERFACE);
  EXPECT_EQ(probe.flags & (TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION),
            TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION);
  // Seven slots are inherited, three from IUnknown and four from IDispatch, and IProbe adds four;
  // at 8 bytes each that is 88.
  EXPECT_EQ(probe.vtableSize, (7 + 4) * 8);
  ASSERT_EQ(probe.functions.size(), 4u);
  EXPECT_EQ(probe.functions[0].invkind, INVOKE_PROPERTYGET);
  EXPECT_EQ(probe.functions[1].invkind, INVOKE_PROPERTYPUT);
  // put_Level is the second own method, so its slot index is 7 + 1 = 8 and its byte offset 64.
  EXPECT_EQ(probe.functions[1].vtableOffset, 8 * 8);
  // A member without id: 0x60000000 + (depth below IUnknown << 16) + its index.
  EXPECT_EQ(probe.functions[2].memid, 0x60020002);
  EXPECT_EQ(probe.functions[2].optionalCount, 1);
  EXPECT_EQ(probe.functions[2].params[1].flags, PARAMFLAG_FIN | PARAMFLAG_FOPT);
  const auto& pick = probe.functions[3];
  EXPECT_EQ(pick.memid, 7);
  EXPECT_EQ(pick.doc, "Methode Pick");
  EXPECT_TRUE(pick.params[0].flags & PARAMFLAG_FHASDEFAULT);
  // The default is written as SH_MID and must be stored as its value, which is -1 because it
  // follows SH_DARK = -2.
  EXPECT_EQ(pick.params[0].defaultValue.integer, -1);
  EXPECT_EQ(pick.params[1].flags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
  // OLE_COLOR is the imported library's alias.
  ASSERT_EQ(pick.params[1].type.vt, VT_PTR);
  const auto& ref = lib.refs[pick.params[1].type.Target().ref];
  EXPECT_FALSE(ref.IsLocal());
  // The file names an imported type by its GUID, or by its index in that
  // library when it has none.
  std::ifstream stdoleFile(std::string(VANTREL_GENERATED_DIR) + "/stdole2.tlb", std::ios::binary);
  std::vector<uint8_t> stdoleBytes((std::istreambuf_iterator<char>(stdoleFile)), std::istreambuf_iterator<char>());
  typelib::Library stdole;
  ASSERT_EQ(typelib::ReadTypeLibFile(stdoleBytes.data(), stdoleBytes.size(), &stdole), S_OK);
  const typelib::TypeInfoData* named = nullptr;
  for (size_t i = 0; i < stdole.types.size(); ++i) {
    // Without the GUID_NULL test, a reference that has no GUID would match every type that has
    // none either, and the wrong name could be picked.
    bool byGuid = !IsEqualGUID(ref.guid, GUID_NULL) && IsEqualGUID(ref.guid, stdole.types[i].guid);
    if (byGuid || static_cast<int32_t>(i) == ref.importedIndex) named = &stdole.types[i];
  }
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->name, "OLE_COLOR");

  const auto& coclass = TypeNamed(lib, "Probe");
  EXPECT_EQ(coclass.kind, TKIND_COCLASS);
  EXPECT_TRUE(coclass.flags & TYPEFLAG_FCANCREATE);
  ASSERT_EQ(coclass.impls.size(), 1u);
  EXPECT_EQ(coclass.impls[0].flags, IMPLTYPEFLAG_FDEFAULT);
}

// Comparing exact declarations also pins how types are spelled: long becomes LONG, the alias Shade
// gives way to its enum tagShade, and the imported OLE_COLOR keeps its name. The order matters
// because virtual functions take their vtable slots in the order declared.
TEST(IdlCompilerTest, HeaderDeclaresTheInterfacesInSlotOrder) {
  CompileOutput out = CompileIdlSource("probe.idl", kSource, Options());
  const std::string& h = out.header;
  EXPECT_NE(h.find("#include \"stdole2.h\""), std::string::npos);
  EXPECT_NE(h.find("inline constexpr GUID LIBID_Probe = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55"),
            std::string::npos);
  size_t get = h.find("virtual HRESULT get_Level(LONG* pVal) = 0;");
  size_t put = h.find("virtual HRESULT put_Level(LONG newVal) = 0;");
  size_t plain = h.find("virtual HRESULT Plain(BSTR text, VARIANT extra) = 0;");
  size_t pick = h.find("virtual HRESULT Pick(tagShade shade, OLE_COLOR* c) = 0;");
  // Only the two ends need a check for npos: it is the largest size_t, so if put or plain were
  // missing, one of the comparisons below would fail.
  ASSERT_NE(get, std::string::npos) << h;
  ASSERT_NE(pick, std::string::npos) << h;
  EXPECT_LT(get, put);
  EXPECT_LT(put, plain);
  EXPECT_LT(plain, pick);
  EXPECT_NE(h.find("struct IProbe : IDispatch {"), std::string::npos);
  EXPECT_NE(h.find("static_assert(sizeof(tagPair) == 32"), std::string::npos);
  EXPECT_NE(h.find("inline constexpr CLSID CLSID_Probe"), std::string::npos);
}

TEST(IdlCompilerTest, TypesHeaderHoldsTheTypesAndTheMainHeaderIncludesIt) {
  CompileOptions options = Options();
  options.typesHeaderName = "ProbeTypes.h";
  CompileOutput split = CompileIdlSource("probe.idl", kSource, options);
  const std::string& types = split.typesHeader;
  const std::string& main = split.header;
  const char* typeDeclarations[] = {"enum tagShade : LONG {", "using Shade = tagShade;", "struct tagPair {",
                                    "static_assert(offsetof(tagPair, d) == 24"};
  // Each declaration must have moved, not been copied: the main header includes the types header,
  // so a copy left there would declare it a second time.
  for (const char* text : typeDeclarations) {
    EXPECT_NE(types.find(text), std::string::npos) << text << "\n" << types;
    EXPECT_EQ(main.find(text), std::string::npos) << text << "\n" << main;
  }
  // The types header has no interfaces, GUIDs or imports of its own.
  for (const char* text : {"struct IProbe", "IID_IProbe", "LIBID_Probe", "stdole2.h"})
    EXPECT_EQ(types.find(text), std::string::npos) << text;
  EXPECT_NE(types.find("#pragma once"), std::string::npos);
  EXPECT_NE(main.find("#include \"ProbeTypes.h\""), std::string::npos);
  EXPECT_NE(main.find("struct IProbe : IDispatch {"), std::string::npos);

  // Without the option the one header declares everything, and there is no
  // types header.
  CompileOutput whole = CompileIdlSource("probe.idl", kSource, Options());
  EXPECT_TRUE(whole.typesHeader.empty());
  EXPECT_EQ(whole.header.find("ProbeTypes.h"), std::string::npos);
  EXPECT_NE(whole.header.find("struct tagPair {"), std::string::npos);
  // The interface part is the same either way.
  EXPECT_EQ(whole.header.substr(whole.header.find("inline constexpr IID IID_IProbe")),
            main.substr(main.find("inline constexpr IID IID_IProbe")));
}

TEST(IdlCompilerTest, Diagnostics) {
  const std::string head =
      "import \"stdole2.idl\";\n[uuid(11111111-2222-3333-4444-555555555555)] library L {\n"
      "importlib(\"stdole2.tlb\");\n";
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {"[object, dual] interface I : IDispatch { HRESULT F(); };", "no uuid"},
      {"[object, uuid(11111111-2222-3333-4444-555555555556), dual] interface I : IDispatch { long F(); };",
       "must return HRESULT"},
      {"[object, uuid(11111111-2222-3333-4444-555555555556), dual, colour] interface I : IDispatch { };",
       "colour"},
      {"[object, uuid(11111111-2222-3333-4444-555555555556), dual] interface I : IDispatch { [propput] HRESULT "
       "P(); };",
       "needs the value"},
      {"[object, uuid(11111111-2222-3333-4444-555555555556), dual] interface I : IDispatch { HRESULT F([in] "
       "NoSuchType x); };",
       "NoSuchType"},
      {"enum E { A }; enum E { B };", "declared twice"},
      {"[object, uuid(11111111-2222-3333-4444-555555555556), dual] interface I : IDispatch { HRESULT F( };",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    try {
      CompileIdlSource("bad.idl", head + c.body + "\n};\n", Options());
      ADD_FAILURE() << "compiled";
    } catch (const CompileError& e) {
      EXPECT_NE(e.message.find(c.message), std::string::npos) << e.Describe();
      EXPECT_EQ(e.pos.file, "bad.idl");
      EXPECT_GE(e.pos.line, 4);
    }
  }
  // An importlib that cannot be found.
  try {
    CompileIdlSource("bad.idl", "[uuid(11111111-2222-3333-4444-555555555555)] library L { importlib(\"none.tlb\"); };",
                     Options());
    ADD_FAILURE() << "compiled";
  } catch (const CompileError& e) {
    EXPECT_NE(e.message.find("none.tlb"), std::string::npos) << e.Describe();
  }
}

TEST(TypeLibFileTest, RoundTripAndDamagedInput) {
  CompileOutput out = CompileIdlSource("probe.idl", kSource, Options());
  const std::vector<uint8_t>& bytes = *out.typeLibrary;
  typelib::Library lib;
  ASSERT_EQ(typelib::ReadTypeLibFile(bytes.data(), bytes.size(), &lib), S_OK);
  // Writing what was read must give the same bytes, which shows that the reader keeps what the
  // writer stored and that the output is repeatable.
  EXPECT_EQ(typelib::WriteTypeLibFile(lib), bytes);
  EXPECT_TRUE(typelib::LooksLikeTypeLibFile(bytes.data(), bytes.size()));

  // Every truncation is refused, never read past.
  for (size_t n = 0; n < bytes.size(); ++n) {
    // Only the size passed shrinks while the buffer keeps its full length, so the refusal has to
    // come from the reader's own checks against n, starting with an empty file.
    typelib::Library partial;
    EXPECT_TRUE(FAILED(typelib::ReadTypeLibFile(bytes.data(), n, &partial))) << n;
  }
  // A flipped byte either reads or is refused; it never crashes.
  for (size_t i = 0; i < bytes.size(); i += 7) {
    // A fresh copy keeps the damage to one byte at a time. The step of 7 shortens the run and,
    // sharing no factor with 4, still moves through all four byte positions of a 32-bit field.
    std::vector<uint8_t> damaged = bytes;
    damaged[i] ^= 0xFF;
    typelib::Library any;
    (void)typelib::ReadTypeLibFile(damaged.data(), damaged.size(), &any);
  }
  std::vector<uint8_t> other = bytes;
  // A wrong first byte means the input is not taken for this format at all, hence a different code
  // from the TYPE_E_INVDATAREAD that damage further in gives below.
  other[0] = 'X';
  EXPECT_EQ(typelib::ReadTypeLibFile(other.data(), other.size(), &lib), TYPE_E_UNSUPFORMAT);
}

// Offsets, counts and lengths that point outside the file or their table, or
// loop, are refused.
TEST(TypeLibFileTest, HostileOffsetsAndCountsAreRefused) {
  CompileOutput out = CompileIdlSource("probe.idl", kSource, Options());
  const std::vector<uint8_t>& bytes = *out.typeLibrary;
  auto get = [](const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  const uint32_t types = get(bytes, 0x20);
  // The directory follows the fixed 0x54 bytes and one 4-byte entry per type; with 5 types it
  // would start at 0x54 + 20 = 0x68. Its own entries take 16 bytes each, with the segment's file
  // offset first and its length 4 bytes later.
  const size_t directory = 0x54 + types * 4;
  const size_t typeInfos = get(bytes, directory);      // segment 0: type records
  const size_t typeDescs = get(bytes, directory + 9 * 16);  // segment 9: type descriptions
  const uint32_t typeDescLength = get(bytes, directory + 9 * 16 + 4);
  // Entries are 8 bytes: the low 16 bits of the first word hold the VARTYPE, and for VT_PTR the
  // second word holds the offset, within this segment, of the type pointed to.
  size_t pointer = 0;  // a VT_PTR entry
  for (size_t at = 0; at < typeDescLength; at += 8)
    if ((get(bytes, typeDescs + at) & 0xFFFF) == VT_PTR) pointer = at;
  // Type records are 0x64 bytes long, and the word at 0x18 is nonzero when the type has members. 0
  // can stand for none found, because no record starts at file offset 0.
  size_t withMembers = 0;  // a type that has functions or variables
  for (uint32_t i = 0; i < types; ++i)
    if (get(bytes, typeInfos + i * 0x64 + 0x18) != 0) withMembers = typeInfos + i * 0x64;
  ASSERT_NE(withMembers, 0u);

  // Each patch overwrites the four bytes at file offset `at`. A pointer entry given its own offset
  // would be followed without end, and 3 is not a multiple of the 8-byte entry size. The member
  // block is moved to two bytes before the end, so its start is inside the file but its contents
  // are not.
  struct Patch {
    const char* what;
    size_t at;
    uint32_t value;
  } patches[] = {
      {"type count beyond the file", 0x20, 0x10000000},
      {"type records beyond the file", directory, 0x7FFFFFF0},
      {"type records longer than the file", directory + 4, 0x7FFFFFF0},
      {"name outside the name table", withMembers + 0x34, 0x00FFFFF0},
      {"member block beyond the file", withMembers + 4, static_cast<uint32_t>(bytes.size() - 2)},
      {"pointer to itself", typeDescs + pointer + 4, static_cast<uint32_t>(pointer)},
      {"misaligned type description", typeDescs + pointer + 4, 3},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.what);
    std::vector<uint8_t> damaged = bytes;
    std::memcpy(damaged.data() + p.at, &p.value, 4);
    typelib::Library any;
    std::string why;
    EXPECT_EQ(typelib::ReadTypeLibFile(damaged.data(), damaged.size(), &any, &why), TYPE_E_INVDATAREAD);
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
