#include "tools/json_writer.h"

#include <cmath>
#include <cstdio>

#include "platform/com/utf.h"

namespace vantrel::cli {
namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(char(c));
  } else if (c < 0x800) {
    out->push_back(char(0xC0 | (c >> 6)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(char(0xE0 | (c >> 12)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (c >> 18)));
    out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  }
}

void AppendEscape(char16_t c, std::string* out) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
  *out += escape;
}

}  // namespace

std::string JsonString(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    switch (c) {
      case u'"': out += "\\\""; continue;
      case u'\\': out += "\\\\"; continue;
      case u'\b': out += "\\b"; continue;
      case u'\f': out += "\\f"; continue;
      case u'\n': out += "\\n"; continue;
      case u'\r': out += "\\r"; continue;
      case u'\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20) {
      AppendEscape(c, &out);
    } else if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      AppendUtf8(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00), &out);
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      AppendEscape(c, &out);
    } else {
      AppendUtf8(c, &out);
    }
  }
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
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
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
  if (!std::isfinite(value)) return Null();
  char buffer[40];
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
