/*
 * Converts text between UTF-16 and UTF-8 one code point at a time. Each direction first decodes a
 * code point, putting U+FFFD in place of anything ill-formed, and then passes it to an append
 * helper for the other encoding. The helpers check nothing, so validity rests on the decoding
 * step. No state is kept between calls.
 */
#include "platform/com/utf.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The lead byte holds the length mark and the top bits, each further byte six more: U+20AC becomes
// E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // U+1F600 leaves 0xF600: its upper bits 0x3D give D83D, its low ten bits 0x200 give DE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (cp >> 10));
    out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
  }
}

// Decodes one sequence at text[i]; advances i past it, or past the maximal
// ill-formed prefix (at least one byte) when the sequence is malformed.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
  // char may be signed, so bytes from 0x80 up would compare as negative without the cast.
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  // Needs i < text.size(); the lead byte is consumed in every case, so the caller's loop moves on.
  const uint8_t lead = byte(i++);
  if (lead < 0x80) return lead;

  int trailing;
  char32_t cp;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
  // C0 and C1 could only start overlong forms, so they are refused along with stray continuation
  // bytes and leads above F4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2, cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;  // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;  // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return kReplacement;
  }

  for (int k = 0; k < trailing; ++k) {
    if (i >= text.size()) return kReplacement;
    const uint8_t next = byte(i);
    // The offending byte is not consumed and is decoded next as a lead of its own.
    if (next < low || next > high) return kReplacement;
    // The narrowed range applies to the first continuation byte only.
    low = 0x80, high = 0xBF;
    cp = (cp << 6) | (next & 0x3F);
    ++i;
  }
  return cp;
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      unit = kReplacement;
    }
    AppendUtf8(out, unit);
  }
  return out;
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  // An upper bound: no byte yields more than one UTF-16 unit.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) AppendUtf16(out, DecodeUtf8(text, i));
  return out;
}
