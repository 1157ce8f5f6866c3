// The parse tree of an IDL file, before names are resolved.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/typelib/idlc/diagnostics.h"

namespace vantrel::idlc {

// A constant expression: numbers, strings, enumeration constants and the
// usual integer operators.
struct Expr {
  enum class Kind { Integer, Real, String, Name, Unary, Binary };
  Kind kind = Kind::Integer;
  int64_t integer = 0;
  double real = 0;
  std::string text;  // String contents, Name, or the operator
  std::vector<Expr> operands;
  SourcePos pos;
};

struct Attribute {
  std::string name;
  std::vector<Expr> args;  // uuid and version: one String holding the raw text
  SourcePos pos;
};

struct AttributeList {
  std::vector<Attribute> items;

  const Attribute* Find(const std::string& name) const {
    for (const Attribute& a : items)
      if (a.name == name) return &a;
    return nullptr;
  }
  bool Has(const std::string& name) const { return Find(name) != nullptr; }
};

// A type as written: a base name ("unsigned long", "BSTR", "IFoo",
// "tagX"), SAFEARRAY(element), and pointer levels.
struct TypeSpec {
  std::string name;
  std::shared_ptr<TypeSpec> safeArrayOf;  // SAFEARRAY(T)
  int pointers = 0;
  SourcePos pos;
};

struct Declarator {
  std::string name;
  std::vector<uint32_t> dims;  // name[81]
  SourcePos pos;
};

struct ParamAst {
  AttributeList attrs;
  TypeSpec type;
  Declarator decl;
};

struct MethodAst {
  AttributeList attrs;
  TypeSpec result;
  std::string name;
  std::vector<ParamAst> params;
  SourcePos pos;
};

struct FieldAst {
  AttributeList attrs;
  TypeSpec type;
  Declarator decl;
};

struct InterfaceAst {
  AttributeList attrs;
  std::string name;
  std::string base;     // empty: no base (IUnknown itself)
  bool dispinterface = false;
  bool forward = false;  // "interface IFoo;"
  std::vector<MethodAst> methods;
  std::vector<FieldAst> properties;  // dispinterface properties
  SourcePos pos;
};

struct EnumConstAst {
  std::string name;
  std::optional<Expr> value;
  AttributeList attrs;
  SourcePos pos;
};

struct EnumAst {
  AttributeList attrs;
  std::string tag;
  std::string typedefName;
  std::vector<EnumConstAst> constants;
  SourcePos pos;
};

struct StructAst {
  AttributeList attrs;
  std::string tag;
  std::string typedefName;
  std::vector<FieldAst> fields;
  SourcePos pos;
};

struct AliasAst {
  AttributeList attrs;
  TypeSpec type;
  std::string name;
  SourcePos pos;
};

struct CoClassMemberAst {
  AttributeList attrs;
  std::string name;
  bool dispinterface = false;
  SourcePos pos;
};

struct CoClassAst {
  AttributeList attrs;
  std::string name;
  std::vector<CoClassMemberAst> members;
  SourcePos pos;
};

struct CppQuoteAst {
  std::string text;
};

struct ImportLibAst {
  std::string file;
  SourcePos pos;
};

struct LibraryAst;

using Item = std::variant<CppQuoteAst, InterfaceAst, EnumAst, StructAst, AliasAst, CoClassAst, ImportLibAst,
                          std::shared_ptr<LibraryAst>>;

struct LibraryAst {
  AttributeList attrs;
  std::string name;
  std::vector<Item> items;
  SourcePos pos;
};

struct FileAst {
  std::string path;
  std::vector<std::string> imports;  // import "x.idl";
  std::vector<Item> items;
};

}  // namespace vantrel::idlc
