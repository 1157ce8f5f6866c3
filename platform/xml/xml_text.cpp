/*
 * Checks names and characters against XML's rules and converts between UTF-16 and UTF-8. IsNcName
 * and ToXmlUtf8 read code points through NextCodePoint and refuse the whole input at the first bad
 * one. FromUtf8 goes the other way and does not refuse input: it puts U+FFFD where bytes are
 * ill-formed and goes on.
 */
#include "platform/xml/xml_text.h"

namespace vantrel::xml {

namespace {

// The colon is left out here, and so in IsNameChar too, which is what makes IsNcName refuse
// prefixed names.
bool IsNameStartChar(char32_t c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Next code point of UTF-16 text; false for a lone surrogate.
bool NextCodePoint(std::u16string_view text, size_t* i, char32_t* c) {
  char16_t unit = text[(*i)++];
  if (unit < 0xD800 || unit > 0xDFFF) {
    *c = unit;
    return true;
  }
  // Refuses a low surrogate that comes first and a high one at the end of the text. By then *i has
  // moved past the unit, but both callers stop at once.
  if (unit > 0xDBFF || *i >= text.size()) return false;
  char16_t low = text[*i];
  if (low < 0xDC00 || low > 0xDFFF) return false;
  // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
  ++*i;
  *c = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
  return true;
}

// The lead byte tells the length: U+20AC becomes E2 82 AC. The range of c is not checked here, so
// callers pass valid code points.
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

void AppendUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(char16_t(c));
  } else {
    // U+1F600 less 0x10000 is 0xF600; its top ten bits give D83D and its low ten DE00.
    c -= 0x10000;
    out->push_back(char16_t(0xD800 + (c >> 10)));
    out->push_back(char16_t(0xDC00 + (c & 0x3FF)));
  }
}

}  // namespace

bool IsNcName(std::u16string_view name) {
  if (name.empty()) return false;
  size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    char32_t c;
    if (!NextCodePoint(name, &i, &c)) return false;
    if (first ? !IsNameStartChar(c) : !IsNameChar(c)) return false;
    first = false;
  }
  return true;
}

bool ToXmlUtf8(std::u16string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    if (!NextCodePoint(text, &i, &c) || !IsXmlChar(c)) return false;
    AppendUtf8(c, out);
  }
  return true;
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < n) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // C0, C1 and stray continuation bytes get length 0. The E0 test also catches F5 to FF, which
    // the next line sets back to 0.
    size_t length = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
    if (b > 0xF4) length = 0;
    char32_t c = length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
    size_t k = 1;
    for (; k < length && i + k < n; ++k) {
      unsigned char next = byte(i + k);
      // The second byte's range rules out overlong forms, surrogates and
      // values above U+10FFFF.
      unsigned char low = 0x80, high = 0xBF;
      if (k == 1) {
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
      }
      if (next < low || next > high) break;
      c = (c << 6) | (next & 0x3F);
    }
    // k counts the bytes that fitted: E2 82 41 gives one U+FFFD for the first two, and 41 is then
    // read anew as 'A'. The step is at least 1 either way, so the loop moves on.
    if (length == 0 || k < length) {
      out.push_back(u'\uFFFD');
      i += length == 0 ? 1 : k;
      continue;
    }
    AppendUtf16(c, &out);
    i += length;
  }
  return out;
}

size_t TerminatedLength(const char16_t* text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

}  // namespace vantrel::xml
