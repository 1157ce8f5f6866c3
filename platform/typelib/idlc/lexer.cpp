/*
 * Turns IDL source text into tokens on demand, with one token of look-ahead. Peek scans a token
 * and holds it; Next hands over the held one or scans afresh. Scan skips blanks and comments, then
 * picks the token kind from the first character. The position moves only through Advance, which
 * keeps line and column in step for error reports. The source is held as a view, so the text must
 * outlive the lexer.
 */
#include "platform/typelib/idlc/lexer.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace vantrel::idlc {

namespace {
// The cast is needed because the <cctype> functions are undefined for negative values, which a
// plain char above 0x7F can have.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
}  // namespace

Lexer::Lexer(std::string file, std::string_view source) : file_(std::move(file)), source_(source) {}

void Lexer::Advance(size_t n) {
  for (size_t i = 0; i < n && pos_ < source_.size(); ++i) {
    if (source_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++pos_;
  }
}

void Lexer::SkipSpaceAndComments() {
  for (;;) {
    char c = At();
    if (c == '\0') return;
    if (std::isspace(static_cast<unsigned char>(c))) {
      Advance();
    } else if (c == '/' && At(1) == '/') {
      while (At() != '\0' && At() != '\n') Advance();
    } else if (c == '/' && At(1) == '*') {
      // Kept so that an unclosed comment is reported where it opens, not at the end of the file.
      SourcePos start = Here();
      Advance(2);
      while (!(At() == '*' && At(1) == '/')) {
        if (At() == '\0') Fail(start, "comment not closed");
        Advance();
      }
      Advance(2);
    } else if (c == '#' && (column_ == 1 || pos_ == 0 || source_[pos_ - 1] == '\n')) {
      // Preprocessor lines (include guards and the like) carry no meaning here.
      while (At() != '\0' && At() != '\n') Advance();
    } else {
      return;
    }
  }
}

const Token& Lexer::Peek() {
  if (!peeked_) {
    lookahead_ = Scan();
    peeked_ = true;
  }
  return lookahead_;
}

Token Lexer::Next() {
  if (peeked_) {
    peeked_ = false;
    return std::move(lookahead_);
  }
  return Scan();
}

std::string Lexer::RawUntilCloseParen() {
  // A held token has already moved the position past part of the raw text, so the caller must take
  // the '(' with Next and not Peek beyond it.
  if (peeked_) Fail(lookahead_.pos, "internal error: raw text read after a look-ahead");
  SourcePos start = Here();
  std::string text;
  while (At() != ')') {
    if (At() == '\0' || At() == '\n') Fail(start, "expected ')'");
    text += At();
    Advance();
  }
  size_t first = text.find_first_not_of(" \t\r");
  size_t last = text.find_last_not_of(" \t\r");
  if (first == std::string::npos) return {};
  text = text.substr(first, last - first + 1);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

Token Lexer::Scan() {
  SkipSpaceAndComments();
  Token t;
  t.pos = Here();
  char c = At();
  if (c == '\0') return t;

  if (IsIdentStart(c)) {
    t.kind = TokenKind::Identifier;
    while (IsIdentChar(At())) {
      t.text += At();
      Advance();
    }
    return t;
  }

  if (IsDigit(c) || (c == '.' && IsDigit(At(1)))) {
    size_t start = pos_;
    bool hex = c == '0' && (At(1) == 'x' || At(1) == 'X');
    bool real = false;
    if (hex) {
      Advance(2);
      while (std::isxdigit(static_cast<unsigned char>(At()))) Advance();
    } else {
      while (IsDigit(At())) Advance();
      // A point counts only with a digit after it: 1.5 is one Real, while "1." gives the Integer 1
      // and then a '.' token.
      if (At() == '.' && IsDigit(At(1))) {
        real = true;
        Advance();
        while (IsDigit(At())) Advance();
      }
      if (At() == 'e' || At() == 'E') {
        real = true;
        Advance();
        if (At() == '+' || At() == '-') Advance();
        while (IsDigit(At())) Advance();
      }
    }
    t.text = std::string(source_.substr(start, pos_ - start));
    while (At() == 'u' || At() == 'U' || At() == 'l' || At() == 'L') Advance();  // integer suffixes
    // strtoull sets errno only on failure, so an old ERANGE would make a good number look too
    // large.
    errno = 0;
    if (real) {
      t.kind = TokenKind::Real;
      t.real = std::strtod(t.text.c_str(), nullptr);
    } else {
      t.kind = TokenKind::Integer;
      unsigned long long value = std::strtoull(t.text.c_str(), nullptr, hex ? 16 : 10);
      if (errno == ERANGE) Fail(t.pos, "number too large");
      // Values above INT64_MAX wrap to negative: 0xFFFFFFFFFFFFFFFF becomes -1.
      t.integer = static_cast<int64_t>(value);
    }
    // Rejects input such as 12ab, which would otherwise split into a number and an identifier.
    if (IsIdentChar(At())) Fail(Here(), "malformed number");
    return t;
  }

  if (c == '"' || c == '\'') {
    char quote = c;
    t.kind = TokenKind::String;
    Advance();
    for (;;) {
      char d = At();
      if (d == '\0' || d == '\n') Fail(t.pos, "string not closed");
      Advance();
      if (d == quote) break;
      if (d == '\\') {
        char e = At();
        Advance();
        switch (e) {
          case 'n': t.text += '\n'; break;
          case 't': t.text += '\t'; break;
          case 'r': t.text += '\r'; break;
          case '0': t.text += '\0'; break;
          case '\\': case '"': case '\'': t.text += e; break;
          default: Fail(t.pos, std::string("unknown escape \\") + e);
        }
      } else {
        t.text += d;
      }
    }
    return t;
  }

  // Tried before the single characters, or "<<" would come out as two '<' tokens.
  static const char* const kTwoChar[] = {"<<", ">>"};
  for (const char* p : kTwoChar) {
    if (c == p[0] && At(1) == p[1]) {
      t.kind = TokenKind::Punct;
      t.text = p;
      Advance(2);
      return t;
    }
  }
  if (std::string_view("[](){};,:=*-+|&~<>/.").find(c) != std::string_view::npos) {
    t.kind = TokenKind::Punct;
    t.text = std::string(1, c);
    Advance();
    return t;
  }
  Fail(t.pos, std::string("unexpected character '") + c + "'");
}

}  // namespace vantrel::idlc
