// Text read as numbers, dates, booleans, currency and decimals by
// VariantChangeType. The first byte picks the number settings (decimal and
// thousands separators, currency symbol); the rest is UTF-8 text. Every
// conversion that succeeds must give the asked type, convert the same in
// place, and have a text of its own that reads back: to the same value for
// the exact types (integers, CY, DECIMAL, BOOL), to a value as near as the
// digits written allow for R4, R8 and DATE.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/com/oleauto.h"
#include "platform/com/utf.h"
#include "platform/com/variant_change_type.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Settings {
  const char* decimal;
  const char* thousands;
  const char* currency;
};

// The default settings, and the separators of some other common locales.
constexpr Settings kSettings[] = {
    {".", ",", "$"},
    {",", ".", "\xE2\x82\xAC"},       // 1.234,5 €
    {",", "\xC2\xA0", "\xC2\xA3"},    // 1 234,5 £ (no-break space)
    {".", "'", "Fr"},                 // 1'234.5 Fr (first character: F)
};

const VARTYPE kTargets[] = {VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_I8, VT_UI8, VT_INT,
                            VT_UINT, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BOOL, VT_DECIMAL};

bool IsExactType(VARTYPE vt) { return vt != VT_R4 && vt != VT_R8 && vt != VT_DATE; }

// The moment a DATE stands for, in seconds from 30 December 1899: the whole
// days count from there, the fraction is the time of that day whatever the
// sign (so -0.5 and 0.5 are both noon of that day).
double Moment(double date) {
  const double days = std::trunc(date);
  return (days + std::fabs(date - days)) * 86400.0;
}

// A number or date read back from its own text: R8 keeps 15 significant
// digits, R4 7, a date is written to the nearest second (the last second of
// 9999 to the second before it).
bool CloseEnough(VARTYPE vt, const VARIANT& value, const VARIANT& back) {
  switch (vt) {
    case VT_R8: return std::fabs(back.dblVal - value.dblVal) <= 1e-14 * std::fabs(value.dblVal) + 1e-320;
    case VT_R4:
      return std::fabs(double(back.fltVal) - double(value.fltVal)) <= 1e-6 * std::fabs(double(value.fltVal)) + 1e-44;
    default: return std::fabs(Moment(back.date) - Moment(value.date)) <= 1.0;
  }
}

// The mantissa and scale of a DECIMAL without trailing fraction zeros.
void Normalize(const DECIMAL& d, unsigned __int128& mantissa, int& scale, bool& negative) {
  mantissa = (static_cast<unsigned __int128>(d.Hi32) << 64) | d.Lo64;
  scale = d.scale;
  while (scale > 0 && mantissa % 10 == 0) {
    mantissa /= 10;
    --scale;
  }
  negative = mantissa != 0 && (d.sign & DECIMAL_NEG) != 0;
}

bool SameValue(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_DECIMAL: {
      unsigned __int128 ma, mb;
      int sa, sb;
      bool na, nb;
      Normalize(a.decVal, ma, sa, na);
      Normalize(b.decVal, mb, sb, nb);
      return ma == mb && sa == sb && na == nb;
    }
    case VT_I1: return a.cVal == b.cVal;
    case VT_UI1: return a.bVal == b.bVal;
    case VT_I2: return a.iVal == b.iVal;
    case VT_UI2: return a.uiVal == b.uiVal;
    case VT_BOOL: return a.boolVal == b.boolVal;
    case VT_I4: case VT_INT: return a.lVal == b.lVal;
    case VT_UI4: case VT_UINT: return a.ulVal == b.ulVal;
    case VT_R4: return std::memcmp(&a.fltVal, &b.fltVal, sizeof a.fltVal) == 0;
    default: return a.llVal == b.llVal;  // I8, UI8, CY, R8, DATE
  }
}

struct IntegerRange {
  VARTYPE vt;
  __int128 minimum;
  __int128 maximum;
};

constexpr IntegerRange kIntegerRanges[] = {
    {VT_I1, INT8_MIN, INT8_MAX},   {VT_UI1, 0, UINT8_MAX},   {VT_I2, INT16_MIN, INT16_MAX},
    {VT_UI2, 0, UINT16_MAX},       {VT_I4, INT32_MIN, INT32_MAX}, {VT_UI4, 0, UINT32_MAX},
    {VT_INT, INT32_MIN, INT32_MAX}, {VT_UINT, 0, UINT32_MAX}, {VT_I8, INT64_MIN, INT64_MAX},
    {VT_UI8, 0, UINT64_MAX},
};

__int128 IntegerOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: case VT_INT: return v.lVal;
    case VT_UI4: case VT_UINT: return v.ulVal;
    case VT_I8: return v.llVal;
    default: return v.ullVal;
  }
}

// A plain decimal ("-123.4500", at most 18 integer and 10 fraction digits)
// read independently: the DECIMAL, I8 (half to even) and R8 it must give.
struct PlainDecimal {
  bool negative = false;
  unsigned __int128 mantissa = 0;
  int scale = 0;
  std::string text;  // for strtod
};

bool ReadPlainDecimal(std::u16string_view text, PlainDecimal& out) {
  size_t i = 0;
  if (i < text.size() && text[i] == u'-') {
    out.negative = true;
    out.text += '-';
    ++i;
  }
  size_t whole = 0, fraction = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++whole) {
    out.mantissa = out.mantissa * 10 + unsigned(text[i] - u'0');
    out.text += char(text[i]);
  }
  if (i < text.size() && text[i] == u'.') {
    out.text += '.';
    for (++i; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++fraction) {
      out.mantissa = out.mantissa * 10 + unsigned(text[i] - u'0');
      out.text += char(text[i]);
    }
  }
  out.scale = int(fraction);
  return i == text.size() && whole >= 1 && whole <= 18 && fraction <= 10;
}

void CheckPlainDecimal(const VARIANT& source, const PlainDecimal& plain) {
  VARIANT value;
  VariantInit(&value);
  Check(VariantChangeType(&value, &source, 0, VT_DECIMAL) == S_OK);
  VARIANT expected;
  std::memset(&expected, 0, sizeof expected);  // the DECIMAL fills the whole VARIANT
  expected.decVal.Lo64 = uint64_t(plain.mantissa);
  expected.decVal.Hi32 = ULONG(plain.mantissa >> 64);
  expected.decVal.scale = BYTE(plain.scale);
  expected.decVal.sign = plain.negative ? DECIMAL_NEG : 0;
  expected.vt = VT_DECIMAL;
  Check(SameValue(value, expected));

  // Half to even; 18 digits always fit in an I8.
  unsigned __int128 power = 1;
  for (int k = 0; k < plain.scale; ++k) power *= 10;
  unsigned __int128 rounded = plain.mantissa / power;
  const unsigned __int128 rest = plain.mantissa % power;
  if (rest * 2 > power || (rest * 2 == power && (rounded & 1))) ++rounded;
  Check(VariantChangeType(&value, &source, 0, VT_I8) == S_OK);
  Check(value.llVal == (plain.negative ? -int64_t(rounded) : int64_t(rounded)));

  // Correctly rounded, as strtod reads it: below 2^53 the digits times a
  // power of ten are exact, and fractions are read in one step.
  Check(VariantChangeType(&value, &source, 0, VT_R8) == S_OK);
  const double reference = std::strtod(plain.text.c_str(), nullptr);
  if (std::fabs(reference) < 9007199254740992.0 || plain.scale > 0) {
    Check(value.dblVal == reference || (reference == 0.0 && value.dblVal == 0.0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Settings& settings = kSettings[data[0] % (sizeof kSettings / sizeof kSettings[0])];
  setenv("VANTREL_DECIMAL_SEPARATOR", settings.decimal, 1);
  setenv("VANTREL_THOUSANDS_SEPARATOR", settings.thousands, 1);
  setenv("VANTREL_CURRENCY_SYMBOL", settings.currency, 1);

  const std::u16string text = FromUtf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!source.bstrVal) return 0;

  PlainDecimal plain;
  if (data[0] % (sizeof kSettings / sizeof kSettings[0]) == 0 && ReadPlainDecimal(text, plain)) {
    CheckPlainDecimal(source, plain);
  }

  // A decimal number (not &H or &O, whose bits fill the target) is one
  // integer for every integer type that can hold it.
  if (text.find(u'&') == std::u16string::npos) {
    bool have = false;
    __int128 integer = 0;
    size_t mismatches = 0;
    for (const IntegerRange& range : kIntegerRanges) {
      VARIANT value;
      VariantInit(&value);
      const HRESULT hr = VariantChangeType(&value, &source, 0, range.vt);
      if (hr == S_OK) {
        Check(range.minimum <= IntegerOf(value) && IntegerOf(value) <= range.maximum);
        if (have) Check(IntegerOf(value) == integer);
        have = true;
        integer = IntegerOf(value);
      } else if (hr == DISP_E_TYPEMISMATCH) {
        ++mismatches;
      }
    }
    // Text that is no number for one integer type is none for all of them.
    Check(mismatches == 0 || mismatches == sizeof kIntegerRanges / sizeof kIntegerRanges[0]);
    if (have) {
      for (const IntegerRange& range : kIntegerRanges) {
        VARIANT value;
        VariantInit(&value);
        const HRESULT hr = VariantChangeType(&value, &source, 0, range.vt);
        Check((hr == S_OK) == (range.minimum <= integer && integer <= range.maximum));
      }
    }
  }

  for (VARTYPE vt : kTargets) {
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = VariantChangeType(&value, &source, 0, vt);
    Check(hr == S_OK || hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW);

    // In place, on a copy of the text: the same result.
    VARIANT inPlace;
    VariantInit(&inPlace);
    Check(VariantCopy(&inPlace, &source) == S_OK);
    const HRESULT inPlaceHr = VariantChangeType(&inPlace, &inPlace, 0, vt);
    Check(inPlaceHr == hr);
    if (FAILED(hr)) {
      Check(inPlace.vt == VT_BSTR);  // left as it was
      VariantClear(&inPlace);
      continue;
    }
    Check(value.vt == vt);
    Check(SameValue(value, inPlace));
    VariantClear(&inPlace);

    VARIANT written;
    VariantInit(&written);
    Check(VariantChangeType(&written, &value, 0, VT_BSTR) == S_OK);
    Check(written.vt == VT_BSTR && written.bstrVal != nullptr);
    VARIANT back;
    VariantInit(&back);
    const HRESULT backHr = VariantChangeType(&back, &written, 0, vt);
    if (IsExactType(vt)) {
      Check(backHr == S_OK);
      Check(SameValue(back, value));
    } else if (vt == VT_R8 && std::fabs(value.dblVal) > 1.797693134862315e308) {
      // Fifteen digits of the largest doubles round past the largest double.
      Check(backHr == S_OK || backHr == DISP_E_OVERFLOW);
    } else {
      Check(backHr == S_OK);
      Check(back.vt == vt && CloseEnough(vt, value, back));
    }
    VariantClear(&back);
    VariantClear(&written);
    VariantClear(&value);
  }
  VariantClear(&source);
  return 0;
}
