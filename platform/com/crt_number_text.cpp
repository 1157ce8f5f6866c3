#include "platform/com/crt_number_text.h"

#include <locale.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The word the runtime writes for a value that is not finite.
const char* SpecialWord(double value) {
  if (std::isinf(value)) return "INF";
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  constexpr uint64_t kQuiet = uint64_t{1} << 51;
  if ((bits >> 63) && fraction == kQuiet) return "IND";  // the processor's default NaN
  return (fraction & kQuiet) ? "QNAN" : "SNAN";
}

std::string FormatSpecial(double value, int decimals) {
  // "1.#INF" followed by zeros, cut to the decimals; the first character cut
  // off rounds the last one kept (a character code of '5' or more adds one).
  std::string fraction = std::string("#") + SpecialWord(value);
  fraction.resize(size_t(decimals) + 1, '0');
  std::string kept = fraction.substr(0, size_t(decimals));
  if (decimals > 0 && fraction[size_t(decimals)] >= '5') ++kept.back();
  std::string text = std::signbit(value) ? "-1" : "1";
  if (decimals > 0) text += "." + kept;
  return text;
}

}  // namespace

std::string FormatFixedAsCrt(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (!std::isfinite(value)) return FormatSpecial(value, decimals);
  // A few more digits than asked show whether the C library's rounding met
  // an exact half: those it rounds to even, the platform away from zero.
  // Every double has a finite decimal expansion, at most 1074 places.
  const int wanted = decimals > 1074 ? 1074 : decimals;
  std::string exact(1500, '\0');
  int length = std::snprintf(exact.data(), exact.size(), "%.1074f", value);
  exact.resize(size_t(length));
  const size_t point = exact.find_first_not_of("-0123456789");
  exact[point] = '.';  // whatever the process's locale writes
  const size_t cut = point + 1 + size_t(wanted);
  std::string rest = exact.substr(cut);
  bool half = !rest.empty() && rest[0] == '5' && rest.find_first_not_of('0', 1) == std::string::npos;
  if (!half) {
    std::string text(std::size_t(length) + 2, '\0');
    const int n = std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
    text.resize(size_t(n));
    if (decimals > 0) text[text.find_first_not_of("-0123456789")] = '.';
    return text;
  }
  // An exact half: round the magnitude up by hand.
  std::string digits = exact.substr(0, cut);
  if (wanted == 0) digits.pop_back();  // the point
  size_t i = digits.size();
  for (;;) {
    if (i == 0 || digits[i - 1] == '-') {
      digits.insert(i, 1, '1');
      break;
    }
    --i;
    if (digits[i] == '.') continue;
    if (digits[i] == '9') {
      digits[i] = '0';
      continue;
    }
    ++digits[i];
    break;
  }
  return digits;
}

double ReadDoubleAsCrt(std::u16string_view text, size_t* used) {
  // The runtime's white space: the ASCII blanks and the Unicode spaces and
  // line separators (not U+0085, U+200B or U+FEFF).
  auto is_space = [](char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'\u00A0' || c == u'\u1680' ||
           (c >= u'\u2000' && c <= u'\u200A') || c == u'\u2028' || c == u'\u2029' || c == u'\u202F' || c == u'\u205F' ||
           c == u'\u3000';
  };
  auto is_digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  std::string number;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) number += char(text[i++]);
  size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) number += char(text[i++]), ++digits;
  if (i < text.size() && text[i] == u'.') {
    number += '.';
    ++i;
    while (i < text.size() && is_digit(text[i])) number += char(text[i++]), ++digits;
  }
  if (digits == 0) {
    if (used) *used = 0;
    return 0.0;
  }
  // An exponent counts only with at least one digit: "1e" reads as 1.
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E' || text[i] == u'd' || text[i] == u'D')) {
    size_t j = i + 1;
    std::string exponent = "e";
    if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) exponent += char(text[j++]);
    if (j < text.size() && is_digit(text[j])) {
      while (j < text.size() && is_digit(text[j])) exponent += char(text[j++]);
      number += exponent;
      i = j;
    }
  }
  if (used) *used = i;
  // What remains is plain decimal text, read in the "C" locale whatever the
  // process's locale.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return strtod_l(number.c_str(), nullptr, c_locale);
}
