/*
 * Turns IDL source text into a FileAst by recursive descent with one token of look-ahead. ParseIdl
 * builds a short-lived Parser whose ParseFile loops over the top-level items; ParseItem picks a
 * branch by keyword and calls the method for that construct, which in turn relies on
 * ParseAttributes, ParseType, ParseDeclarator and ParseExpr. They share one lexer, so a method has
 * to start on the first token of its construct and leave the token after it unread for its caller.
 * Names and constant expressions are stored unresolved, and the first syntax error ends the parse
 * through Fail.
 */
#include "platform/typelib/idlc/parser.h"

#include "platform/typelib/idlc/lexer.h"

namespace vantrel::idlc {

namespace {

class Parser {
 public:
  Parser(const std::string& path, std::string_view source) : lex_(path, source) { file_.path = path; }

  // Call this once per Parser: the return statement moves file_ out, and the lexer is then at the
  // end of its input.
  FileAst ParseFile() {
    while (lex_.Peek().kind != TokenKind::End) {
      if (lex_.Peek().IsWord("import")) {
        lex_.Next();
        do {
          // An import is only recorded by its name here; the imported file is not opened.
          file_.imports.push_back(ExpectString());
        } while (Accept(","));
        Expect(";");
        continue;
      }
      ParseItem(file_.items, /*inLibrary=*/false);
    }
    return std::move(file_);
  }

 private:
  // ---- token helpers ----
  bool Accept(std::string_view punct) {
    if (lex_.Peek().Is(punct)) {
      lex_.Next();
      return true;
    }
    return false;
  }
  bool AcceptWord(std::string_view word) {
    if (lex_.Peek().IsWord(word)) {
      lex_.Next();
      return true;
    }
    return false;
  }
  // Unlike Accept, a mismatch is an error, reported at the unread token. The matched token is
  // returned for callers that want it.
  Token Expect(std::string_view punct) {
    if (!lex_.Peek().Is(punct)) Fail(lex_.Peek().pos, "expected '" + std::string(punct) + "'" + Found());
    return lex_.Next();
  }
  void ExpectWord(std::string_view word) {
    if (!lex_.Peek().IsWord(word)) Fail(lex_.Peek().pos, "expected '" + std::string(word) + "'" + Found());
    lex_.Next();
  }
  std::string ExpectIdentifier(const char* what) {
    if (lex_.Peek().kind != TokenKind::Identifier) Fail(lex_.Peek().pos, std::string("expected ") + what + Found());
    return lex_.Next().text;
  }
  std::string ExpectString() {
    if (lex_.Peek().kind != TokenKind::String) Fail(lex_.Peek().pos, "expected a string" + Found());
    return lex_.Next().text;
  }
  // Builds the tail of an error message. The end of the file gets its own wording because there is
  // no token text worth quoting.
  std::string Found() {
    const Token& t = lex_.Peek();
    if (t.kind == TokenKind::End) return ", found the end of the file";
    return ", found '" + t.text + "'";
  }

  // ---- attributes ----
  AttributeList ParseAttributes() {
    AttributeList list;
    // A missing list and an empty "[]" both give an empty AttributeList, so callers can call this
    // wherever attributes are optional.
    if (!Accept("[")) return list;
    if (Accept("]")) return list;
    do {
      Attribute a;
      a.pos = lex_.Peek().pos;
      a.name = ExpectIdentifier("an attribute");
      if (lex_.Peek().Is("(")) {
        // These two arguments are taken as raw text because tokens would lose their form: a GUID
        // mixes digits, letters and dashes, and version(1.10) read as a real number would equal
        // 1.1.
        if (a.name == "uuid" || a.name == "version") {
          // The look-ahead holds '(' itself; the raw text starts after it.
          lex_.Next();
          Expr raw;
          raw.kind = Expr::Kind::String;
          raw.pos = a.pos;
          raw.text = lex_.RawUntilCloseParen();
          a.args.push_back(std::move(raw));
          Expect(")");
        } else {
          lex_.Next();
          // Lets an attribute have empty parentheses; it then ends up with no arguments, as if
          // they had been left out.
          if (!lex_.Peek().Is(")")) {
            do {
              a.args.push_back(ParseExpr());
            } while (Accept(","));
          }
          Expect(")");
        }
      }
      list.items.push_back(std::move(a));
    } while (Accept(","));
    Expect("]");
    return list;
  }

  // ---- expressions ----
  Expr ParseExpr() { return ParseBinary(0); }

  // A higher number binds tighter. -1 marks a token that is no binary operator, such as "," or
  // ")", and that is what ends an expression.
  static int Precedence(const Token& t) {
    if (t.kind != TokenKind::Punct) return -1;
    if (t.text == "|") return 1;
    if (t.text == "&") return 2;
    if (t.text == "<<" || t.text == ">>") return 3;
    if (t.text == "+" || t.text == "-") return 4;
    if (t.text == "*" || t.text == "/") return 5;
    return -1;
  }

  // Precedence climbing: reads operators that bind at least as tightly as minPrecedence and leaves
  // looser ones to the caller. In 1 | 2 + 3 the "|" (1) asks for a right side of at least 2, so
  // "+" (4) is taken inside it, giving 1 | (2 + 3).
  Expr ParseBinary(int minPrecedence) {
    Expr left = ParseUnary();
    for (;;) {
      int p = Precedence(lex_.Peek());
      if (p < 0 || p < minPrecedence) return left;
      Token op = lex_.Next();
      // p + 1 makes operators of equal precedence group to the left. In 8 - 2 - 1 the first right
      // side needs at least 5 and stops at the second "-", so the loop builds (8 - 2) - 1.
      Expr right = ParseBinary(p + 1);
      Expr e;
      e.kind = Expr::Kind::Binary;
      e.text = op.text;
      e.pos = op.pos;
      e.operands.push_back(std::move(left));
      e.operands.push_back(std::move(right));
      left = std::move(e);
    }
  }

  Expr ParseUnary() {
    const Token& t = lex_.Peek();
    Expr e;
    // The position is copied before any Next() call, which moves the look-ahead that t was taken
    // from.
    e.pos = t.pos;
    if (t.Is("-") || t.Is("~") || t.Is("+")) {
      e.kind = Expr::Kind::Unary;
      e.text = lex_.Next().text;
      // The operand is another unary expression, not a binary one, so -1 + 2 becomes (-1) + 2, and
      // chains such as -~1 nest.
      e.operands.push_back(ParseUnary());
      return e;
    }
    if (t.Is("(")) {
      lex_.Next();
      Expr inner = ParseExpr();
      Expect(")");
      // Parentheses leave no node of their own; the shape of the tree already holds the grouping.
      return inner;
    }
    Token tok = lex_.Next();
    switch (tok.kind) {
      case TokenKind::Integer:
        e.kind = Expr::Kind::Integer;
        e.integer = tok.integer;
        return e;
      case TokenKind::Real:
        e.kind = Expr::Kind::Real;
        e.real = tok.real;
        return e;
      case TokenKind::String:
        e.kind = Expr::Kind::String;
        e.text = tok.text;
        return e;
      case TokenKind::Identifier:
        e.kind = Expr::Kind::Name;
        e.text = tok.text;
        return e;
      default:
        // Fail has to leave by throwing, since no value is returned after it.
        Fail(tok.pos, "expected a value" + std::string(tok.kind == TokenKind::End ? "" : ", found '" + tok.text + "'"));
    }
  }

  // ---- types ----
  TypeSpec ParseType() {
    TypeSpec t;
    t.pos = lex_.Peek().pos;
    AcceptWord("const");
    if (AcceptWord("SAFEARRAY")) {
      Expect("(");
      t.name = "SAFEARRAY";
      // The element type is parsed recursively, so it may have pointers or be a SAFEARRAY itself.
      // Stars after the closing parenthesis belong to the outer type.
      t.safeArrayOf = std::make_shared<TypeSpec>(ParseType());
      Expect(")");
    } else if (lex_.Peek().IsWord("unsigned") || lex_.Peek().IsWord("signed")) {
      bool isUnsigned = lex_.Next().text == "unsigned";
      // "unsigned" or "signed" alone means int. "signed" is dropped from the name: "signed long"
      // becomes "long", while "unsigned long int" becomes "unsigned long".
      std::string base = "int";
      static const char* const kSized[] = {"char", "short", "int", "long", "hyper", "__int64", "small"};
      for (const char* word : kSized)
        if (AcceptWord(word)) {
          base = word;
          break;
        }
      // The optional "int" must be consumed here, or it would be taken for the name of the
      // parameter or field that follows.
      if (base == "short" || base == "long") AcceptWord("int");
      t.name = (isUnsigned ? "unsigned " : "") + base;
    } else if (AcceptWord("enum")) {
      t.name = ExpectIdentifier("an enumeration tag");
    } else if (AcceptWord("struct")) {
      t.name = ExpectIdentifier("a structure tag");
    } else {
      t.name = ExpectIdentifier("a type");
      if ((t.name == "short" || t.name == "long")) AcceptWord("int");
    }
    while (Accept("*")) ++t.pointers;
    // Covers a "const" on either side of the stars; the second loop goes on counting, so "long*
    // const*" has two pointers.
    AcceptWord("const");
    while (Accept("*")) ++t.pointers;
    return t;
  }

  Declarator ParseDeclarator(bool nameOptional = false) {
    Declarator d;
    d.pos = lex_.Peek().pos;
    if (nameOptional && lex_.Peek().kind != TokenKind::Identifier) return d;
    d.name = ExpectIdentifier("a name");
    while (Accept("[")) {
      Token n = lex_.Next();
      // A bound must be an integer literal from 1 to 0xFFFFFFFF, which makes the cast to uint32_t
      // below lossless. Names and expressions are refused; a[2][3] gives dims {2, 3}.
      if (n.kind != TokenKind::Integer || n.integer <= 0 || n.integer > 0xFFFFFFFF)
        Fail(n.pos, "expected an array size");
      d.dims.push_back(static_cast<uint32_t>(n.integer));
      Expect("]");
    }
    return d;
  }

  // ---- declarations ----
  void ParseItem(std::vector<Item>& items, bool inLibrary) {
    if (AcceptWord("cpp_quote")) {
      Expect("(");
      CppQuoteAst q{ExpectString()};
      Expect(")");
      // The semicolon after cpp_quote is optional, whereas importlib requires one.
      Accept(";");
      items.push_back(std::move(q));
      return;
    }
    if (lex_.Peek().IsWord("importlib")) {
      SourcePos pos = lex_.Next().pos;
      if (!inLibrary) Fail(pos, "importlib outside a library block");
      Expect("(");
      ImportLibAst imp{ExpectString(), pos};
      Expect(")");
      Expect(";");
      items.push_back(std::move(imp));
      return;
    }
    if (Accept(";")) return;

    AttributeList attrs = ParseAttributes();
    const Token& t = lex_.Peek();
    // Kept as a copy because the branches below advance the lexer before they use the position.
    SourcePos pos = t.pos;
    if (t.IsWord("library")) {
      lex_.Next();
      if (inLibrary) Fail(pos, "a library block inside a library block");
      auto lib = std::make_shared<LibraryAst>();
      lib->attrs = std::move(attrs);
      lib->pos = pos;
      lib->name = ExpectIdentifier("the library name");
      Expect("{");
      while (!Accept("}")) {
        // Checked before the recursive call so that the error points at the "library" keyword and
        // not at the end of the file.
        if (lex_.Peek().kind == TokenKind::End) Fail(pos, "library block not closed");
        ParseItem(lib->items, true);
      }
      Accept(";");
      items.push_back(std::move(lib));
    } else if (t.IsWord("interface") || t.IsWord("dispinterface")) {
      items.push_back(ParseInterface(std::move(attrs)));
    } else if (t.IsWord("coclass")) {
      items.push_back(ParseCoClass(std::move(attrs)));
    } else if (t.IsWord("typedef")) {
      lex_.Next();
      AttributeList typedefAttrs = ParseAttributes();
      // Attributes may stand before or after "typedef"; both lists are merged, those in front
      // first.
      for (Attribute& a : typedefAttrs.items) attrs.items.push_back(std::move(a));
      ParseTypedef(std::move(attrs), pos, items);
    } else if (t.IsWord("enum") && !attrs.items.empty()) {
      Fail(pos, "attributes of an enumeration belong after 'typedef'");
    } else if (t.IsWord("enum")) {
      lex_.Next();
      EnumAst e = ParseEnumBody(std::move(attrs), pos);
      Expect(";");
      items.push_back(std::move(e));
    } else if (t.IsWord("struct")) {
      lex_.Next();
      StructAst s = ParseStructBody(std::move(attrs), pos);
      Expect(";");
      items.push_back(std::move(s));
    } else {
      Fail(pos, "expected a declaration" + Found());
    }
  }

  InterfaceAst ParseInterface(AttributeList attrs) {
    InterfaceAst itf;
    itf.attrs = std::move(attrs);
    itf.pos = lex_.Peek().pos;
    itf.dispinterface = lex_.Next().text == "dispinterface";
    itf.name = ExpectIdentifier("the interface name");
    // "interface X;" only announces a name: forward is set and there is no base or body.
    if (Accept(";")) {
      itf.forward = true;
      return itf;
    }
    // Only a plain interface can name a base. For a dispinterface a ":" here fails at the
    // Expect("{") below.
    if (!itf.dispinterface && Accept(":")) itf.base = ExpectIdentifier("the base interface");
    Expect("{");
    if (itf.dispinterface) {
      // A dispinterface needs both section labels, "properties:" and then "methods:", even if a
      // section is empty.
      ExpectWord("properties");
      Expect(":");
      // No test for the end of the file is needed here: ParseType fails on that token.
      while (!lex_.Peek().IsWord("methods")) {
        FieldAst f;
        f.attrs = ParseAttributes();
        f.type = ParseType();
        f.decl = ParseDeclarator();
        Expect(";");
        itf.properties.push_back(std::move(f));
      }
      ExpectWord("methods");
      Expect(":");
    }
    while (!Accept("}")) {
      if (lex_.Peek().kind == TokenKind::End) Fail(itf.pos, "interface body not closed");
      itf.methods.push_back(ParseMethod());
    }
    Accept(";");
    return itf;
  }

  MethodAst ParseMethod() {
    MethodAst m;
    m.attrs = ParseAttributes();
    m.pos = lex_.Peek().pos;
    m.result = ParseType();
    m.name = ExpectIdentifier("the method name");
    Expect("(");
    if (lex_.Peek().IsWord("void")) {
      // "(void)" is an empty list; "void* p" is a parameter.
      Token voidToken = lex_.Next();
      if (!lex_.Peek().Is(")")) Fail(voidToken.pos, "a parameter of type void");
    }
    // An empty list needs this test, because the loop insists on at least one parameter.
    if (!lex_.Peek().Is(")")) {
      do {
        ParamAst p;
        p.attrs = ParseAttributes();
        p.type = ParseType();
        p.decl = ParseDeclarator();
        m.params.push_back(std::move(p));
      } while (Accept(","));
    }
    Expect(")");
    Expect(";");
    return m;
  }

  CoClassAst ParseCoClass(AttributeList attrs) {
    CoClassAst c;
    c.attrs = std::move(attrs);
    c.pos = lex_.Next().pos;
    c.name = ExpectIdentifier("the coclass name");
    Expect("{");
    while (!Accept("}")) {
      CoClassMemberAst m;
      m.attrs = ParseAttributes();
      m.pos = lex_.Peek().pos;
      // Every member must start with "interface" or "dispinterface"; at the end of the file
      // ExpectWord fails, which also stops the loop.
      if (AcceptWord("dispinterface"))
        m.dispinterface = true;
      else
        ExpectWord("interface");
      m.name = ExpectIdentifier("an interface name");
      Expect(";");
      c.members.push_back(std::move(m));
    }
    Accept(";");
    return c;
  }

  // Expects "enum" to be consumed already and leaves what follows "}" to the caller: a ";" for a
  // plain enum, the type name for a typedef.
  EnumAst ParseEnumBody(AttributeList attrs, SourcePos pos) {
    EnumAst e;
    e.attrs = std::move(attrs);
    e.pos = pos;
    if (lex_.Peek().kind == TokenKind::Identifier) e.tag = lex_.Next().text;
    Expect("{");
    while (!Accept("}")) {
      EnumConstAst c;
      c.attrs = ParseAttributes();
      c.pos = lex_.Peek().pos;
      c.name = ExpectIdentifier("an enumeration constant");
      // Without "=" the value is left unset; no number is assigned at this stage.
      if (Accept("=")) c.value = ParseExpr();
      e.constants.push_back(std::move(c));
      // After a comma the loop tests for "}" again, so {A, B,} is accepted. Without a comma the
      // list must close here.
      if (!Accept(",")) {
        Expect("}");
        break;
      }
    }
    return e;
  }

  // Has the same contract as ParseEnumBody: "struct" is already consumed, the tag is optional, and
  // the caller reads what follows "}". Each field declares exactly one name.
  StructAst ParseStructBody(AttributeList attrs, SourcePos pos) {
    StructAst s;
    s.attrs = std::move(attrs);
    s.pos = pos;
    if (lex_.Peek().kind == TokenKind::Identifier) s.tag = lex_.Next().text;
    Expect("{");
    while (!Accept("}")) {
      FieldAst f;
      f.attrs = ParseAttributes();
      f.type = ParseType();
      f.decl = ParseDeclarator();
      Expect(";");
      s.fields.push_back(std::move(f));
    }
    return s;
  }

  // Expects "typedef" and its attributes to be consumed. After "enum" or "struct" a body in braces
  // is required; any other type becomes an alias with a single name and no array bounds.
  void ParseTypedef(AttributeList attrs, SourcePos pos, std::vector<Item>& items) {
    if (AcceptWord("enum")) {
      EnumAst e = ParseEnumBody(std::move(attrs), pos);
      e.typedefName = ExpectIdentifier("the type name");
      Expect(";");
      items.push_back(std::move(e));
    } else if (AcceptWord("struct")) {
      StructAst s = ParseStructBody(std::move(attrs), pos);
      s.typedefName = ExpectIdentifier("the type name");
      Expect(";");
      items.push_back(std::move(s));
    } else {
      AliasAst a;
      a.attrs = std::move(attrs);
      a.pos = pos;
      a.type = ParseType();
      a.name = ExpectIdentifier("the type name");
      Expect(";");
      items.push_back(std::move(a));
    }
  }

  Lexer lex_;
  FileAst file_;
};

}  // namespace

FileAst ParseIdl(const std::string& path, std::string_view source) { return Parser(path, source).ParseFile(); }

}  // namespace vantrel::idlc
