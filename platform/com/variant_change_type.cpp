// VariantChangeType: conversion between the automation types.
//
// Every value is first read into one of three forms: an exact decimal
// (integers, CY, DECIMAL and numbers read from text), a double (R4, R8, DATE)
// or a boolean, and then written as the target type. Rounding to integers is
// half to even; a value outside the target's range is DISP_E_OVERFLOW; a pair
// of types with no conversion is DISP_E_TYPEMISMATCH.
//
// Text is read and written with the number settings of this platform: the
// decimal separator comes from VANTREL_DECIMAL_SEPARATOR (default '.'), the
// thousands separator from VANTREL_THOUSANDS_SEPARATOR (default ','), the
// currency symbol from VANTREL_CURRENCY_SYMBOL (default '$'); each is read at
// every conversion and its first character is used. The LCID is not
// consulted otherwise.
#include "platform/com/variant_change_type.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/owners.h"
#include "platform/com/utf.h"

namespace {

using U128 = unsigned __int128;

constexpr U128 kDecimalLimit = U128{1} << 96;  // first mantissa a DECIMAL cannot hold
constexpr double kDateMin = -657434.0;          // 1 January 100
constexpr double kDateMax = 2958465.0;          // 31 December 9999

// ---------------------------------------------------------------------------
// Settings

char16_t SettingCharacter(const char* name, char16_t fallback) {
  const char* value = std::getenv(name);
  if (!value || !*value) return fallback;
  const std::u16string wide = FromUtf8(value);
  return wide.empty() ? fallback : wide[0];
}

struct NumberFormat {
  char16_t decimal;
  char16_t thousands;
  char16_t currency;
};

NumberFormat CurrentFormat() {
  return {SettingCharacter("VANTREL_DECIMAL_SEPARATOR", u'.'), SettingCharacter("VANTREL_THOUSANDS_SEPARATOR", u','),
          SettingCharacter("VANTREL_CURRENCY_SYMBOL", u'$')};
}

// ---------------------------------------------------------------------------
// Exact decimals: the value is (negative ? -1 : 1) * digits * 10^exponent,
// digits being decimal digits without leading zeros ("" for zero).

struct Exact {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

Exact ExactFromU128(bool negative, U128 magnitude, int exponent) {
  Exact e;
  e.negative = negative;
  e.exponent = exponent;
  while (magnitude) {
    e.digits.insert(e.digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return e;
}

Exact ExactFromSigned(int64_t value) {
  const bool negative = value < 0;
  const U128 magnitude = negative ? U128(-(value + 1)) + 1 : U128(value);
  return ExactFromU128(negative, magnitude, 0);
}

Exact ExactFromDecimal(const DECIMAL& d) {
  const U128 mantissa = (U128(d.Hi32) << 64) | d.Lo64;
  return ExactFromU128((d.sign & DECIMAL_NEG) != 0, mantissa, -int(d.scale));
}

bool IsZero(const Exact& e) { return e.digits.empty(); }

// The magnitude times 10^scale, rounded half to even to an integer; false when
// it does not fit in 127 bits.
bool ScaledMagnitude(const Exact& e, int scale, U128& out) {
  constexpr U128 kLimit = (U128{1} << 127) / 10;
  out = 0;
  if (IsZero(e)) return true;
  const long shift = long(e.exponent) + scale;
  const long length = long(e.digits.size());
  const long kept = shift >= 0 ? length : length + shift;
  for (long i = 0; i < kept && i < length; ++i) {
    if (out >= kLimit) return false;
    out = out * 10 + U128(e.digits[size_t(i)] - '0');
  }
  for (long i = 0; i < shift; ++i) {
    if (out >= kLimit) return false;
    out *= 10;
  }
  if (kept >= length) return true;
  // Digits dropped: round half to even.
  const long first_dropped = kept < 0 ? -1 : kept;
  if (first_dropped < 0) return true;  // below half a unit: the value rounds to 0
  const int digit = e.digits[size_t(first_dropped)] - '0';
  bool rest_nonzero = false;
  for (long i = first_dropped + 1; i < length; ++i) {
    if (e.digits[size_t(i)] != '0') {
      rest_nonzero = true;
      break;
    }
  }
  const bool up = digit > 5 || (digit == 5 && (rest_nonzero || (out & 1)));
  if (up) ++out;
  return true;
}

// The signed integer the value rounds to, within [minimum, maximum].
HRESULT ExactToSigned(const Exact& e, int64_t minimum, int64_t maximum, int64_t& out) {
  U128 magnitude;
  if (!ScaledMagnitude(e, 0, magnitude)) return DISP_E_OVERFLOW;
  if (e.negative) {
    if (magnitude > U128(-(minimum + 1)) + 1) return DISP_E_OVERFLOW;
    out = magnitude == 0 ? 0 : -int64_t(magnitude - 1) - 1;
  } else {
    if (magnitude > U128(maximum)) return DISP_E_OVERFLOW;
    out = int64_t(magnitude);
  }
  return S_OK;
}

HRESULT ExactToUnsigned(const Exact& e, uint64_t maximum, uint64_t& out) {
  U128 magnitude;
  if (!ScaledMagnitude(e, 0, magnitude)) return DISP_E_OVERFLOW;
  if ((e.negative && magnitude != 0) || magnitude > maximum) return DISP_E_OVERFLOW;
  out = uint64_t(magnitude);
  return S_OK;
}

HRESULT ExactToCurrency(const Exact& e, CY& out) {
  U128 magnitude;
  if (!ScaledMagnitude(e, 4, magnitude)) return DISP_E_OVERFLOW;
  if (e.negative) {
    if (magnitude > (U128{1} << 63)) return DISP_E_OVERFLOW;
    out.int64 = magnitude == 0 ? 0 : -int64_t(magnitude - 1) - 1;
  } else {
    if (magnitude >= (U128{1} << 63)) return DISP_E_OVERFLOW;
    out.int64 = int64_t(magnitude);
  }
  return S_OK;
}

// The DECIMAL nearest the value, with as many of its fraction digits as fit
// (at most 28).
HRESULT ExactToDecimal(const Exact& e, DECIMAL& out) {
  int scale = e.exponent < 0 ? std::min(-e.exponent, 28) : 0;
  U128 mantissa = 0;
  for (;;) {
    const bool fits = ScaledMagnitude(e, scale, mantissa) && mantissa < kDecimalLimit;
    if (fits) break;
    if (scale == 0) return DISP_E_OVERFLOW;
    --scale;
  }
  out = {};
  out.scale = BYTE(scale);
  out.sign = (e.negative && mantissa != 0) ? DECIMAL_NEG : 0;
  out.Hi32 = ULONG(mantissa >> 64);
  out.Lo64 = ULONGLONG(mantissa);
  return S_OK;
}

// The double of the value, correctly rounded; past DBL_MAX it is infinite.
// From 1e308 on the factors of ten of a positive power are applied one at a
// time, as the original does there (so "1e308" reads as
// 9.9999999999999981e+307).
double ExactToDouble(const Exact& e) {
  if (IsZero(e)) return e.negative ? -0.0 : 0.0;
  const std::string text = e.digits + "e" + std::to_string(e.exponent);
  double value = std::strtod(text.c_str(), nullptr);
  if (e.exponent > 0 && value >= 1e308) {
    value = std::strtod(e.digits.c_str(), nullptr);
    for (int i = 0; i < e.exponent && std::isfinite(value); ++i) value *= 10.0;
  }
  return e.negative ? -value : value;
}

// Digits (the first at 10^power) rounded to the first `keep` of them, an
// exact half away from zero; returns the power of the last digit kept.
int RoundDigitsAway(std::string& digits, int power, int keep) {
  const int last = power - keep + 1;
  if (keep < 0) {
    digits.clear();  // below half of the last place
    return last;
  }
  const bool up = size_t(keep) < digits.size() && digits[size_t(keep)] >= '5';
  digits.resize(std::min(digits.size(), size_t(keep)));
  if (up) {
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) digits.insert(digits.begin(), '1');
    else ++digits[i - 1];
  }
  return last;
}

// The double rounded to `significant` digits, and to at most 28 places, an
// exact half away from zero, as the original rounds doubles to DECIMAL
// (1234567890123456.5 keeps 16 digits as 1234567890123457).
Exact ExactFromDoubleDigits(double value, int significant) {
  if (value == 0.0 || !std::isfinite(value)) return Exact{};
  // More digits than kept, so that the first one dropped is exact enough to
  // decide the rounding.
  constexpr int kExtraDigits = 25;
  char text[128];
  std::snprintf(text, sizeof text, "%.*e", significant - 1 + kExtraDigits, value);
  Exact e;
  std::string digits;
  const char* p = text;
  if (*p == '-') {
    e.negative = true;
    ++p;
  }
  for (; *p && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits += *p;  // whatever the locale's decimal point
  }
  const int power = *p == 'e' ? std::atoi(p + 1) : 0;  // of the first digit
  e.exponent = RoundDigitsAway(digits, power, std::min(significant, power + 29));
  const size_t first = digits.find_first_not_of('0');
  e.digits = first == std::string::npos ? std::string() : digits.substr(first);
  while (!e.digits.empty() && e.digits.back() == '0') {
    e.digits.pop_back();
    ++e.exponent;
  }
  if (e.digits.empty()) e = Exact{};
  return e;
}

// ---------------------------------------------------------------------------
// Text to numbers

struct ParsedNumber {
  bool based = false;  // hexadecimal (&H) or octal (&O): the value is `bits`
  uint64_t bits = 0;
  Exact exact;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }
// Around a number a no-break space counts as a blank too (not around the
// words of the booleans).
bool IsNumberBlank(char16_t c) { return IsBlank(c) || c == u'\u00A0'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads a number as the original's number parser does with all its options:
// blanks around it, a sign before or after it (or parentheses), the currency
// symbol, thousands separators in the integer part, a decimal separator, an
// exponent, and &H / &O numbers. Anything else is DISP_E_TYPEMISMATCH.
HRESULT ParseNumber(std::u16string_view text, const NumberFormat& format, ParsedNumber& out) {
  size_t i = 0;
  const size_t n = text.size();
  auto skip_blanks = [&] {
    while (i < n && IsNumberBlank(text[i])) ++i;
  };
  bool sign_seen = false;
  bool negative = false;
  bool parenthesis = false;
  bool currency = false;
  for (;;) {
    skip_blanks();
    if (i >= n) break;
    const char16_t c = text[i];
    if ((c == u'+' || c == u'-') && !sign_seen && !parenthesis) {
      sign_seen = true;
      negative = c == u'-';
    } else if (c == u'(' && !sign_seen && !parenthesis) {
      parenthesis = true;
      negative = true;
    } else if (c == format.currency && !currency) {
      currency = true;
    } else {
      break;
    }
    ++i;
  }
  if (i >= n) return DISP_E_TYPEMISMATCH;

  if (text[i] == u'&' && !sign_seen && !parenthesis) {
    // &H hexadecimal, &O octal.
    if (i + 1 >= n) return DISP_E_TYPEMISMATCH;
    const char16_t kind = text[i + 1];
    unsigned shift;
    if (kind == u'H' || kind == u'h') shift = 4;
    else if (kind == u'O' || kind == u'o') shift = 3;
    else return DISP_E_TYPEMISMATCH;
    i += 2;
    uint64_t value = 0;
    size_t count = 0;
    for (; i < n; ++i, ++count) {
      const char16_t c = text[i];
      unsigned digit;
      if (IsDigit(c)) digit = unsigned(c - u'0');
      else if (shift == 4 && c >= u'a' && c <= u'f') digit = unsigned(c - u'a' + 10);
      else if (shift == 4 && c >= u'A' && c <= u'F') digit = unsigned(c - u'A' + 10);
      else break;
      if (digit >= (1u << shift)) break;
      if (value > (UINT64_MAX >> shift)) return DISP_E_OVERFLOW;
      value = (value << shift) | digit;
    }
    skip_blanks();
    if (count == 0 || i != n) return DISP_E_TYPEMISMATCH;
    out.based = true;
    out.bits = value;
    return S_OK;
  }

  std::string digits;
  int exponent = 0;
  size_t digit_count = 0;
  for (; i < n; ++i) {
    const char16_t c = text[i];
    if (IsDigit(c)) {
      digits += char(c);
      ++digit_count;
    } else if (c == format.thousands && digit_count > 0) {
      continue;
    } else {
      break;
    }
  }
  if (i < n && text[i] == format.decimal) {
    for (++i; i < n && IsDigit(text[i]); ++i) {
      digits += char(text[i]);
      ++digit_count;
      --exponent;
    }
  }
  if (digit_count == 0) return DISP_E_TYPEMISMATCH;
  if (i < n && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) exponent_negative = text[i++] == u'-';
    if (i >= n || !IsDigit(text[i])) return DISP_E_TYPEMISMATCH;
    long power = 0;
    for (; i < n && IsDigit(text[i]); ++i) {
      if (power < 100000) power = power * 10 + (text[i] - u'0');
    }
    exponent += int(exponent_negative ? -power : power);
  }
  for (;;) {
    skip_blanks();
    if (i >= n) break;
    const char16_t c = text[i];
    if ((c == u'+' || c == u'-') && !sign_seen && !parenthesis) {
      sign_seen = true;
      negative = c == u'-';
    } else if (c == u')' && parenthesis) {
      parenthesis = false;
      sign_seen = true;  // closed: nothing more may change the sign
    } else if (c == format.currency && !currency) {
      currency = true;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    ++i;
  }
  if (parenthesis) return DISP_E_TYPEMISMATCH;

  const size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? std::string() : digits.substr(first);
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  out.based = false;
  out.exact.negative = negative;
  out.exact.exponent = digits.empty() ? 0 : exponent;
  out.exact.digits = std::move(digits);
  return S_OK;
}

std::u16string_view BstrView(BSTR text) { return text ? std::u16string_view(text, SysStringLen(text)) : u""; }

bool EqualsAsciiIgnoringCase(std::u16string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'a' && c <= u'z') c = char16_t(c - 0x20);
    char w = word[i];
    if (w >= 'a' && w <= 'z') w = char(w - 0x20);
    if (c != char16_t(w)) return false;
  }
  return true;
}

std::u16string_view TrimBlanks(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// ---------------------------------------------------------------------------
// Dates: days since 30 December 1899; the fraction is the time of day, of the
// same sign as the whole value.

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

const int64_t kDayZero = DaysFromCivil(1899, 12, 30);

std::u16string DateToText(double date) {
  // Whole seconds, rounded, so that 0.99999999 is the next day at midnight.
  // The fraction is the time of the day `whole` whatever the sign, so the
  // next day is always whole + 1 (after -1.99999999, 29 December, comes 30
  // December, day 0). The last second of 31 December 9999 does not round on
  // into a year that has no text.
  double whole = std::trunc(date);
  double fraction = std::fabs(date - whole);
  int64_t seconds = std::llround(fraction * 86400.0);
  if (seconds >= 86400) {
    if (whole + 1.0 <= kDateMax) {
      seconds -= 86400;
      whole += 1.0;
    } else {
      seconds = 86399;
    }
  }
  std::string text;
  char buffer[64];
  if (whole != 0.0) {
    int64_t y;
    unsigned m, d;
    CivilFromDays(kDayZero + int64_t(whole), y, m, d);
    std::snprintf(buffer, sizeof buffer, "%u/%u/%lld", m, d, static_cast<long long>(y));
    text = buffer;
  }
  if (seconds != 0 || whole == 0.0) {
    const int64_t hour = seconds / 3600;
    const int64_t hour12 = hour % 12 == 0 ? 12 : hour % 12;
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld %s", static_cast<long long>(hour12),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                  hour < 12 ? "AM" : "PM");
    if (!text.empty()) text += ' ';
    text += buffer;
  }
  return FromUtf8(text);
}

// Reads "M/D/YYYY", "YYYY-MM-DD", a time "H:MM[:SS] [AM|PM]", or a date and a
// time separated by blanks.
std::optional<double> DateFromText(std::u16string_view text) {
  text = TrimBlanks(text);
  size_t i = 0;
  auto number = [&](int max_digits, int& value) {
    const size_t start = i;
    value = 0;
    while (i < text.size() && IsDigit(text[i]) && int(i - start) < max_digits) value = value * 10 + (text[i++] - u'0');
    return i > start;
  };
  auto skip_blanks = [&] {
    while (i < text.size() && IsBlank(text[i])) ++i;
  };
  double days = 0.0;
  bool have_date = false;
  bool have_time = false;
  double time = 0.0;
  int a, b, c;
  const size_t start = i;
  if (number(4, a) && i < text.size() && (text[i] == u'/' || text[i] == u'-')) {
    const char16_t separator = text[i++];
    if (!number(2, b) || i >= text.size() || text[i] != separator) return std::nullopt;
    ++i;
    if (!number(4, c)) return std::nullopt;
    int year, month, day;
    if (separator == u'-') {
      year = a, month = b, day = c;
    } else {
      month = a, day = b, year = c;
      if (year < 100) year += year < 30 ? 2000 : 1900;
    }
    if (month < 1 || month > 12 || day < 1 || year < 100 || year > 9999) return std::nullopt;
    int64_t y;
    unsigned m, d;
    const int64_t serial = DaysFromCivil(year, unsigned(month), unsigned(day));
    CivilFromDays(serial, y, m, d);
    if (int(d) != day) return std::nullopt;  // 31 February
    days = double(serial - kDayZero);
    have_date = true;
    skip_blanks();
  } else {
    i = start;
  }
  if (i < text.size()) {
    int hour, minute, second = 0;
    if (!number(2, hour) || i >= text.size() || text[i] != u':') return std::nullopt;
    ++i;
    if (!number(2, minute)) return std::nullopt;
    if (i < text.size() && text[i] == u':') {
      ++i;
      if (!number(2, second)) return std::nullopt;
    }
    skip_blanks();
    const std::u16string_view rest = text.substr(i);
    if (EqualsAsciiIgnoringCase(rest, "PM")) {
      if (hour < 1 || hour > 12) return std::nullopt;
      if (hour != 12) hour += 12;
    } else if (EqualsAsciiIgnoringCase(rest, "AM")) {
      if (hour < 1 || hour > 12) return std::nullopt;
      if (hour == 12) hour = 0;
    } else if (!rest.empty()) {
      return std::nullopt;
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    time = (hour * 3600 + minute * 60 + second) / 86400.0;
    have_time = true;
  }
  if (!have_date && !have_time) return std::nullopt;
  return days < 0 ? days - time : days + time;
}

// ---------------------------------------------------------------------------
// The source value in one of its neutral forms.

struct Value {
  enum Kind { kExact, kDouble, kBoolean, kBased } kind = kExact;
  Exact exact;
  double real = 0.0;
  float single = 0.0f;
  bool is_single = false;   // an R4: formatted with 7 digits
  SHORT boolean = 0;        // the stored VARIANT_BOOL (0, -1, or any other value)
  uint64_t bits = 0;        // &H / &O number
};

// Formats a double as the original does: 15 significant digits (7 for an R4),
// exponent form from 1E+15 on (1E+7 for an R4) and below 1E-4.
std::u16string RealToText(double value, bool single, const NumberFormat& format) {
  if (value == 0.0) return u"0";
  char text[64];
  std::snprintf(text, sizeof text, "%.*G", single ? 7 : 15, value);
  std::u16string wide = FromUtf8(text);
  for (char16_t& c : wide) {
    if (c == u'.') c = format.decimal;
  }
  return wide;
}

std::u16string ExactToText(const Exact& e, const NumberFormat& format) {
  if (IsZero(e)) return u"0";
  std::string text;
  if (e.exponent >= 0) {
    text = e.digits + std::string(size_t(e.exponent), '0');
  } else {
    const size_t fraction = size_t(-e.exponent);
    std::string digits = e.digits;
    if (digits.size() <= fraction) digits.insert(0, fraction - digits.size() + 1, '0');
    std::string whole = digits.substr(0, digits.size() - fraction);
    std::string part = digits.substr(digits.size() - fraction);
    while (!part.empty() && part.back() == '0') part.pop_back();
    text = whole;
    if (!part.empty()) {
      std::u16string out = FromUtf8(whole);
      out += format.decimal;
      out += FromUtf8(part);
      return e.negative ? u"-" + out : out;
    }
  }
  std::u16string out = FromUtf8(text);
  return e.negative ? u"-" + out : out;
}

bool ValueIsNonZero(const Value& v) {
  switch (v.kind) {
    case Value::kExact: return !IsZero(v.exact);
    case Value::kDouble: return v.real != 0.0;
    case Value::kBoolean: return v.boolean != 0;
    case Value::kBased: return v.bits != 0;
  }
  return false;
}

double ValueToDouble(const Value& v) {
  switch (v.kind) {
    case Value::kExact: return ExactToDouble(v.exact);
    case Value::kDouble: return v.real;
    case Value::kBoolean: return double(v.boolean);
    case Value::kBased: return double(v.bits);
  }
  return 0.0;
}

// A finite double as mantissa * 2^exponent, the mantissa below 2^53.
struct BinaryParts {
  uint64_t mantissa;
  int exponent;
};

BinaryParts SplitDouble(double magnitude) {
  int exponent = 0;
  const double fraction = std::frexp(magnitude, &exponent);  // in [0.5, 1)
  return {uint64_t(std::ldexp(fraction, 53)), exponent - 53};
}

// The double's magnitude times `factor`, rounded half to even to an integer,
// exactly; false when that needs more than 127 bits.
bool ScaledDoubleMagnitude(double value, unsigned factor, U128& out) {
  const BinaryParts parts = SplitDouble(std::fabs(value));
  const U128 scaled = U128(parts.mantissa) * factor;  // below 2^53 * factor
  if (parts.exponent >= 0) {
    if (parts.exponent > 127 || (scaled >> (127 - parts.exponent)) != 0) return false;
    out = scaled << parts.exponent;
    return true;
  }
  const int shift = -parts.exponent;
  if (shift >= 100) {  // below 2^-30: rounds to 0
    out = 0;
    return true;
  }
  const U128 whole = scaled >> shift;
  const U128 rest = scaled - (whole << shift);
  const U128 half = U128{1} << (shift - 1);
  out = whole + ((rest > half || (rest == half && (whole & 1))) ? 1 : 0);
  return true;
}

// The exact decimal of a double, for a DECIMAL: a whole number keeps all its
// digits (123456789 as an R4 is 123456792); a fraction keeps 16 significant
// digits (7 for an R4).
Exact DoubleToDecimalDigits(const Value& v) {
  if (std::trunc(v.real) == v.real) {
    U128 magnitude = 0;
    if (ScaledDoubleMagnitude(v.real, 1, magnitude)) return ExactFromU128(std::signbit(v.real), magnitude, 0);
  }
  return ExactFromDoubleDigits(v.real, v.is_single ? 7 : 16);
}

// Rounds a double half to even into [minimum, maximum]: values from
// minimum - 0.5 (included) to maximum + 0.5 (excluded) are in range.
HRESULT DoubleToSigned(double value, int64_t minimum, int64_t maximum, int64_t& out) {
  if (std::isnan(value)) return DISP_E_OVERFLOW;
  const long double v = value;
  if (v < (long double)minimum - 0.5L || v >= (long double)maximum + 0.5L) return DISP_E_OVERFLOW;
  const long double rounded = std::nearbyintl(v);  // the default rounding is half to even
  if (rounded < (long double)minimum || rounded > (long double)maximum) return DISP_E_OVERFLOW;
  out = int64_t(rounded);
  return S_OK;
}

HRESULT DoubleToUnsigned(double value, uint64_t maximum, uint64_t& out) {
  if (std::isnan(value)) return DISP_E_OVERFLOW;
  const long double v = value;
  if (v < -0.5L || v >= (long double)maximum + 0.5L) return DISP_E_OVERFLOW;
  const long double rounded = std::nearbyintl(v);
  if (rounded > (long double)maximum) return DISP_E_OVERFLOW;
  out = uint64_t(rounded);
  return S_OK;
}

struct IntegerTarget {
  bool is_signed;
  int bits;
};

IntegerTarget IntegerTargetOf(VARTYPE vt) {
  switch (vt) {
    case VT_I1: return {true, 8};
    case VT_UI1: return {false, 8};
    case VT_I2: return {true, 16};
    case VT_UI2: return {false, 16};
    case VT_I4: case VT_INT: return {true, 32};
    case VT_UI4: case VT_UINT: return {false, 32};
    case VT_I8: return {true, 64};
    default: return {false, 64};  // VT_UI8
  }
}

bool IsIntegerType(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8:
      return true;
    default:
      return false;
  }
}

void StoreInteger(VARIANT& out, VARTYPE vt, uint64_t bits) {
  out.vt = vt;
  out.llVal = 0;
  switch (vt) {
    case VT_I1: out.cVal = CHAR(int8_t(bits)); break;
    case VT_UI1: out.bVal = BYTE(bits); break;
    case VT_I2: out.iVal = SHORT(bits); break;
    case VT_UI2: out.uiVal = USHORT(bits); break;
    case VT_I4: case VT_INT: out.lVal = LONG(uint32_t(bits)); break;
    case VT_UI4: case VT_UINT: out.ulVal = ULONG(bits); break;
    default: out.ullVal = bits; break;
  }
}

HRESULT ToInteger(const Value& v, VARTYPE source_vt, VARTYPE vt, VARIANT& out) {
  const IntegerTarget target = IntegerTargetOf(vt);
  const uint64_t unsigned_max = target.bits == 64 ? UINT64_MAX : (uint64_t{1} << target.bits) - 1;
  const int64_t signed_max = int64_t(unsigned_max >> 1);
  const int64_t signed_min = -signed_max - 1;

  if (v.kind == Value::kBased) {
    // &H and &O numbers fill the target's bits: &HFF is -1 as an I1.
    if (target.bits < 64 && v.bits > unsigned_max) return DISP_E_OVERFLOW;
    StoreInteger(out, vt, v.bits);
    return S_OK;
  }
  if (v.kind == Value::kBoolean) {
    // A boolean is its 16-bit value; unsigned targets take its bits.
    if (target.is_signed) {
      if (target.bits == 8 && (v.boolean < -128 || v.boolean > 127)) return DISP_E_OVERFLOW;
      StoreInteger(out, vt, uint64_t(int64_t(v.boolean)));
    } else {
      StoreInteger(out, vt, uint64_t(int64_t(v.boolean)) & unsigned_max);
    }
    return S_OK;
  }
  // Integers of the same size convert into each other bit for bit, as the
  // original does: 4294967295 is -1 as an I4, 255 is -1 as an I1, and -1 is
  // 18446744073709551615 as a UI8.
  if (IsIntegerType(source_vt) && IntegerTargetOf(source_vt).bits == target.bits && v.kind == Value::kExact) {
    uint64_t bits = 0;
    HRESULT hr;
    if (v.exact.negative) {
      int64_t value = 0;
      hr = ExactToSigned(v.exact, signed_min, 0, value);
      bits = uint64_t(value);
    } else {
      hr = ExactToUnsigned(v.exact, unsigned_max, bits);
    }
    if (FAILED(hr)) return hr;
    StoreInteger(out, vt, bits);
    return S_OK;
  }
  HRESULT hr;
  if (target.is_signed) {
    int64_t value = 0;
    hr = v.kind == Value::kExact ? ExactToSigned(v.exact, signed_min, signed_max, value)
                                 : DoubleToSigned(v.real, signed_min, signed_max, value);
    if (SUCCEEDED(hr)) StoreInteger(out, vt, uint64_t(value));
  } else {
    uint64_t value = 0;
    hr = v.kind == Value::kExact ? ExactToUnsigned(v.exact, unsigned_max, value)
                                 : DoubleToUnsigned(v.real, unsigned_max, value);
    if (SUCCEEDED(hr)) StoreInteger(out, vt, value);
  }
  return hr;
}

HRESULT ToReal(const Value& v, VARTYPE vt, VARIANT& out) {
  const double value = ValueToDouble(v);
  if (!std::isfinite(value) && !(v.kind == Value::kDouble && !std::isfinite(v.real))) return DISP_E_OVERFLOW;
  if (vt == VT_R4) {
    // Values that round to FLT_MAX are in range; from FLT_MAX plus half a
    // unit on they round to infinity.
    constexpr double kSingleLimit = 0x1.ffffffp+127;
    if (std::isfinite(value) && std::fabs(value) >= kSingleLimit) return DISP_E_OVERFLOW;
    out.vt = VT_R4;
    out.llVal = 0;
    out.fltVal = v.is_single ? v.single : float(value);
    return S_OK;
  }
  if (vt == VT_DATE) {
    if (!(value > kDateMin - 1.0 && value < kDateMax + 1.0)) return DISP_E_OVERFLOW;
    out.vt = VT_DATE;
    out.date = value;
    return S_OK;
  }
  out.vt = VT_R8;
  out.dblVal = value;
  return S_OK;
}

HRESULT ToCurrency(const Value& v, VARIANT& out) {
  CY cy{};
  switch (v.kind) {
    case Value::kBased: return DISP_E_OVERFLOW;  // as the original: &H numbers are no currency
    case Value::kBoolean: cy.int64 = int64_t(v.boolean) * 10000; break;
    case Value::kExact: {
      const HRESULT hr = ExactToCurrency(v.exact, cy);
      if (FAILED(hr)) return hr;
      break;
    }
    case Value::kDouble: {
      // The double's exact value times 10^4, rounded: near the limits a
      // product in doubles would lose the last units and the range check.
      U128 magnitude = 0;
      if (!std::isfinite(v.real) || !ScaledDoubleMagnitude(v.real, 10000, magnitude)) return DISP_E_OVERFLOW;
      const bool negative = std::signbit(v.real);
      if (magnitude > (negative ? (U128{1} << 63) : (U128{1} << 63) - 1)) return DISP_E_OVERFLOW;
      cy.int64 = negative ? (magnitude == 0 ? 0 : -int64_t(magnitude - 1) - 1) : int64_t(magnitude);
      break;
    }
  }
  out.vt = VT_CY;
  out.cyVal = cy;
  return S_OK;
}

HRESULT ToDecimal(const Value& v, VARIANT& out) {
  Exact exact;
  switch (v.kind) {
    case Value::kBased: exact = ExactFromU128(false, v.bits, 0); break;
    case Value::kBoolean: exact = ExactFromSigned(v.boolean); break;
    case Value::kExact: exact = v.exact; break;
    case Value::kDouble:
      if (!std::isfinite(v.real)) return DISP_E_OVERFLOW;
      exact = DoubleToDecimalDigits(v);
      break;
  }
  DECIMAL d;
  const HRESULT hr = ExactToDecimal(exact, d);
  if (FAILED(hr)) return hr;
  out.decVal = d;
  out.vt = VT_DECIMAL;  // after the decimal, which overlays vt
  return S_OK;
}

HRESULT ToText(const Value& v, USHORT flags, VARTYPE source_vt, VARIANT& out) {
  const NumberFormat format = CurrentFormat();
  std::u16string text;
  switch (v.kind) {
    case Value::kBoolean:
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) {
        text = v.boolean ? u"True" : u"False";
      } else {
        text = FromUtf8(std::to_string(v.boolean));
      }
      break;
    case Value::kBased: text = FromUtf8(std::to_string(v.bits)); break;
    case Value::kExact: text = ExactToText(v.exact, format); break;
    case Value::kDouble:
      if (source_vt == VT_DATE) {
        // Only the dates of the years 100 to 9999 have a text.
        if (!(v.real > kDateMin - 1.0 && v.real < kDateMax + 1.0)) return E_INVALIDARG;
        text = DateToText(v.real);
      } else {
        text = RealToText(v.is_single ? double(v.single) : v.real, v.is_single, format);
      }
      break;
  }
  BSTR result = SysAllocStringLen(text.data(), UINT(text.size()));
  if (!result) return E_OUTOFMEMORY;
  out.vt = VT_BSTR;
  out.bstrVal = result;
  return S_OK;
}

// Reads a plain value (no reference, no array) into its neutral form.
HRESULT ReadValue(const VARIANT& src, Value& v) {
  switch (src.vt) {
    case VT_I1: v.exact = ExactFromSigned(int8_t(src.cVal)); return S_OK;
    case VT_UI1: v.exact = ExactFromSigned(src.bVal); return S_OK;
    case VT_I2: v.exact = ExactFromSigned(src.iVal); return S_OK;
    case VT_UI2: v.exact = ExactFromSigned(src.uiVal); return S_OK;
    case VT_I4: case VT_INT: v.exact = ExactFromSigned(src.lVal); return S_OK;
    case VT_UI4: case VT_UINT: v.exact = ExactFromSigned(src.ulVal); return S_OK;
    case VT_I8: v.exact = ExactFromSigned(src.llVal); return S_OK;
    case VT_UI8: v.exact = ExactFromU128(false, src.ullVal, 0); return S_OK;
    case VT_CY: {
      v.exact = ExactFromSigned(src.cyVal.int64);
      if (!IsZero(v.exact)) v.exact.exponent = -4;
      return S_OK;
    }
    case VT_DECIMAL: {
      if (src.decVal.scale > 28) return DISP_E_BADVARTYPE;
      v.exact = ExactFromDecimal(src.decVal);
      return S_OK;
    }
    case VT_R4:
      v.kind = Value::kDouble;
      v.is_single = true;
      v.single = src.fltVal;
      v.real = src.fltVal;
      return S_OK;
    case VT_R8: case VT_DATE:
      v.kind = Value::kDouble;
      v.real = src.dblVal;
      return S_OK;
    case VT_BOOL:
      v.kind = Value::kBoolean;
      v.boolean = src.boolVal;
      return S_OK;
    case VT_EMPTY:
      v.exact = Exact{};
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

bool IsSupportedTarget(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DECIMAL: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

HRESULT ConvertValue(VARIANT& out, const VARIANT& src, LCID lcid, USHORT flags, VARTYPE vt, int depth);

// The value property of an object (DISPID_VALUE), converted to vt.
HRESULT ConvertObject(VARIANT& out, IUnknown* object, bool is_dispatch, LCID lcid, USHORT flags, VARTYPE vt,
                      int depth) {
  if (!object && (vt == VT_UNKNOWN || vt == VT_DISPATCH)) {
    out.vt = vt;  // no object converts to no object
    out.punkVal = nullptr;
    return S_OK;
  }
  if (!object) return DISP_E_TYPEMISMATCH;
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    void* interface_pointer = nullptr;
    const HRESULT hr = object->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch, &interface_pointer);
    if (FAILED(hr) || !interface_pointer) return hr == E_NOINTERFACE || SUCCEEDED(hr) ? DISP_E_TYPEMISMATCH : hr;
    out.vt = vt;
    out.punkVal = static_cast<IUnknown*>(interface_pointer);
    return S_OK;
  }
  if ((flags & VARIANT_NOVALUEPROP) || depth > 0) return DISP_E_TYPEMISMATCH;
  IDispatch* dispatch = nullptr;
  if (is_dispatch) {
    dispatch = static_cast<IDispatch*>(object);
    dispatch->AddRef();
  } else {
    void* interface_pointer = nullptr;
    if (FAILED(object->QueryInterface(IID_IDispatch, &interface_pointer)) || !interface_pointer) {
      return DISP_E_TYPEMISMATCH;
    }
    dispatch = static_cast<IDispatch*>(interface_pointer);
  }
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  Variant value;
  HRESULT hr =
      dispatch->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, value.get(), nullptr, nullptr);
  dispatch->Release();
  if (FAILED(hr)) return hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_UNKNOWNNAME ? DISP_E_TYPEMISMATCH : hr;
  return ConvertValue(out, *value.get(), lcid, flags, vt, depth + 1);
}

HRESULT ConvertValue(VARIANT& out, const VARIANT& src, LCID lcid, USHORT flags, VARTYPE vt, int depth) {
  VariantInit(&out);
  if (vt == VT_EMPTY) return S_OK;
  if (src.vt == vt) return VariantCopy(&out, &src);
  if (src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN) {
    return ConvertObject(out, src.punkVal, src.vt == VT_DISPATCH, lcid, flags, vt, depth);
  }
  if (vt == VT_NULL) {
    if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out.vt = VT_NULL;
    return S_OK;
  }
  if (src.vt == VT_NULL || src.vt == VT_ERROR || vt == VT_ERROR || vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    return DISP_E_TYPEMISMATCH;
  }
  if (src.vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
  if (src.vt == VT_EMPTY && vt == VT_BSTR) {
    out.bstrVal = SysAllocStringLen(u"", 0);
    if (!out.bstrVal) return E_OUTOFMEMORY;
    out.vt = VT_BSTR;
    return S_OK;
  }

  Value v;
  if (src.vt == VT_BSTR) {
    const std::u16string_view text = BstrView(src.bstrVal);
    if (vt == VT_BSTR) return VariantCopy(&out, &src);
    if (vt == VT_BOOL) {
      // The words of the boolean values, then any number.
      const std::u16string_view word = TrimBlanks(text);
      if (EqualsAsciiIgnoringCase(word, "True") || EqualsAsciiIgnoringCase(word, "#TRUE#")) {
        out.vt = VT_BOOL;
        out.boolVal = VARIANT_TRUE;
        return S_OK;
      }
      if (EqualsAsciiIgnoringCase(word, "False") || EqualsAsciiIgnoringCase(word, "#FALSE#")) {
        out.vt = VT_BOOL;
        out.boolVal = VARIANT_FALSE;
        return S_OK;
      }
    }
    ParsedNumber parsed;
    const HRESULT hr = ParseNumber(text, CurrentFormat(), parsed);
    if (FAILED(hr)) {
      if (vt == VT_DATE && hr == DISP_E_TYPEMISMATCH) {
        if (const std::optional<double> date = DateFromText(text)) {
          out.vt = VT_DATE;
          out.date = *date;
          return S_OK;
        }
      }
      return hr;
    }
    if (parsed.based && (vt == VT_R4 || vt == VT_R8 || vt == VT_BOOL || vt == VT_DATE)) {
      // As a real or a boolean an &H / &O number is a signed 32-bit number
      // as the original reads it: up to &H7FFFFFFF itself, &H80000000 the
      // lowest I4, anything above it overflows. No date is read from one.
      if (vt == VT_DATE) return DISP_E_TYPEMISMATCH;
      if (parsed.bits > 0x80000000u) return DISP_E_OVERFLOW;
      v.kind = Value::kDouble;
      v.real = parsed.bits == 0x80000000u ? -2147483648.0 : double(parsed.bits);
    } else if (parsed.based) {
      v.kind = Value::kBased;
      v.bits = parsed.bits;
    } else {
      v.exact = std::move(parsed.exact);
    }
    if (vt == VT_BOOL || vt == VT_DATE) {
      // Both read the number as a double first.
      const double real = ValueToDouble(v);
      if (!std::isfinite(real)) return DISP_E_OVERFLOW;
      v = Value{};
      v.kind = Value::kDouble;
      v.real = real;
    }
  } else {
    const HRESULT hr = ReadValue(src, v);
    if (FAILED(hr)) return hr;
  }

  if (IsIntegerType(vt)) return ToInteger(v, src.vt, vt, out);
  switch (vt) {
    case VT_R4: case VT_R8: case VT_DATE: return ToReal(v, vt, out);
    case VT_CY: return ToCurrency(v, out);
    case VT_DECIMAL: return ToDecimal(v, out);
    case VT_BOOL:
      out.vt = VT_BOOL;
      out.boolVal = ValueIsNonZero(v) ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case VT_BSTR: return ToText(v, flags, src.vt, out);
    default: return DISP_E_TYPEMISMATCH;
  }
}

}  // namespace

PLATFORM_API HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, USHORT flags,
                                         VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if ((vt & ~VT_TYPEMASK) != 0) return (vt & VT_ARRAY) && vt == src->vt ? VariantCopy(dest, src) : DISP_E_BADVARTYPE;
  if (!IsSupportedTarget(vt)) return DISP_E_BADVARTYPE;

  // Work on a plain copy of the source: references are followed (a VARIANT
  // by reference included), and dest may be src.
  Variant value;
  HRESULT hr = VariantCopyInd(value.get(), src);
  if (FAILED(hr)) return hr;
  Variant result;
  hr = ConvertValue(*result.get(), *value.get(), lcid, flags, vt, 0);
  if (FAILED(hr)) return hr;
  hr = VariantClear(dest);  // the caller's old value gives way to the result
  if (FAILED(hr)) return hr;
  result.release(dest);
  return S_OK;
}

PLATFORM_API HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
  return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, vt);
}
