/*
 * Turns the parse tree of one IDL file into a type library and a model of the C++ header that goes
 * with it. The library block is walked in passes: importlibs are loaded and names declared, then
 * enumerations evaluated, then structures, aliases, interfaces and coclasses filled in, and last
 * the header model is made from the finished types. Types are known by their index in
 * library_.types, and type descriptions reach them through library_.refs, which also covers
 * imported types. Layouts and base interfaces are worked out on demand. Errors go to Fail, and the
 * code relies on it not returning.
 */
#include "platform/typelib/idlc/builder.h"

#include <cctype>
#include <cstring>
#include <map>
#include <set>

namespace vantrel::idlc {

namespace {

using typelib::Constant;
using typelib::Function;
using typelib::Library;
using typelib::Param;
using typelib::TypeDesc;
using typelib::TypeInfoData;
using typelib::TypeRef;
using typelib::Variable;

// Layouts and vtable offsets are those of a 64-bit target, in step with the SYS_WIN64 that
// BuildLibrary records.
constexpr uint32_t kPointerSize = 8;
// An upper limit on field alignment in BuildRecord: a field whose type asks for more is still
// placed on a multiple of 8.
constexpr uint32_t kRecordPacking = 8;
// Start of the ids given to vtable methods without an [id]; BuildVtableInterface adds the depth of
// inheritance and the method's position.
constexpr MEMBERID kFirstDefaultMemberId = 0x60000000;
// Start of the ids of structure fields and enumeration constants, which count up by position: the
// third one gets 0x40000002.
constexpr MEMBERID kFirstFieldMemberId = 0x40000000;

struct BaseType {
  const char* idl;
  VARTYPE vt;
};

// Resolve compares the whole spelling with these, case included, before it looks for declared
// types, so a spelling listed here wins over a declared type of the same name. IDispatch and
// IUnknown are absent because Resolve treats them together with their star.
constexpr BaseType kBaseTypes[] = {
    {"void", VT_VOID},          {"char", VT_I1},
    {"small", VT_I1},           {"unsigned char", VT_UI1},
    {"unsigned small", VT_UI1}, {"byte", VT_UI1},
    {"BYTE", VT_UI1},           {"short", VT_I2},
    {"SHORT", VT_I2},           {"unsigned short", VT_UI2},
    {"USHORT", VT_UI2},         {"WORD", VT_UI2},
    {"int", VT_INT},            {"INT", VT_INT},
    {"unsigned int", VT_UINT},  {"UINT", VT_UINT},
    {"long", VT_I4},            {"LONG", VT_I4},
    {"unsigned long", VT_UI4},  {"ULONG", VT_UI4},
    {"DWORD", VT_UI4},          {"hyper", VT_I8},
    {"__int64", VT_I8},         {"LONGLONG", VT_I8},
    {"unsigned hyper", VT_UI8}, {"unsigned __int64", VT_UI8},
    {"ULONGLONG", VT_UI8},      {"float", VT_R4},
    {"double", VT_R8},          {"BSTR", VT_BSTR},
    {"VARIANT", VT_VARIANT},    {"VARIANT_BOOL", VT_BOOL},
    {"CY", VT_CY},              {"CURRENCY", VT_CY},
    {"DATE", VT_DATE},          {"DECIMAL", VT_DECIMAL},
    {"HRESULT", VT_HRESULT},    {"SCODE", VT_ERROR},
    {"LPSTR", VT_LPSTR},        {"LPWSTR", VT_LPWSTR},
};

// VT_DISPATCH, VT_UNKNOWN and VT_SAFEARRAY already stand for pointers, so their spellings carry
// the star. Null means there is no simple spelling: CppType deals with pointers, arrays and user
// types before it asks here, and fails on null.
const char* CppBaseName(VARTYPE vt) {
  switch (vt) {
    case VT_VOID: return "void";
    case VT_I1: return "CHAR";
    case VT_UI1: return "BYTE";
    case VT_I2: return "SHORT";
    case VT_UI2: return "USHORT";
    case VT_INT: return "INT";
    case VT_UINT: return "UINT";
    case VT_I4: return "LONG";
    case VT_UI4: return "ULONG";
    case VT_I8: return "LONGLONG";
    case VT_UI8: return "ULONGLONG";
    case VT_R4: return "float";
    case VT_R8: return "double";
    case VT_BSTR: return "BSTR";
    case VT_VARIANT: return "VARIANT";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_CY: return "CY";
    case VT_DATE: return "DATE";
    case VT_DECIMAL: return "DECIMAL";
    case VT_HRESULT: return "HRESULT";
    case VT_ERROR: return "SCODE";
    case VT_LPSTR: return "LPSTR";
    case VT_LPWSTR: return "LPWSTR";
    case VT_DISPATCH: return "IDispatch*";
    case VT_UNKNOWN: return "IUnknown*";
    case VT_SAFEARRAY: return "SAFEARRAY*";
    default: return nullptr;
  }
}

// Attributes each kind of declaration accepts; anything else is an error so
// that a misspelt attribute never passes silently.
const std::set<std::string> kLibraryAttributes = {"uuid", "version", "lcid", "helpstring", "helpfile",
                                                  "helpcontext", "restricted", "control", "hidden"};
const std::set<std::string> kInterfaceAttributes = {
    "uuid",  "version", "helpstring", "helpcontext",     "hidden", "restricted",   "object", "odl",
    "dual",  "nonextensible", "oleautomation", "local", "pointer_default", "cpp_declared"};
const std::set<std::string> kMethodAttributes = {
    "id",         "propget",    "propput",     "propputref",  "helpstring",      "helpcontext",
    "hidden",     "restricted", "vararg",      "source",      "bindable",        "requestedit",
    "displaybind", "defaultbind", "defaultcollelem", "uidefault", "nonbrowsable", "immediatebind", "readonly"};
const std::set<std::string> kParamAttributes = {"in", "out", "retval", "optional", "defaultvalue", "lcid"};
const std::set<std::string> kTypeAttributes = {"uuid",   "version", "helpstring",  "helpcontext",
                                               "hidden", "restricted", "public", "cpp_declared"};
const std::set<std::string> kCoClassAttributes = {"uuid",       "version",    "helpstring", "helpcontext",
                                                  "hidden",     "restricted", "noncreatable", "appobject",
                                                  "licensed",   "control",    "aggregatable"};
const std::set<std::string> kCoClassMemberAttributes = {"default", "source", "restricted", "defaultvtable"};
const std::set<std::string> kFieldAttributes = {"helpstring", "helpcontext", "hidden", "restricted"};

// The first attribute outside the allowed set stops the build, reported at the attribute's own
// position.
void CheckAttributes(const AttributeList& attrs, const std::set<std::string>& allowed, const char* what) {
  for (const Attribute& a : attrs.items)
    if (!allowed.count(a.name)) Fail(a.pos, "attribute '" + a.name + "' does not apply to " + what);
}

// -1 marks a character that is not a hexadecimal digit; ParseGuid uses it to check the text and
// the other values to convert it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts exactly 8-4-4-4-12 hexadecimal digits, in either case, with a dash between groups;
// braces, spaces and trailing text are malformed. The dashes are dropped on the way, so the
// conversion works on 32 plain digits.
GUID ParseGuid(const std::string& text, const SourcePos& pos) {
  static const int kGroups[] = {8, 4, 4, 4, 12};
  std::string digits;
  size_t i = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (i >= text.size() || text[i] != '-') Fail(pos, "malformed uuid '" + text + "'");
      ++i;
    }
    for (int k = 0; k < kGroups[g]; ++k, ++i) {
      if (i >= text.size() || HexValue(text[i]) < 0) Fail(pos, "malformed uuid '" + text + "'");
      digits += text[i];
    }
  }
  if (i != text.size()) Fail(pos, "malformed uuid '" + text + "'");
  auto hex = [&](size_t start, size_t count) {
    uint64_t v = 0;
    for (size_t k = 0; k < count; ++k) v = v * 16 + static_cast<uint64_t>(HexValue(digits[start + k]));
    return v;
  };
  GUID g;
  g.Data1 = static_cast<uint32_t>(hex(0, 8));
  g.Data2 = static_cast<uint16_t>(hex(8, 4));
  g.Data3 = static_cast<uint16_t>(hex(12, 4));
  // Data4 takes its bytes in the order written: byte 0 is digits 16 and 17, byte 7 is digits 30
  // and 31.
  for (int k = 0; k < 8; ++k) g.Data4[k] = static_cast<uint8_t>(hex(16 + 2 * static_cast<size_t>(k), 2));
  return g;
}

// Reads "major" or "major.minor": "1.2" gives 1 and 2, "3" gives 3 and 0. "1." fails because the
// part after the dot is empty, and "1.2.3" because the second part, "2.3", is not all digits.
void ParseVersion(const std::string& text, const SourcePos& pos, uint16_t* major, uint16_t* minor) {
  unsigned long a = 0, b = 0;
  size_t dot = text.find('.');
  auto number = [&](const std::string& part) {
    // At most five digits keeps the number within what stoul can hold; the test against 0xFFFF
    // then refuses 65536 to 99999.
    if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos)
      Fail(pos, "malformed version '" + text + "'");
    unsigned long v = std::stoul(part);
    if (v > 0xFFFF) Fail(pos, "version number out of range");
    return v;
  };
  a = number(text.substr(0, dot));
  if (dot != std::string::npos) b = number(text.substr(dot + 1));
  *major = static_cast<uint16_t>(a);
  *minor = static_cast<uint16_t>(b);
}

// Size and alignment in bytes. The alignment starts at 1, not 0, because AlignUp divides by it.
struct Layout {
  uint32_t size = 0;
  uint32_t alignment = 1;
};

// Rounds up to a multiple of alignment, which must not be 0. With alignment 4, 5 becomes (5 + 3) /
// 4 * 4 = 8, and 8 stays 8 because 11 / 4 is 2.
uint32_t AlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Serves a single Build: the maps fill up as it goes and are not reset. It keeps references to the
// file and the loader, and its symbols point into the parse tree, so both arguments must outlive
// it.
class Builder {
 public:
  Builder(const FileAst& file, const ImportLoader& loader) : file_(file), loader_(loader) {}

  // Goes over the items twice. The first time finds the library block and refuses declarations
  // outside it; the second fills the header model, which needs the finished library for type
  // names, sizes and ids. A file without a library block is accepted and yields cppquotes only,
  // with out.library left as it was.
  CompiledIdl Build() {
    CompiledIdl out;
    out.header.source = file_.path;
    for (const std::string& imported : file_.imports) {
      // An import becomes an include of the header generated for it: "shapes.idl" turns into
      // "shapes.h", and a name without a dot just gets ".h" added.
      std::string header = imported;
      size_t dot = header.rfind('.');
      if (dot != std::string::npos) header = header.substr(0, dot);
      out.header.includes.push_back(header + ".h");
    }

    const LibraryAst* libAst = nullptr;
    for (const Item& item : file_.items) {
      if (const auto* lib = std::get_if<std::shared_ptr<LibraryAst>>(&item)) {
        if (libAst) Fail((*lib)->pos, "a second library block");
        libAst = lib->get();
      } else if (!std::holds_alternative<CppQuoteAst>(item)) {
        Fail(PosOf(item), "declarations belong inside the library block");
      }
    }

    if (libAst) {
      BuildLibrary(*libAst);
      out.library = library_;
    }

    // Only cppquotes and the one library can be left here, so the other branch is the library.
    // Keeping the order of the items keeps a cppquote before or after the library in its place in
    // the header.
    for (const Item& item : file_.items) {
      if (const auto* quote = std::get_if<CppQuoteAst>(&item)) {
        out.header.items.push_back(CppQuote{quote->text});
      } else {
        AddLibraryToHeader(out.header);
      }
    }
    return out;
  }

 private:
  // ---------------------------------------------------------------- symbols
  struct Symbol {
    int type = -1;  // index into library_.types
    // One of these five pointers is set and tells which kind of declaration the name stands for;
    // LayoutOfLocal chooses its work by it. They point into the parse tree and own nothing.
    const InterfaceAst* itf = nullptr;
    const EnumAst* en = nullptr;
    const StructAst* st = nullptr;
    const AliasAst* alias = nullptr;
    const CoClassAst* coclass = nullptr;
    SourcePos pos;
  };
  // Holds indexes, not pointers, because imports_ can move its elements while further importlibs
  // are being loaded.
  struct ImportedName {
    size_t lib;   // index into imports_
    size_t type;  // index into that library's types
  };

  // Used to report an item that is in the wrong place. A cppquote carries no position, so it gives
  // an empty one.
  static SourcePos PosOf(const Item& item) {
    struct Visitor {
      SourcePos operator()(const CppQuoteAst&) const { return {}; }
      SourcePos operator()(const InterfaceAst& x) const { return x.pos; }
      SourcePos operator()(const EnumAst& x) const { return x.pos; }
      SourcePos operator()(const StructAst& x) const { return x.pos; }
      SourcePos operator()(const AliasAst& x) const { return x.pos; }
      SourcePos operator()(const CoClassAst& x) const { return x.pos; }
      SourcePos operator()(const ImportLibAst& x) const { return x.pos; }
      SourcePos operator()(const std::shared_ptr<LibraryAst>& x) const { return x->pos; }
    };
    return std::visit(Visitor{}, item);
  }

  // Adds an entry with only its kind and name; the later passes fill in the rest. Types are added
  // only while BuildLibrary declares names, so after that pass references into library_.types stay
  // valid, even across the recursion in LayoutOfLocal and BuildInterface.
  int NewType(const std::string& name, const SourcePos& pos, TYPEKIND kind) {
    if (types_.count(name)) Fail(pos, "'" + name + "' is declared twice");
    TypeInfoData t;
    t.kind = kind;
    t.name = name;
    library_.types.push_back(std::move(t));
    int index = static_cast<int>(library_.types.size() - 1);
    types_[name] = index;
    return index;
  }

  // Gives a declaration its place in library_.types before the contents of any type are looked at,
  // which is what lets a method or field name a type declared further down. A forward declaration
  // gets no entry: its name is only noted, and BuildLibrary checks later that a definition turned
  // up.
  void Declare(const Item& item) {
    if (const auto* itf = std::get_if<InterfaceAst>(&item)) {
      if (itf->forward) {
        forwards_.insert(itf->name);
        return;
      }
      Symbol s;
      s.itf = itf;
      s.pos = itf->pos;
      s.type = NewType(itf->name, itf->pos, itf->dispinterface ? TKIND_DISPATCH : TKIND_INTERFACE);
      symbols_[itf->name] = s;
    } else if (const auto* en = std::get_if<EnumAst>(&item)) {
      // The tag names the type when there is one, otherwise the typedef name. NameOf chooses in
      // the same way, and the later at() lookups by NameOf would throw if the two differed.
      std::string name = en->tag.empty() ? en->typedefName : en->tag;
      if (name.empty()) Fail(en->pos, "an enumeration without a name");
      Symbol s;
      s.en = en;
      s.pos = en->pos;
      s.type = NewType(name, en->pos, TKIND_ENUM);
      symbols_[name] = s;
      // With "typedef enum tagX { ... } X" the type is stored as tagX, and X becomes a second name
      // for the same index.
      if (!en->tag.empty() && !en->typedefName.empty()) AddSecondName(en->typedefName, s);
    } else if (const auto* st = std::get_if<StructAst>(&item)) {
      std::string name = st->tag.empty() ? st->typedefName : st->tag;
      if (name.empty()) Fail(st->pos, "a structure without a name");
      Symbol s;
      s.st = st;
      s.pos = st->pos;
      s.type = NewType(name, st->pos, TKIND_RECORD);
      symbols_[name] = s;
      if (!st->tag.empty() && !st->typedefName.empty()) AddSecondName(st->typedefName, s);
    } else if (const auto* alias = std::get_if<AliasAst>(&item)) {
      Symbol s;
      s.alias = alias;
      s.pos = alias->pos;
      s.type = NewType(alias->name, alias->pos, TKIND_ALIAS);
      symbols_[alias->name] = s;
    } else if (const auto* co = std::get_if<CoClassAst>(&item)) {
      Symbol s;
      s.coclass = co;
      s.pos = co->pos;
      s.type = NewType(co->name, co->pos, TKIND_COCLASS);
      symbols_[co->name] = s;
    }
  }

  // Files a copy of the symbol, with the same type index, in symbols_ only. types_ keeps just the
  // name the type is stored under, so no second type arises.
  void AddSecondName(const std::string& name, const Symbol& s) {
    if (symbols_.count(name) || types_.count(name)) Fail(s.pos, "'" + name + "' is declared twice");
    symbols_[name] = s;
  }

  // --------------------------------------------------------------- library
  void BuildLibrary(const LibraryAst& ast) {
    CheckAttributes(ast.attrs, kLibraryAttributes, "a library");
    library_.name = ast.name;
    const Attribute* uuid = ast.attrs.Find("uuid");
    // A library without a uuid is refused, since the libid is what other libraries record when
    // they import it.
    if (!uuid) Fail(ast.pos, "the library has no uuid");
    library_.libid = ParseGuid(uuid->args.at(0).text, uuid->pos);
    if (const Attribute* v = ast.attrs.Find("version")) ParseVersion(v->args.at(0).text, v->pos, &library_.major, &library_.minor);
    // Library attributes are evaluated before any enumeration, so a named constant is still
    // unknown here; only literals and operators on them work.
    if (const Attribute* lcid = ast.attrs.Find("lcid")) library_.lcid = static_cast<LCID>(IntegerArg(*lcid, 0, 0xFFFFFFFF));
    library_.doc = StringAttr(ast.attrs, "helpstring");
    library_.helpFile = StringAttr(ast.attrs, "helpfile");
    if (const Attribute* hc = ast.attrs.Find("helpcontext")) library_.helpContext = static_cast<uint32_t>(IntegerArg(*hc, 0, 0xFFFFFFFF));
    if (ast.attrs.Has("restricted")) library_.flags |= LIBFLAG_FRESTRICTED;
    if (ast.attrs.Has("control")) library_.flags |= LIBFLAG_FCONTROL;
    if (ast.attrs.Has("hidden")) library_.flags |= LIBFLAG_FHIDDEN;
    library_.flags |= LIBFLAG_FHASDISKIMAGE;
    library_.syskind = SYS_WIN64;

    // First pass: load the imported libraries and declare local names. Nothing is resolved yet, so
    // an importlib may stand after declarations that use its types.
    for (const Item& item : ast.items) {
      if (const auto* imp = std::get_if<ImportLibAst>(&item)) {
        Library imported = loader_(imp->file, imp->pos);
        typelib::ImportedLibrary entry;
        entry.libid = imported.libid;
        entry.major = imported.major;
        entry.minor = imported.minor;
        entry.name = imported.name;
        // library_.imports and imports_ grow together, so one index serves both: the short entry
        // that goes into the output and the full library used for lookups while building.
        library_.imports.push_back(entry);
        imports_.push_back(std::move(imported));
        const Library& lib = imports_.back();
        for (size_t i = 0; i < lib.types.size(); ++i)
          importedNames_.emplace(lib.types[i].name, ImportedName{imports_.size() - 1, i});
      } else {
        Declare(item);
      }
    }
    // Checked only after the whole block has been declared, so the definition may come anywhere in
    // it or from an imported library.
    for (const std::string& name : forwards_)
      if (!types_.count(name) && !importedNames_.count(name))
        Fail(ast.pos, "interface '" + name + "' is declared but never defined");

    // Enumerations go first because ids, default values and other attributes evaluated in the next
    // loop may name their constants, wherever the enumeration stands. Among enumerations the order
    // still counts: a constant can use only those before it.
    for (const Item& item : ast.items) {
      if (const auto* en = std::get_if<EnumAst>(&item)) BuildEnum(*en);
    }
    // The order of the items does not matter to the type library here: LayoutOfLocal and
    // BuildInterface first complete whatever they need and return at once for a type already done.
    // A coclass needs only the names and kinds that the first pass recorded.
    for (const Item& item : ast.items) {
      if (const auto* st = std::get_if<StructAst>(&item)) LayoutOfLocal(symbols_.at(NameOf(*st)).type, st->pos);
      if (const auto* alias = std::get_if<AliasAst>(&item)) LayoutOfLocal(symbols_.at(alias->name).type, alias->pos);
      if (const auto* itf = std::get_if<InterfaceAst>(&item); itf && !itf->forward) BuildInterface(symbols_.at(itf->name).type);
      if (const auto* co = std::get_if<CoClassAst>(&item)) BuildCoClass(*co);
    }
    libAst_ = &ast;
  }

  static std::string NameOf(const StructAst& st) { return st.tag.empty() ? st.typedefName : st.tag; }
  static std::string NameOf(const EnumAst& en) { return en.tag.empty() ? en.typedefName : en.tag; }

  // An absent attribute gives an empty string; one that is present must hold exactly one string
  // literal.
  static std::string StringAttr(const AttributeList& attrs, const char* name) {
    const Attribute* a = attrs.Find(name);
    if (!a) return {};
    if (a->args.size() != 1 || a->args[0].kind != Expr::Kind::String) Fail(a->pos, std::string(name) + " takes a string");
    return a->args[0].text;
  }

  // Both bounds are inclusive, and the value is worked out in 64 bits, so a number just past a
  // 32-bit limit is caught here, not cut off.
  int64_t IntegerArg(const Attribute& a, int64_t low, int64_t high) {
    if (a.args.size() != 1) Fail(a.pos, a.name + " takes one value");
    int64_t v = Evaluate(a.args[0]);
    if (v < low || v > high) Fail(a.pos, a.name + " value out of range");
    return v;
  }

  // Member ids and enumeration constants are 32-bit; hexadecimal values
  // above 0x7FFFFFFF stand for the negative numbers with the same bits.
  int32_t Int32Arg(const Attribute& a) {
    // Takes the signed and the unsigned 32-bit range together: 0xFFFFFFFC arrives as 4294967292
    // and leaves as -4, the same id as a plain -4.
    int64_t v = IntegerArg(a, INT32_MIN, UINT32_MAX);
    return static_cast<int32_t>(static_cast<uint32_t>(v));
  }

  // Computes in 64 bits, operands first. A name must already be in constants_, so it has to belong
  // to an enumeration constant that was built earlier. String and real literals end in the default
  // case as errors, also when they are operands.
  int64_t Evaluate(const Expr& e) {
    switch (e.kind) {
      case Expr::Kind::Integer:
        return e.integer;
      case Expr::Kind::Name: {
        auto it = constants_.find(e.text);
        if (it == constants_.end()) Fail(e.pos, "unknown constant '" + e.text + "'");
        return it->second;
      }
      case Expr::Kind::Unary: {
        int64_t v = Evaluate(e.operands[0]);
        if (e.text == "-") return -v;
        if (e.text == "~") return ~v;
        // Any operator other than minus and tilde leaves the operand as it is, as a unary plus
        // does.
        return v;
      }
      case Expr::Kind::Binary: {
        int64_t a = Evaluate(e.operands[0]), b = Evaluate(e.operands[1]);
        if (e.text == "|") return a | b;
        if (e.text == "&") return a & b;
        if (e.text == "+") return a + b;
        if (e.text == "-") return a - b;
        if (e.text == "*") return a * b;
        if (e.text == "/") {
          // C++ leaves division by zero undefined, so it has to be stopped before the division.
          if (b == 0) Fail(e.pos, "division by zero");
          return a / b;
        }
        // What the tests above did not take is treated as a shift, to the left for "<<" and
        // otherwise to the right. The count is limited because C++ leaves shifts by a negative
        // count, or by 64 and more, undefined for a 64-bit value.
        if (b < 0 || b > 62) Fail(e.pos, "shift out of range");
        if (e.text == "<<") return a << b;
        return a >> b;
      }
      default:
        Fail(e.pos, "expected an integer");
    }
  }

  // Reads the attributes that the kinds of type have in common. A missing uuid is no error here;
  // callers that need one check for it themselves. Flags are added with |=, so flags set before
  // the call survive it.
  void CommonTypeAttributes(TypeInfoData& t, const AttributeList& attrs) {
    if (const Attribute* uuid = attrs.Find("uuid")) t.guid = ParseGuid(uuid->args.at(0).text, uuid->pos);
    if (const Attribute* v = attrs.Find("version")) ParseVersion(v->args.at(0).text, v->pos, &t.major, &t.minor);
    t.doc = StringAttr(attrs, "helpstring");
    if (const Attribute* hc = attrs.Find("helpcontext")) t.helpContext = static_cast<uint32_t>(IntegerArg(*hc, 0, 0xFFFFFFFF));
    if (attrs.Has("hidden")) t.flags |= TYPEFLAG_FHIDDEN;
    if (attrs.Has("restricted")) t.flags |= TYPEFLAG_FRESTRICTED;
  }

  // ----------------------------------------------------------------- enums
  void BuildEnum(const EnumAst& en) {
    // A constant without a value is the one before plus 1, starting from 0. For { A = 5, B, C =
    // 0xFFFFFFFF, D } this gives A 5, B 6, C -1 (the same 32 bits) and D 0.
    CheckAttributes(en.attrs, kTypeAttributes, "an enumeration");
    TypeInfoData& t = library_.types[static_cast<size_t>(symbols_.at(NameOf(en)).type)];
    CommonTypeAttributes(t, en.attrs);
    t.size = 4;
    t.alignment = 4;
    int64_t next = 0;
    for (size_t i = 0; i < en.constants.size(); ++i) {
      const EnumConstAst& c = en.constants[i];
      CheckAttributes(c.attrs, kFieldAttributes, "an enumeration constant");
      int64_t value = c.value ? Evaluate(*c.value) : next;
      if (value < INT32_MIN || value > UINT32_MAX) Fail(c.pos, "enumeration constant out of range");
      int32_t v32 = static_cast<int32_t>(static_cast<uint32_t>(value));
      // Constants of the whole library share one map, so two enumerations cannot both have a
      // constant of the same name; the unscoped C++ enumerators would clash as well.
      if (constants_.count(c.name)) Fail(c.pos, "constant '" + c.name + "' is declared twice");
      constants_[c.name] = v32;
      // Counts on from the 32-bit value, but in 64 bits: after 0x7FFFFFFF the next value is
      // 2147483648, which does not overflow here and is then stored as the negative number with
      // those bits.
      next = static_cast<int64_t>(v32) + 1;
      Variable var;
      var.memid = kFirstFieldMemberId + static_cast<MEMBERID>(i);
      var.varkind = VAR_CONST;
      var.type = TypeDesc::Base(VT_INT);  // enumeration constants are typed int, their values long
      var.value.vt = VT_I4;
      var.value.integer = v32;
      var.name = c.name;
      var.doc = StringAttr(c.attrs, "helpstring");
      if (c.attrs.Has("hidden")) var.flags |= VARFLAG_FHIDDEN;
      if (c.attrs.Has("restricted")) var.flags |= VARFLAG_FRESTRICTED;
      t.variables.push_back(std::move(var));
    }
  }

  // ----------------------------------------------------------------- types
  uint32_t RefToLocal(int type) {
    // A type gets one entry in library_.refs however often it is used. Adding an entry can move
    // the vector, so a TypeRef reference must not be used after a call that may resolve further
    // types; keep the index.
    auto it = localRefs_.find(type);
    if (it != localRefs_.end()) return it->second;
    TypeRef r;
    r.local = type;
    library_.refs.push_back(r);
    uint32_t index = static_cast<uint32_t>(library_.refs.size() - 1);
    localRefs_[type] = index;
    return index;
  }

  uint32_t RefToImported(const ImportedName& n) {
    // As for local types, one entry for each imported type, keyed by library and position. The
    // guid and name are copied into the entry so that the reference can be matched to its type in
    // the other library.
    auto key = std::make_pair(n.lib, n.type);
    auto it = importedRefs_.find(key);
    if (it != importedRefs_.end()) return it->second;
    const TypeInfoData& t = imports_[n.lib].types[n.type];
    TypeRef r;
    r.local = TypeRef::kImported;
    r.import = static_cast<uint32_t>(n.lib);
    r.guid = t.guid;
    r.name = t.name;
    r.importedIndex = static_cast<int32_t>(n.type);
    library_.refs.push_back(r);
    uint32_t index = static_cast<uint32_t>(library_.refs.size() - 1);
    importedRefs_[key] = index;
    return index;
  }

  // The reference for a name: a type of this library first, then one of the
  // imported libraries.
  std::optional<uint32_t> RefByName(const std::string& name) {
    if (auto it = types_.find(name); it != types_.end()) return RefToLocal(it->second);
    // Finds typedef names that are second to a tag, which are in symbols_ but not in types_.
    if (auto it = symbols_.find(name); it != symbols_.end()) return RefToLocal(it->second.type);
    if (auto it = importedNames_.find(name); it != importedNames_.end()) return RefToImported(it->second);
    return std::nullopt;
  }

  // An imported type is looked up by name in the copy held in imports_, the one the reference was
  // made from. The result stays valid for the rest of the build, because neither library_.types
  // nor imports_ grows once the first pass is over.
  const TypeInfoData& TypeOfRef(uint32_t ref) {
    const TypeRef& r = library_.refs[ref];
    if (r.IsLocal()) return library_.types[static_cast<size_t>(r.local)];
    const Library& lib = imports_[r.import];
    for (const TypeInfoData& t : lib.types)
      if (t.name == r.name) return t;
    Fail({}, "internal error: imported type '" + r.name + "' vanished");
  }

  // Builds the description from the inside out: the base type, then one VT_PTR for each star, then
  // the array around it all. "BSTR* names[4]" becomes an array of 4 pointers to BSTR.
  TypeDesc Resolve(const TypeSpec& spec, const std::vector<uint32_t>& dims = {}) {
    TypeDesc d;
    int pointers = spec.pointers;
    if (spec.safeArrayOf) {
      d.vt = VT_SAFEARRAY;
      d.inner.push_back(Resolve(*spec.safeArrayOf));
    } else if ((spec.name == "IDispatch" || spec.name == "IUnknown") && pointers > 0) {
      // VT_DISPATCH and VT_UNKNOWN mean the interface pointer itself, so they use up one star:
      // "IDispatch*" is plain VT_DISPATCH and "IDispatch**" is one VT_PTR to it. Other interfaces
      // keep their star, so "IFoo*" is a VT_PTR to a user type.
      d.vt = spec.name == "IDispatch" ? VT_DISPATCH : VT_UNKNOWN;
      --pointers;
    } else {
      bool found = false;
      for (const BaseType& b : kBaseTypes)
        if (spec.name == b.idl) {
          d.vt = b.vt;
          found = true;
          break;
        }
      if (!found) {
        std::optional<uint32_t> ref = RefByName(spec.name);
        if (!ref) Fail(spec.pos, "unknown type '" + spec.name + "'");
        d = TypeDesc::User(*ref);
      }
    }
    for (int i = 0; i < pointers; ++i) d = TypeDesc::PointerTo(std::move(d));
    if (!dims.empty()) {
      // The dimensions of a declarator share one VT_CARRAY with several bounds; arrays are not
      // nested in each other.
      TypeDesc array;
      array.vt = VT_CARRAY;
      for (uint32_t n : dims) array.bounds.push_back({n, 0});
      array.inner.push_back(std::move(d));
      d = std::move(array);
    }
    return d;
  }

  // Resolves aliases down to the type they stand for.
  const TypeDesc& Unalias(const TypeDesc& d) {
    // Stops at the first description that is not a local alias. The result can be d itself, which
    // CheckAutomationType tests by address. The limit of 64 steps ends the walk if the aliases
    // should ever lead in a circle.
    const TypeDesc* p = &d;
    for (int guard = 0; p->vt == VT_USERDEFINED && guard < 64; ++guard) {
      const TypeInfoData& t = TypeOfRef(p->ref);
      if (t.kind != TKIND_ALIAS) break;
      // An alias has no target until its layout has been worked out, and one declared further down
      // may not have been reached yet. That call can add to library_.refs, which is why the entry
      // is looked up again on the next line.
      if (library_.refs[p->ref].IsLocal()) LayoutOfLocal(library_.refs[p->ref].local, {});
      if (!library_.refs[p->ref].IsLocal()) break;  // an imported alias keeps its own references
      p = &t.alias;
    }
    return *p;
  }

  // Tells what a user type is once aliases are seen through. TKIND_ALIAS as the answer means that
  // no other kind was found: the alias stands for a base type, pointer or array, or leads
  // somewhere that cannot be followed from here. d must be VT_USERDEFINED, since its ref is used
  // at once.
  TYPEKIND KindOfUserType(const TypeDesc& d) {
    const TypeRef& r = library_.refs[d.ref];
    const TypeInfoData& t = TypeOfRef(d.ref);
    if (t.kind != TKIND_ALIAS) return t.kind;
    if (r.IsLocal()) {
      const TypeDesc& target = Unalias(d);
      if (target.vt != VT_USERDEFINED) return TKIND_ALIAS;
      return TypeOfRef(target.ref).kind;
    }
    // An imported alias: look through it inside its own library.
    const Library& lib = imports_[r.import];
    // Reference numbers inside an imported library count in that library's own refs, so they are
    // looked up in lib and must not be mixed with library_.refs.
    const TypeDesc* p = &t.alias;
    for (int guard = 0; p->vt == VT_USERDEFINED && guard < 64; ++guard) {
      const TypeRef& inner = lib.refs.at(p->ref);
      if (!inner.IsLocal()) return TKIND_ALIAS;
      const TypeInfoData& target = lib.types.at(static_cast<size_t>(inner.local));
      if (target.kind != TKIND_ALIAS) return target.kind;
      p = &target.alias;
    }
    return TKIND_ALIAS;
  }

  // Gives the size and alignment a value takes inside a structure. For a pointer the target is not
  // looked at, so a structure may hold a pointer to itself. Types that have no value form, such as
  // void, are errors at pos.
  Layout LayoutOf(const TypeDesc& d, const SourcePos& pos) {
    switch (d.vt) {
      case VT_I1: case VT_UI1: return {1, 1};
      case VT_I2: case VT_UI2: case VT_BOOL: return {2, 2};
      case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: case VT_HRESULT: return {4, 4};
      case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return {8, 8};
      case VT_PTR: case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: case VT_LPSTR: case VT_LPWSTR: case VT_SAFEARRAY:
        return {kPointerSize, kPointerSize};
      case VT_VARIANT: return {24, 8};
      case VT_DECIMAL: return {16, 8};
      case VT_CARRAY: {
        // An array is aligned like its element and is as large as the element times each bound:
        // long m[3][4] takes 4 * 3 * 4 = 48 bytes, aligned to 4.
        Layout element = LayoutOf(d.Target(), pos);
        uint64_t total = element.size;
        for (const typelib::ArrayBound& b : d.bounds) total *= b.count;
        if (total > 0x7FFFFFFF) Fail(pos, "array too large");
        return {static_cast<uint32_t>(total), element.alignment};
      }
      case VT_USERDEFINED: {
        const TypeRef& r = library_.refs[d.ref];
        const TypeInfoData& t = TypeOfRef(d.ref);
        if (t.kind == TKIND_INTERFACE || t.kind == TKIND_DISPATCH || t.kind == TKIND_COCLASS)
          Fail(pos, "'" + t.name + "' used by value; only pointers to interfaces are allowed");
        if (r.IsLocal()) return LayoutOfLocal(r.local, pos);
        // The size of an imported type is taken as its library states it. An alignment of 0 counts
        // as 1, because AlignUp divides by it.
        return {t.size, t.alignment ? t.alignment : 1u};
      }
      default:
        Fail(pos, "a type without a size here");
    }
  }

  // For structures and aliases this is also the step that fills in the type, so it runs once for
  // each and later calls only read the stored size. Meeting a type that is still in progress means
  // it contains itself by value, directly or through others, and so has no finite size.
  Layout LayoutOfLocal(int index, const SourcePos& pos) {
    auto state = layoutState_.find(index);
    if (state != layoutState_.end()) {
      if (state->second == kInProgress) Fail(pos, "'" + library_.types[static_cast<size_t>(index)].name + "' contains itself");
      const TypeInfoData& t = library_.types[static_cast<size_t>(index)];
      return {t.size, t.alignment};
    }
    // Has to be set before the fields or the target are resolved, since that is where a type that
    // contains itself comes back to this method.
    layoutState_[index] = kInProgress;
    TypeInfoData& self = library_.types[static_cast<size_t>(index)];
    const Symbol& sym = symbols_.at(self.name);
    Layout result;
    if (sym.en) {
      // An enumeration takes 4 bytes whatever its constants are, so it need not have been built
      // yet.
      result = {4, 4};
    } else if (sym.st) {
      result = BuildRecord(index, *sym.st);
    } else if (sym.alias) {
      CheckAttributes(sym.alias->attrs, kTypeAttributes, "a type definition");
      TypeDesc target = Resolve(sym.alias->type);
      // void has no layout, yet an alias of it is allowed for use behind a pointer; size 0 and
      // alignment 1 stand in.
      Layout l = (target.vt == VT_VOID) ? Layout{0, 1} : LayoutOf(target, sym.alias->pos);
      TypeInfoData& t = library_.types[static_cast<size_t>(index)];
      CommonTypeAttributes(t, sym.alias->attrs);
      t.alias = std::move(target);
      t.size = l.size;
      t.alignment = static_cast<uint16_t>(l.alignment);
      result = l;
    } else {
      result = {kPointerSize, kPointerSize};
    }
    layoutState_[index] = kDone;
    return result;
  }

  // Places the fields one after another, each at the next multiple of its alignment. For { char a;
  // long b; char c; } a is at 0, b moves from 1 to 4 and c is at 8; the end at 9 is rounded up to
  // the largest alignment, 4, so the size is 12.
  Layout BuildRecord(int index, const StructAst& st) {
    CheckAttributes(st.attrs, kTypeAttributes, "a structure");
    std::vector<Variable> fields;
    uint32_t offset = 0, alignment = 1;
    std::set<std::string> names;
    for (size_t i = 0; i < st.fields.size(); ++i) {
      const FieldAst& f = st.fields[i];
      CheckAttributes(f.attrs, kFieldAttributes, "a structure field");
      if (!names.insert(f.decl.name).second) Fail(f.decl.pos, "field '" + f.decl.name + "' is declared twice");
      TypeDesc type = Resolve(f.type, f.decl.dims);
      Layout l = LayoutOf(type, f.decl.pos);
      uint32_t align = std::min(l.alignment, kRecordPacking);
      offset = AlignUp(offset, align);
      alignment = std::max(alignment, align);
      Variable v;
      v.memid = kFirstFieldMemberId + static_cast<MEMBERID>(i);
      v.varkind = VAR_PERINSTANCE;
      v.type = std::move(type);
      v.offset = offset;
      v.name = f.decl.name;
      v.doc = StringAttr(f.attrs, "helpstring");
      fields.push_back(std::move(v));
      offset += l.size;
    }
    if (fields.empty()) Fail(st.pos, "a structure without fields");
    // Written only now, after the fields have been resolved: until then the type is marked as in
    // progress, and LayoutOfLocal refuses anyone who asks for its size.
    TypeInfoData& t = library_.types[static_cast<size_t>(index)];
    CommonTypeAttributes(t, st.attrs);
    t.variables = std::move(fields);
    // The padding at the end keeps the fields aligned in each element when the structure is used
    // in an array.
    t.size = AlignUp(offset, alignment);
    t.alignment = static_cast<uint16_t>(alignment);
    return {t.size, alignment};
  }

  // ------------------------------------------------------------ interfaces
  struct InterfaceFacts {
    // In bytes, inherited slots included, so it is also the offset of the first method that a
    // derived interface adds.
    uint16_t vtableSize = 0;
    int depth = 0;  // IUnknown 0, IDispatch 1, ...
    // True for IDispatch and for interfaces that derive from it; a dual interface must have it.
    bool dispatchable = false;
  };

  // The vtable size is stored with an imported type, but the depth is not, so it is counted by
  // walking up the first implemented type of each interface. An interface with no base has depth
  // 0, and a dispinterface is given depth 1, as BuildDispInterface does.
  InterfaceFacts FactsOfImported(const Library& lib, size_t type, int guard = 0) {
    const TypeInfoData& t = lib.types.at(type);
    InterfaceFacts f;
    f.vtableSize = t.vtableSize;
    f.dispatchable = (t.flags & TYPEFLAG_FDISPATCHABLE) != 0 || t.guid == IID_IDispatch;
    if (t.kind == TKIND_DISPATCH) {
      f.depth = 1;
      return f;
    }
    if (t.impls.empty() || guard > 64) return f;
    const TypeRef& base = lib.refs.at(t.impls[0].ref);
    // The libraries that an imported library itself imports are not followed, so the depth could
    // not be counted further and the ids derived from it would be wrong.
    if (!base.IsLocal()) Fail({}, "imported interface '" + t.name + "' derives from a type of a further library");
    f.depth = FactsOfImported(lib, static_cast<size_t>(base.local), guard + 1).depth + 1;
    return f;
  }

  // Prefers an interface of this library to an imported one of the same name, as RefByName does,
  // so that the facts and the reference describe the same base. A local base is built first if
  // need be, so the derived interface may come before it.
  InterfaceFacts FactsOfBase(const std::string& name, const SourcePos& pos) {
    if (auto it = types_.find(name); it != types_.end()) {
      const TypeInfoData& t = library_.types[static_cast<size_t>(it->second)];
      if (t.kind != TKIND_INTERFACE) Fail(pos, "'" + name + "' is not an interface");
      BuildInterface(it->second);
      return facts_.at(it->second);
    }
    if (auto it = importedNames_.find(name); it != importedNames_.end()) {
      const Library& lib = imports_[it->second.lib];
      if (lib.types[it->second.type].kind != TKIND_INTERFACE) Fail(pos, "'" + name + "' is not an interface");
      return FactsOfImported(lib, it->second.type);
    }
    Fail(pos, "unknown base interface '" + name + "'");
  }

  void BuildInterface(int index) {
    // An entry in facts_ means the interface is finished. One that is in building_ but not in
    // facts_ has been reached again through its own chain of bases, as with A deriving from B and
    // B from A.
    if (facts_.count(index)) return;
    if (building_.count(index)) Fail({}, "interface '" + library_.types[static_cast<size_t>(index)].name + "' derives from itself");
    building_.insert(index);
    const InterfaceAst& ast = *symbols_.at(library_.types[static_cast<size_t>(index)].name).itf;
    CheckAttributes(ast.attrs, kInterfaceAttributes, "an interface");
    if (ast.dispinterface)
      BuildDispInterface(index, ast);
    else
      BuildVtableInterface(index, ast);
    building_.erase(index);
  }

  void BuildVtableInterface(int index, const InterfaceAst& ast) {
    // The base supplies the size of the inherited vtable, the depth and whether the interface can
    // be dispatched; the methods are then laid out behind it. The results go into the type only at
    // the end, once the checks have passed.
    InterfaceFacts base;
    std::optional<uint32_t> baseRef;
    if (!ast.base.empty()) {
      base = FactsOfBase(ast.base, ast.pos);
      baseRef = RefByName(ast.base);
    } else if (ast.name != "IUnknown") {
      Fail(ast.pos, "interface '" + ast.name + "' has no base interface");
    } else {
      // Makes the depth of IUnknown come out as 0 after the 1 is added below; its vtable starts at
      // offset 0.
      base.depth = -1;
    }
    InterfaceFacts facts;
    facts.depth = base.depth + 1;
    facts.dispatchable = base.dispatchable || ast.name == "IDispatch";

    bool dual = ast.attrs.Has("dual");
    // dual implies the automation rules as well: HRESULT results and parameter types that pass
    // CheckAutomationType.
    bool automation = dual || ast.attrs.Has("oleautomation");
    if (dual && !facts.dispatchable) Fail(ast.pos, "dual interface '" + ast.name + "' does not derive from IDispatch");
    if (!ast.attrs.Has("uuid")) Fail(ast.pos, "interface '" + ast.name + "' has no uuid");

    std::vector<Function> functions;
    for (size_t i = 0; i < ast.methods.size(); ++i) {
      Function f = BuildFunction(ast.methods[i], automation);
      // The depth goes into the upper half, which keeps these ids apart from those of the base
      // interfaces. Directly below IDispatch the depth is 2, so the fourth method gets 0x60000000
      // + 0x20000 + 3 = 0x60020003.
      if (!ast.methods[i].attrs.Has("id"))
        f.memid = kFirstDefaultMemberId + (facts.depth << 16) + static_cast<MEMBERID>(i);
      f.funckind = FUNC_PUREVIRTUAL;
      // Offsets are in bytes from the start of the whole vtable. Behind the 7 slots of IDispatch
      // (56 bytes), the third new method is at 56 + 8 * 2 = 72.
      f.vtableOffset = static_cast<int16_t>(base.vtableSize + kPointerSize * i);
      if (automation && f.result.vt != VT_HRESULT)
        Fail(ast.methods[i].pos, "'" + f.name + "' of an automation interface must return HRESULT");
      functions.push_back(std::move(f));
    }
    CheckDistinctMembers(functions, ast);
    uint32_t vtable = base.vtableSize + kPointerSize * static_cast<uint32_t>(ast.methods.size());
    // 0x7FF8 is 4095 slots of 8 bytes, inherited ones included; beyond that an offset would not
    // fit the signed 16-bit vtableOffset.
    if (vtable > 0x7FF8) Fail(ast.pos, "too many methods");
    facts.vtableSize = static_cast<uint16_t>(vtable);

    TypeInfoData& t = library_.types[static_cast<size_t>(index)];
    CommonTypeAttributes(t, ast.attrs);
    t.kind = TKIND_INTERFACE;
    t.size = kPointerSize;
    t.alignment = kPointerSize;
    t.vtableSize = facts.vtableSize;
    if (dual) t.flags |= TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION;
    if (ast.attrs.Has("oleautomation")) t.flags |= TYPEFLAG_FOLEAUTOMATION;
    if (ast.attrs.Has("nonextensible")) t.flags |= TYPEFLAG_FNONEXTENSIBLE;
    if (facts.dispatchable) t.flags |= TYPEFLAG_FDISPATCHABLE;
    // The base is the first entry of impls; FactsOfImported relies on that when another library
    // imports this one. IUnknown has no entry.
    if (baseRef) t.impls.push_back({*baseRef, 0});
    t.functions = std::move(functions);
    facts_[index] = facts;
  }

  void BuildDispInterface(int index, const InterfaceAst& ast) {
    // The base is implied, not written in the IDL, but it still has to exist as a type, because
    // the dispinterface refers to it in its impls.
    std::optional<uint32_t> dispatch = RefByName("IDispatch");
    if (!dispatch) Fail(ast.pos, "a dispinterface needs IDispatch (importlib the standard OLE library)");
    if (!ast.attrs.Has("uuid")) Fail(ast.pos, "dispinterface '" + ast.name + "' has no uuid");
    std::vector<Function> functions;
    for (const MethodAst& m : ast.methods) {
      // Members here are reached by id through Invoke and have no vtable slot, so no id is made up
      // from a position.
      if (!m.attrs.Has("id")) Fail(m.pos, "a dispinterface method needs an id");
      Function f = BuildFunction(m, true);
      f.funckind = FUNC_DISPATCH;
      f.vtableOffset = 0;
      functions.push_back(std::move(f));
    }
    CheckDistinctMembers(functions, ast);
    std::vector<Variable> properties;
    for (const FieldAst& p : ast.properties) {
      CheckAttributes(p.attrs, {"id", "readonly", "helpstring", "helpcontext", "hidden", "restricted", "bindable",
                                "requestedit", "displaybind", "defaultbind", "nonbrowsable"},
                      "a dispinterface property");
      // A property becomes a variable with an id, not a pair of get and put functions; readonly is
      // kept as a flag on it.
      const Attribute* id = p.attrs.Find("id");
      if (!id) Fail(p.decl.pos, "a dispinterface property needs an id");
      Variable v;
      v.memid = Int32Arg(*id);
      v.varkind = VAR_DISPATCH;
      v.type = Resolve(p.type, p.decl.dims);
      v.name = p.decl.name;
      v.doc = StringAttr(p.attrs, "helpstring");
      if (p.attrs.Has("readonly")) v.flags |= VARFLAG_FREADONLY;
      if (p.attrs.Has("hidden")) v.flags |= VARFLAG_FHIDDEN;
      if (p.attrs.Has("restricted")) v.flags |= VARFLAG_FRESTRICTED;
      if (p.attrs.Has("bindable")) v.flags |= VARFLAG_FBINDABLE;
      if (p.attrs.Has("nonbrowsable")) v.flags |= VARFLAG_FNONBROWSABLE;
      properties.push_back(std::move(v));
    }
    TypeInfoData& t = library_.types[static_cast<size_t>(index)];
    CommonTypeAttributes(t, ast.attrs);
    t.kind = TKIND_DISPATCH;
    t.size = kPointerSize;
    t.alignment = kPointerSize;
    // The vtable is that of IDispatch alone, 7 slots or 56 bytes, however many members are
    // declared.
    t.vtableSize = 7 * kPointerSize;
    t.flags |= TYPEFLAG_FDISPATCHABLE;
    if (ast.attrs.Has("nonextensible")) t.flags |= TYPEFLAG_FNONEXTENSIBLE;
    t.impls.push_back({*dispatch, 0});
    t.functions = std::move(functions);
    t.variables = std::move(properties);
    facts_[index] = InterfaceFacts{t.vtableSize, 1, true};
  }

  // The accessors of one property share an id, so the key is the id together with the kind: a get
  // and a put with id 3 are fine, two gets with id 3 are not. functions[i] must come from
  // ast.methods[i], because the error takes its position from there. Members of base interfaces
  // are not compared.
  void CheckDistinctMembers(const std::vector<Function>& functions, const InterfaceAst& ast) {
    std::set<std::pair<MEMBERID, int>> seen;
    for (size_t i = 0; i < functions.size(); ++i) {
      const Function& f = functions[i];
      if (!seen.insert({f.memid, f.invkind}).second)
        Fail(ast.methods[i].pos, "'" + f.name + "' repeats the id and kind of an earlier member");
    }
  }

  // Makes the parts that vtable methods and dispinterface methods have in common. The caller sets
  // funckind and vtableOffset, and the memid too when the method has no [id]. With automation set,
  // each parameter type is also checked against the automation types.
  Function BuildFunction(const MethodAst& m, bool automation) {
    CheckAttributes(m.attrs, kMethodAttributes, "a method");
    Function f;
    f.name = m.name;
    f.doc = StringAttr(m.attrs, "helpstring");
    if (const Attribute* hc = m.attrs.Find("helpcontext")) f.helpContext = static_cast<uint32_t>(IntegerArg(*hc, 0, 0xFFFFFFFF));
    if (const Attribute* id = m.attrs.Find("id")) f.memid = Int32Arg(*id);
    int kinds = 0;
    if (m.attrs.Has("propget")) f.invkind = INVOKE_PROPERTYGET, ++kinds;
    if (m.attrs.Has("propput")) f.invkind = INVOKE_PROPERTYPUT, ++kinds;
    if (m.attrs.Has("propputref")) f.invkind = INVOKE_PROPERTYPUTREF, ++kinds;
    if (kinds > 1) Fail(m.pos, "a method can be only one kind of property accessor");
    static const std::pair<const char*, WORD> kFlags[] = {
        {"restricted", FUNCFLAG_FRESTRICTED},     {"source", FUNCFLAG_FSOURCE},
        {"bindable", FUNCFLAG_FBINDABLE},         {"requestedit", FUNCFLAG_FREQUESTEDIT},
        {"displaybind", FUNCFLAG_FDISPLAYBIND},   {"defaultbind", FUNCFLAG_FDEFAULTBIND},
        {"hidden", FUNCFLAG_FHIDDEN},             {"defaultcollelem", FUNCFLAG_FDEFAULTCOLLELEM},
        {"uidefault", FUNCFLAG_FUIDEFAULT},       {"nonbrowsable", FUNCFLAG_FNONBROWSABLE},
        {"immediatebind", FUNCFLAG_FIMMEDIATEBIND}};
    for (const auto& [name, flag] : kFlags)
      if (m.attrs.Has(name)) f.flags |= flag;
    f.result = Resolve(m.result);

    std::set<std::string> names;
    bool sawRetval = false;
    for (size_t i = 0; i < m.params.size(); ++i) {
      const ParamAst& p = m.params[i];
      CheckAttributes(p.attrs, kParamAttributes, "a parameter");
      if (!names.insert(p.decl.name).second) Fail(p.decl.pos, "parameter '" + p.decl.name + "' is declared twice");
      Param param;
      param.name = p.decl.name;
      param.type = Resolve(p.type, p.decl.dims);
      if (p.attrs.Has("in")) param.flags |= PARAMFLAG_FIN;
      if (p.attrs.Has("out")) param.flags |= PARAMFLAG_FOUT;
      if (p.attrs.Has("lcid")) param.flags |= PARAMFLAG_FLCID;
      if (p.attrs.Has("retval")) param.flags |= PARAMFLAG_FRETVAL;
      if (p.attrs.Has("optional")) param.flags |= PARAMFLAG_FOPT;
      if (const Attribute* dv = p.attrs.Find("defaultvalue")) {
        // A default value makes the parameter optional, whether or not [optional] is written as
        // well.
        param.flags |= PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;
        param.defaultValue = DefaultValue(*dv, param.type);
      }
      // Tested before the flag is set for this parameter, so the retval itself passes and whatever
      // follows it fails, a second retval included.
      if (sawRetval) Fail(p.decl.pos, "the [retval] parameter must be the last one");
      if (param.flags & PARAMFLAG_FRETVAL) {
        sawRetval = true;
        if (!(param.flags & PARAMFLAG_FOUT)) Fail(p.decl.pos, "a [retval] parameter must also be [out]");
      }
      if ((param.flags & PARAMFLAG_FOUT) && param.type.vt != VT_PTR && param.type.vt != VT_SAFEARRAY)
        Fail(p.decl.pos, "an [out] parameter must be a pointer");
      // Looks through aliases of this library, so a local typedef of long or unsigned long is
      // accepted; int is a different VARTYPE and is not.
      if ((param.flags & PARAMFLAG_FLCID) && Unalias(param.type).vt != VT_I4 && Unalias(param.type).vt != VT_UI4)
        Fail(p.decl.pos, "an [lcid] parameter must be a long");
      if (automation) CheckAutomationType(param.type, p.decl.pos);
      f.params.push_back(std::move(param));
    }
    if (m.attrs.Has("vararg")) {
      if (f.params.empty()) Fail(m.pos, "[vararg] needs a SAFEARRAY parameter");
      // -1 marks a method with a variable number of arguments. Otherwise the count covers optional
      // parameters without a default: [optional] VARIANT a and [defaultvalue(7)] long b together
      // give 1.
      f.optionalCount = -1;
    } else {
      int optional = 0;
      for (const Param& p : f.params)
        if ((p.flags & PARAMFLAG_FOPT) && !(p.flags & PARAMFLAG_FHASDEFAULT)) ++optional;
      f.optionalCount = static_cast<int16_t>(optional);
    }
    if ((f.invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF)) && f.params.empty())
      Fail(m.pos, "a property put needs the value as a parameter");
    return f;
  }

  // The declared type, with local aliases resolved, decides the VARTYPE of the constant, and the
  // value is converted to fit: 2 for a double is stored as 2.0. A value of the wrong kind, such as
  // a string for a long, is an error.
  Constant DefaultValue(const Attribute& a, const TypeDesc& type) {
    if (a.args.size() != 1) Fail(a.pos, "defaultvalue takes one value");
    const Expr& e = a.args[0];
    const TypeDesc& t = Unalias(type);
    Constant c;
    VARTYPE vt = t.vt;
    if (vt == VT_USERDEFINED) vt = VT_I4;  // enumerations
    if (vt == VT_VARIANT || vt == VT_PTR) {
      // A VARIANT default takes the type of the value written.
      if (e.kind == Expr::Kind::String) vt = VT_BSTR;
      else if (e.kind == Expr::Kind::Real) vt = VT_R8;
      else vt = VT_I4;
    }
    c.vt = vt;
    switch (vt) {
      case VT_BSTR:
        if (e.kind != Expr::Kind::String) Fail(a.pos, "defaultvalue of a string must be a string");
        c.text = e.text;
        break;
      case VT_R4:
      case VT_R8:
      case VT_DATE:
        c.real = e.kind == Expr::Kind::Real ? e.real : static_cast<double>(Evaluate(e));
        break;
      case VT_BOOL:
        // VARIANT_TRUE is -1, so a nonzero value such as 1 is not stored as it stands.
        c.integer = Evaluate(e) ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      default:
        if (e.kind == Expr::Kind::String || e.kind == Expr::Kind::Real) Fail(a.pos, "defaultvalue must be an integer here");
        c.integer = Evaluate(e);
        break;
    }
    return c;
  }

  // Strips the pointers, then judges what is left. A plain type may have one level, so "long*"
  // passes and "long**" does not. An interface needs at least one and may have two, as in "IFoo**"
  // for a returned object.
  void CheckAutomationType(const TypeDesc& type, const SourcePos& pos) {
    const TypeDesc* d = &type;
    int pointers = 0;
    while (d->vt == VT_PTR) {
      ++pointers;
      d = &d->Target();
    }
    if (pointers > 2) Fail(pos, "not an automation type: too many pointer levels");
    switch (d->vt) {
      case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8: case VT_UI8:
      case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR: case VT_BOOL:
      case VT_ERROR: case VT_VARIANT: case VT_DECIMAL:
        if (pointers > 1) Fail(pos, "not an automation type: pointer to a pointer");
        return;
      case VT_DISPATCH:
      case VT_UNKNOWN:
        // These are pointers already; Resolve took one star into the type, so pointers does not
        // count it.
        return;
      case VT_SAFEARRAY:
        // The element of a SAFEARRAY has to be an automation type on its own, with its pointer
        // levels counted afresh.
        CheckAutomationType(d->Target(), pos);
        return;
      case VT_USERDEFINED: {
        TYPEKIND kind = KindOfUserType(*d);
        bool object = kind == TKIND_INTERFACE || kind == TKIND_DISPATCH || kind == TKIND_COCLASS;
        if (object && pointers == 0) Fail(pos, "an interface passed by value");
        if (!object && pointers > 1) Fail(pos, "not an automation type: pointer to a pointer");
        if (kind == TKIND_ALIAS) {
          // An imported alias stays as it is: its own library was checked
          // when it was compiled.
          const TypeDesc& target = Unalias(*d);
          // Unalias returns its own argument when there is nothing more to resolve. Comparing the
          // addresses keeps an imported alias from sending this method into endless recursion.
          if (&target != d) CheckAutomationType(target, pos);
        }
        return;
      }
      default:
        Fail(pos, "not an automation type");
    }
  }

  // --------------------------------------------------------------- coclass
  void BuildCoClass(const CoClassAst& ast) {
    CheckAttributes(ast.attrs, kCoClassAttributes, "a coclass");
    TypeInfoData& t = library_.types[static_cast<size_t>(symbols_.at(ast.name).type)];
    CommonTypeAttributes(t, ast.attrs);
    if (!ast.attrs.Has("uuid")) Fail(ast.pos, "coclass '" + ast.name + "' has no uuid");
    // A coclass can be created unless it says otherwise, the reverse of the other flags here.
    if (!ast.attrs.Has("noncreatable")) t.flags |= TYPEFLAG_FCANCREATE;
    if (ast.attrs.Has("appobject")) t.flags |= TYPEFLAG_FAPPOBJECT;
    if (ast.attrs.Has("licensed")) t.flags |= TYPEFLAG_FLICENSED;
    if (ast.attrs.Has("control")) t.flags |= TYPEFLAG_FCONTROL;
    if (ast.attrs.Has("aggregatable")) t.flags |= TYPEFLAG_FAGGREGATABLE;
    t.size = kPointerSize;
    t.alignment = kPointerSize;
    bool sawDefault = false;
    for (const CoClassMemberAst& m : ast.members) {
      CheckAttributes(m.attrs, kCoClassMemberAttributes, "a coclass member");
      std::optional<uint32_t> ref = RefByName(m.name);
      if (!ref) Fail(m.pos, "unknown interface '" + m.name + "'");
      TYPEKIND kind = TypeOfRef(*ref).kind;
      if (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH) Fail(m.pos, "'" + m.name + "' is not an interface");
      typelib::ImplType impl;
      impl.ref = *ref;
      if (m.attrs.Has("default")) impl.flags |= IMPLTYPEFLAG_FDEFAULT;
      if (m.attrs.Has("source")) impl.flags |= IMPLTYPEFLAG_FSOURCE;
      if (m.attrs.Has("restricted")) impl.flags |= IMPLTYPEFLAG_FRESTRICTED;
      if (m.attrs.Has("defaultvtable")) impl.flags |= IMPLTYPEFLAG_FDEFAULTVTABLE;
      // Only interfaces the object implements are counted: a coclass may have one default of these
      // and, beside it, a default [source] interface for its events.
      if ((impl.flags & IMPLTYPEFLAG_FDEFAULT) && !(impl.flags & IMPLTYPEFLAG_FSOURCE)) {
        if (sawDefault) Fail(m.pos, "a coclass with two default interfaces");
        sawDefault = true;
      }
      t.impls.push_back(impl);
    }
    if (t.impls.empty()) Fail(ast.pos, "a coclass without interfaces");
  }

  // ---------------------------------------------------------------- header
  std::string RefName(uint32_t ref) {
    const TypeRef& r = library_.refs[ref];
    return r.IsLocal() ? library_.types[static_cast<size_t>(r.local)].name : r.name;
  }

  // Turns a type description back into C++: a pointer to a pointer to IFoo gives "IFoo**", and a
  // pointer to VT_DISPATCH gives "IDispatch**", one star coming from the base name. User types
  // appear under the name they are stored by, so the tag is used where there is one.
  std::string CppType(const TypeDesc& d) {
    switch (d.vt) {
      case VT_PTR: {
        // An interface pointer is spelled with its own star.
        return CppType(d.Target()) + "*";
      }
      case VT_CARRAY:
        // Only the element type, since C++ writes the bounds after the name; for structure fields
        // they are handed on separately as dims.
        return CppType(d.Target());
      case VT_USERDEFINED:
        return RefName(d.ref);
      default: {
        const char* name = CppBaseName(d.vt);
        if (!name) Fail({}, "internal error: no C++ spelling for a type");
        return name;
      }
    }
  }

  // Follows the order of the source, because C++ needs a type to be defined before it is used by
  // value. It runs after BuildLibrary and takes sizes, offsets, ids and constants from the
  // finished types, so header and type library agree.
  void AddLibraryToHeader(HeaderModel& header) {
    header.items.push_back(CppGuidConstant{"LIBID_" + library_.name, library_.libid});
    for (const Item& item : libAst_->items) {
      if (const auto* quote = std::get_if<CppQuoteAst>(&item)) {
        header.items.push_back(CppQuote{quote->text});
      } else if (const auto* itf = std::get_if<InterfaceAst>(&item)) {
        if (itf->forward) continue;
        const TypeInfoData& t = library_.types[static_cast<size_t>(types_.at(itf->name))];
        CppInterface c;
        c.name = itf->name;
        // A dispinterface turns into an interface that adds nothing to IDispatch; its members are
        // left out because they have no vtable slots.
        c.base = itf->dispinterface ? "IDispatch" : itf->base;
        c.iid = t.guid;
        c.declared = itf->attrs.Has("cpp_declared");
        if (!c.declared) {
          // The type library accepts a base that comes later, but a C++ class needs its base
          // complete, so the order is checked here. Interfaces marked cpp_declared skip this check
          // and get no forward declaration.
          if (!c.base.empty() && !IsDeclaredBefore(c.base, header))
            Fail(itf->pos, "base interface '" + c.base + "' must be defined before '" + c.name + "'");
          header.forwardInterfaces.push_back(c.name);
        }
        if (!itf->dispinterface) {
          for (const Function& f : t.functions) {
            CppMethod m;
            // The accessors of a property share one name in the type library and differ by
            // invkind; C++ needs separate names, so Name becomes get_Name, put_Name or
            // putref_Name.
            m.name = f.name;
            if (f.invkind == INVOKE_PROPERTYGET) m.name = "get_" + f.name;
            if (f.invkind == INVOKE_PROPERTYPUT) m.name = "put_" + f.name;
            if (f.invkind == INVOKE_PROPERTYPUTREF) m.name = "putref_" + f.name;
            m.result = CppType(f.result);
            for (const Param& p : f.params) m.params.push_back({CppType(p.type), p.name});
            c.methods.push_back(std::move(m));
          }
        }
        header.items.push_back(std::move(c));
        // Done for cpp_declared interfaces too, so that later ones can derive from them.
        definedInterfaces_.insert(itf->name);
      } else if (const auto* en = std::get_if<EnumAst>(&item)) {
        CppEnum c;
        c.name = NameOf(*en);
        // Without a tag the typedef name is already c.name, so typedefName is filled only when
        // there are two names.
        if (!en->tag.empty()) c.typedefName = en->typedefName;
        for (const EnumConstAst& k : en->constants) c.constants.emplace_back(k.name, constants_.at(k.name));
        header.items.push_back(std::move(c));
      } else if (const auto* st = std::get_if<StructAst>(&item)) {
        const TypeInfoData& t = library_.types[static_cast<size_t>(types_.at(NameOf(*st)))];
        CppRecord c;
        c.name = t.name;
        if (!st->tag.empty()) c.typedefName = st->typedefName;
        c.declared = st->attrs.Has("cpp_declared");
        c.size = t.size;
        c.alignment = t.alignment;
        // BuildRecord made one variable for each field in the same order, so i fits both lists.
        // The variable has the resolved type and offset, the parse tree the bounds.
        for (size_t i = 0; i < t.variables.size(); ++i)
          c.fields.push_back({CppType(t.variables[i].type), t.variables[i].name, st->fields[i].decl.dims, t.variables[i].offset});
        header.items.push_back(std::move(c));
      } else if (const auto* alias = std::get_if<AliasAst>(&item)) {
        const TypeInfoData& t = library_.types[static_cast<size_t>(types_.at(alias->name))];
        CppAlias c;
        c.name = alias->name;
        c.type = CppType(t.alias);
        c.declared = alias->attrs.Has("cpp_declared");
        c.size = t.size;
        header.items.push_back(std::move(c));
      } else if (const auto* co = std::get_if<CoClassAst>(&item)) {
        const TypeInfoData& t = library_.types[static_cast<size_t>(types_.at(co->name))];
        header.items.push_back(CppGuidConstant{"CLSID_" + co->name, t.guid});
      }
    }
  }

  bool IsDeclaredBefore(const std::string& name, const HeaderModel&) {
    // Imported interfaces, IUnknown and IDispatch count as declared from the start; only
    // interfaces of this library depend on the order.
    return definedInterfaces_.count(name) || importedNames_.count(name) || name == "IUnknown" || name == "IDispatch";
  }

  const FileAst& file_;
  const ImportLoader& loader_;
  // Set at the end of BuildLibrary and read by AddLibraryToHeader, which must therefore run after
  // it.
  const LibraryAst* libAst_ = nullptr;
  Library library_;
  // Grows only in the first pass of BuildLibrary; later code keeps references into it.
  std::vector<Library> imports_;
  // Holds both names of a type with a tag and a typedef name, while types_ has only the one it is
  // stored under.
  std::map<std::string, Symbol> symbols_;
  std::map<std::string, int> types_;
  // A multimap, because several imported libraries may define types of the same name.
  std::multimap<std::string, ImportedName> importedNames_;
  std::set<std::string> forwards_;
  std::map<std::string, int64_t> constants_;
  std::map<int, uint32_t> localRefs_;
  std::map<std::pair<size_t, size_t>, uint32_t> importedRefs_;
  enum LayoutState { kInProgress, kDone };
  std::map<int, LayoutState> layoutState_;
  // Filled when an interface is complete, with the interface's index in library_.types as key; its
  // presence is what stops BuildInterface from building twice.
  std::map<int, InterfaceFacts> facts_;
  std::set<int> building_;
  std::set<std::string> definedInterfaces_;
};

}  // namespace

// A new Builder for each call, so nothing carries over between files, and the references it keeps
// last just as long as the arguments.
CompiledIdl BuildIdl(const FileAst& file, const ImportLoader& loadImport) { return Builder(file, loadImport).Build(); }

}  // namespace vantrel::idlc
