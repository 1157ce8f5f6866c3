// The one JSON writer of the command: values appended in document order,
// separators placed by the writer. Strings are UTF-16 (or UTF-8) text written
// as UTF-8 with the escapes JSON requires: quote, backslash and the control
// characters below U+0020 escaped, surrogate pairs joined into one character,
// a lone surrogate (which UTF-8 cannot carry) kept as its \uXXXX escape.
// Non-finite numbers, which JSON cannot carry, are written as null.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::cli {

class JsonWriter {
 public:
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The name of the next member of the object being written.
  void Key(std::u16string_view name);
  void Key(std::string_view name);

  void String(std::u16string_view text);
  void String(std::string_view utf8);
  void String(const char* utf8) { String(std::string_view(utf8)); }
  void Number(double value);
  void Integer(long long value);
  void Bool(bool value);
  void Null();

  // The text written so far.
  const std::string& Text() const { return text_; }

 private:
  void Open(char bracket);
  void Close(char bracket);
  // A comma before a value or key that is not the first of its container.
  void BeforeValue();

  std::string text_;
  std::vector<bool> containerIsEmpty_;
  bool afterKey_ = false;
};

// text as a JSON string literal, quotes included.
std::string JsonString(std::u16string_view text);

}  // namespace vantrel::cli
