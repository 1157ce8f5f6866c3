/*
 * Builds JSON text by appending tokens to one string. Open pushes a flag for the new container and
 * Close pops it; BeforeValue reads the top flag and afterKey_ to decide whether a comma is due.
 * The caller must pair each Begin with its End and follow each Key with a value.
 */
#include "tools/json_writer.h"

#include <cmath>
#include <cstdio>

#include "platform/com/utf.h"

namespace vantrel::cli {
namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The two-character escape of a character, or null for one without (the
// other control characters and lone surrogates take a \uXXXX escape).
const char* ShortEscape(char16_t c) {
  switch (c) {
    case u'"': return "\\\"";
    case u'\\': return "\\\\";
    case u'\b': return "\\b";
    case u'\f': return "\\f";
    case u'\n': return "\\n";
    case u'\r': return "\\r";
    case u'\t': return "\\t";
    default: return nullptr;
  }
}

}  // namespace

std::string JsonString(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t run = 0;  // start of the characters not yet written
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      ++i;  // a pair, written with its run
      continue;
    }
    const char* escape = ShortEscape(c);
    if (!escape && c >= 0x20 && !IsHighSurrogate(c) && !IsLowSurrogate(c)) continue;
    // Plain characters are written in runs. For a"b the quote at index 1 writes a, then the
    // escape, and run becomes 2; the tail b is written after the loop.
    out += ToUtf8(text.substr(run, i - run));
    if (escape) {
      out += escape;
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", unsigned(c));
      out += code;
    }
    run = i + 1;
  }
  out += ToUtf8(text.substr(run));
  out.push_back('"');
  return out;
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  text_.push_back(bracket);
  containerIsEmpty_.push_back(true);
}

void JsonWriter::Close(char bracket) {
  containerIsEmpty_.pop_back();
  text_.push_back(bracket);
}

void JsonWriter::BeforeValue() {
  // The comma was settled when the key was written, so the value after it adds none.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // A value outside any container has no flag to consult.
  if (containerIsEmpty_.empty()) return;
  if (!containerIsEmpty_.back()) text_.push_back(',');
  containerIsEmpty_.back() = false;
}

void JsonWriter::Key(std::u16string_view name) {
  BeforeValue();
  text_ += JsonString(name);
  text_.push_back(':');
  afterKey_ = true;
}

void JsonWriter::Key(std::string_view name) { Key(FromUtf8(name)); }

void JsonWriter::String(std::u16string_view text) {
  BeforeValue();
  text_ += JsonString(text);
}

void JsonWriter::String(std::string_view utf8) { String(FromUtf8(utf8)); }

void JsonWriter::Number(double value) {
  // Checked before BeforeValue because Null calls it itself; calling it twice in an array would
  // add a stray comma.
  if (!std::isfinite(value)) return Null();
  char buffer[40];
  // Seventeen significant digits let a double read back exactly: 0.1 is written as
  // 0.10000000000000001.
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  BeforeValue();
  text_ += buffer;
}

void JsonWriter::Integer(long long value) {
  BeforeValue();
  text_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  text_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  text_ += "null";
}

}  // namespace vantrel::cli
