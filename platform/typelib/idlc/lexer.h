// Tokens of the IDL grammar: identifiers, numbers, string literals and
// punctuation, with comments and preprocessor lines skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/typelib/idlc/diagnostics.h"

namespace vantrel::idlc {

enum class TokenKind { End, Identifier, Integer, Real, String, Punct };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;  // identifier, string contents, punctuation, number as written
  int64_t integer = 0;
  double real = 0;
  SourcePos pos;

  bool Is(std::string_view punct) const { return kind == TokenKind::Punct && text == punct; }
  bool IsWord(std::string_view word) const { return kind == TokenKind::Identifier && text == word; }
};

class Lexer {
 public:
  Lexer(std::string file, std::string_view source);

  const Token& Peek();
  Token Next();
  // The raw text up to (not including) the next ')', trimmed; for the
  // arguments of uuid(...) and version(...), which are not ordinary tokens.
  std::string RawUntilCloseParen();

  const std::string& file() const { return file_; }

 private:
  Token Scan();
  void SkipSpaceAndComments();
  SourcePos Here() const { return SourcePos{file_, line_, column_}; }
  char At(size_t offset = 0) const { return pos_ + offset < source_.size() ? source_[pos_ + offset] : '\0'; }
  void Advance(size_t n = 1);

  std::string file_;
  std::string_view source_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
  bool peeked_ = false;
  Token lookahead_;
};

}  // namespace vantrel::idlc
