/*
 * Translates a key tree to and from registry text, where a [key] line is followed by the values of
 * that key. ParseHiveText brings the input to UTF-8 and hands it to HiveParser, which takes lines
 * from LineReader and keeps the key in force in current_, so a value goes to the latest [key]
 * line. FormatHiveText walks the tree through FormatKey and FormatValue, writing quoted text or
 * dword: where the data fits that form exactly and hex bytes otherwise. The first error stops the
 * parse, and root may by then hold part of the keys.
 */
#include "platform/registry/hive_text.h"

#include <cstdio>

#include "platform/com/utf.h"
#include "platform/registry/registry.h"

namespace vantrel::registry {

namespace {

// Used for reading and writing alike. Parse wants an exact match apart from blanks around it, so
// changing this makes existing hives unreadable.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (IsSpace(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (IsSpace(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // n counts the continuation bytes, so i + n is the index of the last one and must lie inside
    // the line.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Catches what the lead byte lets through: E0 80 80 decodes to 0, an overlong form, ED A0 80
    // to the surrogate D800, and F4 90 80 80 to 110000, past the last code point.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Gives the little-endian UTF-16 bytes of REG_SZ data with their terminating zero: "A" becomes 41
// 00 00 00.
std::vector<uint8_t> StringBytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Reads the physical lines of the text one at a time, counting them.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  bool Next(std::string_view* line) {
    // A final newline gives no extra empty line: after "a\n" the position is 2, which is the size.
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    *line = text_.substr(pos_, end - pos_);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    pos_ = end + 1;
    ++number_;
    return true;
  }
  size_t number() const { return number_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  size_t number_ = 0;
};

// Holds the state of one parse. Its methods report a failure through Fail, which takes the line
// number from reader_; that points at a local of Parse and is valid only while Parse runs.
class HiveParser {
 public:
  HiveParser(std::u16string_view rootName, Key* root, HiveTextError* error)
      : rootName_(rootName), root_(root), error_(error) {}

  bool Parse(std::string_view text) {
    LineReader reader(text);
    reader_ = &reader;
    bool sawHeader = false;
    std::string_view line;
    while (reader.Next(&line)) {
      if (!IsValidUtf8(line)) return Fail("the line is not valid UTF-8 text");
      std::string_view s = Trim(line);
      if (s.empty() || s.front() == ';') continue;
      if (!sawHeader) {
        if (s != kHeader) return Fail("not a registry hive file: expected \"" + std::string(kHeader) + "\"");
        sawHeader = true;
        continue;
      }
      if (s.front() == '[') {
        if (!ParseSection(s)) return false;
      } else if (s.front() == '@' || s.front() == '"') {
        if (!ParseValue(s)) return false;
      } else {
        return Fail("expected a [key] line or a value line");
      }
    }
    if (!sawHeader) return Fail("not a registry hive file: expected \"" + std::string(kHeader) + "\"");
    return true;
  }

 private:
  bool Fail(std::string message) {
    error_->line = reader_->number();
    error_->message = std::move(message);
    return false;
  }

  bool ParseSection(std::string_view s) {
    // The last ']' closes the line, so a key name may itself contain one: [Root\a]b] names the key
    // a]b.
    size_t close = s.rfind(']');
    if (close == std::string_view::npos) return Fail("a [key] line without its closing ']'");
    if (!Trim(s.substr(close + 1)).empty()) return Fail("text after the closing ']' of a key line");
    std::string_view path = s.substr(1, close - 1);
    if (!path.empty() && path.front() == '-') return Fail("deletion entries ([-key]) do not belong in a hive file");
    std::u16string wide = FromUtf8(path);
    size_t slash = wide.find(u'\\');
    // Without a backslash slash is npos, so first is the whole path and the line names the root
    // itself.
    std::u16string_view first = std::u16string_view(wide).substr(0, slash);
    if (FoldName(first) != FoldName(rootName_))
      return Fail("the key [" + std::string(path) + "] lies outside " + ToUtf8(rootName_));
    current_ = root_;
    if (slash == std::u16string::npos) return true;
    std::vector<std::u16string> components;
    if (SplitKeyPath(std::u16string_view(wide).substr(slash + 1), &components) != ERROR_SUCCESS || components.empty())
      return Fail("a key path with an empty name in it");
    if (components.size() > kMaxKeyDepth)
      return Fail("a key path deeper than " + std::to_string(kMaxKeyDepth) + " levels");
    // Goes down one level at a time, so [Root\A\B] needs no earlier [Root\A] line.
    for (const auto& component : components) current_ = current_->AddSubkey(component, nullptr);
    return true;
  }

  // A quoted string starting at s[0] == '"'; leaves s after the closing quote.
  bool ParseQuoted(std::string_view* s, std::string* out) {
    out->clear();
    size_t i = 1;
    while (i < s->size()) {
      char c = (*s)[i];
      if (c == '"') {
        s->remove_prefix(i + 1);
        return true;
      }
      // Only a backslash or a quote can be escaped. A backslash before another character is kept,
      // so \n is read as two characters.
      if (c == '\\' && i + 1 < s->size() && ((*s)[i + 1] == '\\' || (*s)[i + 1] == '"')) {
        out->push_back((*s)[i + 1]);
        i += 2;
        continue;
      }
      out->push_back(c);
      ++i;
    }
    return Fail("a quoted text without its closing '\"'");
  }

  bool ParseValue(std::string_view s) {
    if (!current_) return Fail("a value before the first [key] line");
    std::u16string name;
    // '@' leaves name empty, and FormatValue writes an empty name back as '@'.
    if (s.front() == '@') {
      s.remove_prefix(1);
    } else {
      std::string utf8;
      if (!ParseQuoted(&s, &utf8)) return false;
      name = FromUtf8(utf8);
    }
    s = Trim(s);
    if (s.empty() || s.front() != '=') return Fail("expected '=' after the value name");
    s = Trim(s.substr(1));
    if (s.empty()) return Fail("a value without data");
    if (s.front() == '"') {
      std::string utf8;
      if (!ParseQuoted(&s, &utf8)) return false;
      if (!Trim(s).empty()) return Fail("text after the closing '\"' of a string value");
      current_->SetValue(name, REG_SZ, StringBytes(FromUtf8(utf8)));
      return true;
    }
    if (s == "-") return Fail("deletion entries (\"name\"=-) do not belong in a hive file");
    if (s.starts_with("dword:")) {
      std::string_view digits = s.substr(6);
      if (digits.empty() || digits.size() > 8) return Fail("dword: needs 1 to 8 hexadecimal digits");
      uint32_t v = 0;
      for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) return Fail("dword: needs 1 to 8 hexadecimal digits");
        v = (v << 4) | static_cast<uint32_t>(d);
      }
      // The bytes are stored lowest first: dword:1f gives 1f 00 00 00.
      current_->SetValue(name, REG_DWORD, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
      return true;
    }
    DWORD type = REG_BINARY;
    if (s.starts_with("hex:")) {
      s.remove_prefix(4);
    } else if (s.starts_with("hex(")) {
      size_t close = s.find("):");
      // close is the index of ')' and the digits start at 4, so 4 means no digits and 12 means
      // eight, as many as a 32-bit type holds. For hex(2): close is 5 and the type 2.
      if (close == std::string_view::npos || close == 4 || close > 12) return Fail("expected hex(<type>):");
      type = 0;
      for (char c : s.substr(4, close - 4)) {
        int d = HexDigit(c);
        if (d < 0) return Fail("the type of hex(<type>): must be hexadecimal");
        type = (type << 4) | static_cast<DWORD>(d);
      }
      s.remove_prefix(close + 2);
    } else {
      return Fail("unknown value data: expected \"text\", dword:, hex: or hex(<type>):");
    }
    std::vector<uint8_t> bytes;
    if (!ParseHexBytes(s, &bytes)) return false;
    current_->SetValue(name, type, std::move(bytes));
    return true;
  }

  // Comma-separated bytes; a line ending in '\' continues on the next line.
  bool ParseHexBytes(std::string_view s, std::vector<uint8_t>* bytes) {
    // Switches between awaiting a byte and awaiting a comma, and keeps its value across continued
    // lines.
    bool expectByte = true;
    while (true) {
      s = Trim(s);
      if (s.empty()) break;
      if (s == "\\") {
        std::string_view next;
        // Taking the line from the shared reader lets Parse carry on after it and keeps error line
        // numbers right. Comment lines are not skipped here: a ';' fails as data.
        if (!reader_->Next(&next)) return Fail("the data continues ('\\') past the end of the file");
        if (!IsValidUtf8(next)) return Fail("the line is not valid UTF-8 text");
        s = next;
        continue;
      }
      if (expectByte) {
        int hi = HexDigit(s[0]);
        if (hi < 0) return Fail("expected a hexadecimal byte");
        // One digit is enough for a byte: "a,1f" gives 0a 1f.
        int lo = s.size() > 1 ? HexDigit(s[1]) : -1;
        if (lo >= 0) {
          bytes->push_back(static_cast<uint8_t>(hi * 16 + lo));
          s.remove_prefix(2);
        } else {
          bytes->push_back(static_cast<uint8_t>(hi));
          s.remove_prefix(1);
        }
        expectByte = false;
      } else {
        if (s[0] != ',') return Fail("expected ',' between hexadecimal bytes");
        s.remove_prefix(1);
        expectByte = true;
      }
    }
    // Once there are bytes, expectByte is true only after a comma, so "01," fails. Data with no
    // bytes is accepted, as FormatValue writes an empty value that way.
    if (expectByte && !bytes->empty()) return Fail("a ',' without a byte after it");
    return true;
  }

  std::u16string_view rootName_;
  Key* root_;
  HiveTextError* error_;
  LineReader* reader_ = nullptr;
  Key* current_ = nullptr;
};

// Undone by ParseQuoted. Going byte by byte is enough, because in UTF-8 a backslash or quote byte
// is never part of a longer sequence.
std::string Escape(std::u16string_view text) {
  std::string utf8 = ToUtf8(text);
  std::string out;
  out.reserve(utf8.size() + 2);
  for (char c : utf8) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A high surrogate needs a low one right after it, and a pair is skipped as a whole, so a low one
// met by the loop stands alone. Such text has no valid UTF-8 form.
bool HasUnpairedSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// The REG_SZ text when the bytes are exactly one terminated, printable string.
bool AsPlainString(const std::vector<uint8_t>& data, std::u16string* text) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  // Leaves out the terminator: 41 00 00 00 has one unit, and 00 00 is the empty string.
  size_t units = data.size() / 2 - 1;
  if (data[units * 2] != 0 || data[units * 2 + 1] != 0) return false;
  text->clear();
  for (size_t i = 0; i < units; ++i) {
    auto c = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    // A line break inside the quotes would split the value line, and a zero unit would hide what
    // follows it; such data is written as hex instead.
    if ((c < 0x20 && c != u'\t') || c == 0x7F) return false;
    text->push_back(c);
  }
  return !HasUnpairedSurrogate(*text);
}

// column is the width of the current line, starting with the name and type already written. After
// "a"=hex: it is 8, so 23 bytes with their commas bring it to 77 and the line breaks; the next
// lines start at 2 and take 25 bytes each.
void AppendHex(std::string* out, size_t prefixLength, const std::vector<uint8_t>& data) {
  size_t column = prefixLength;
  char digits[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%02x", data[i]);
    out->append(digits);
    column += 2;
    // A break comes only when more bytes follow. A backslash after the last byte would make
    // ParseHexBytes read the next line as data.
    if (i + 1 < data.size()) {
      out->push_back(',');
      ++column;
      if (column >= 77) {
        out->append("\\\n  ");
        column = 2;
      }
    }
  }
}

void FormatValue(const Value& value, std::string* out) {
  size_t start = out->size();
  if (value.name.empty()) {
    out->push_back('@');
  } else {
    out->push_back('"');
    out->append(Escape(value.name));
    out->push_back('"');
  }
  out->push_back('=');
  std::u16string text;
  if (value.type == REG_SZ && AsPlainString(value.data, &text)) {
    out->push_back('"');
    out->append(Escape(text));
    out->append("\"\n");
    return;
  }
  // A REG_DWORD of another length goes on to the hex form below, which keeps its bytes as they
  // are.
  if (value.type == REG_DWORD && value.data.size() == 4) {
    char digits[16];
    uint32_t v = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) | (uint32_t(value.data[3]) << 24);
    std::snprintf(digits, sizeof digits, "dword:%08x\n", v);
    out->append(digits);
    return;
  }
  if (value.type == REG_BINARY) {
    out->append("hex:");
  } else {
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
    out->append(prefix);
  }
  AppendHex(out, out->size() - start, value.data);
  out->push_back('\n');
}

// Values come before subkeys, because a value line belongs to the latest key line. A key without
// values still gets its own line, so it is not lost.
void FormatKey(const Key& key, const std::string& path, std::string* out) {
  out->append("[").append(path).append("]\n");
  for (const auto& value : key.values) FormatValue(value, out);
  out->push_back('\n');
  for (const auto& [folded, child] : key.subkeys) FormatKey(*child, path + "\\" + ToUtf8(child->name), out);
}

}  // namespace

bool ParseHiveText(std::string_view text, std::u16string_view rootName, Key* root, HiveTextError* error) {
  std::string converted;
  // FF FE marks little-endian UTF-16, where an odd size would leave half a unit at the end.
  if (text.size() >= 2 && uint8_t(text[0]) == 0xFF && uint8_t(text[1]) == 0xFE) {
    if (text.size() % 2 != 0) {
      error->line = 1;
      error->message = "UTF-16 text with an odd number of bytes";
      return false;
    }
    std::u16string wide;
    for (size_t i = 2; i + 1 < text.size(); i += 2)
      wide.push_back(static_cast<char16_t>(uint8_t(text[i]) | (uint8_t(text[i + 1]) << 8)));
    converted = ToUtf8(wide);
    // text now views converted, which is declared at the top so that it outlives the parse.
    text = converted;
  } else if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  HiveParser parser(rootName, root, error);
  return parser.Parse(text);
}

std::string FormatHiveText(const Key& root, std::u16string_view rootName) {
  std::string out(kHeader);
  out.append("\n\n");
  FormatKey(root, ToUtf8(rootName), &out);
  return out;
}

// A name must fit on one line of UTF-8, so line breaks and unpaired surrogates are refused; quotes
// and backslashes pass, since Escape handles them.
bool IsStorableName(std::u16string_view name) {
  for (char16_t c : name)
    if (c == u'\n' || c == u'\r') return false;
  return !HasUnpairedSurrogate(name);
}

}  // namespace vantrel::registry
