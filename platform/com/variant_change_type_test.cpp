/*
 * Checks VariantChangeType and VariantChangeTypeEx in two ways. Rows of tab-separated tables are
 * read by ReadTable, turned into a source VARIANT by MakeSource, converted, written back as text
 * by Describe and compared with the expected text, so MakeSource, Describe and the tables must
 * share one notation. Hand-written tests cover what a row cannot express: conversion in place,
 * references, kept destinations, flags, separators taken from the environment, and objects with a
 * value property.
 */
#include "platform/com/variant_change_type.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/test_counted_object.h"
#include "platform/com/utf.h"
#include "testing/test_support.h"

namespace {

// Maps the type names used in the tables to VARTYPEs. The callers look names up with at(), so a
// name absent here throws instead of being taken for VT_EMPTY.
const std::map<std::string, VARTYPE>& TypeNames() {
  static const std::map<std::string, VARTYPE> names = {
      {"EMPTY", VT_EMPTY}, {"NULL", VT_NULL},   {"I1", VT_I1},     {"UI1", VT_UI1},   {"I2", VT_I2},
      {"UI2", VT_UI2},     {"I4", VT_I4},       {"UI4", VT_UI4},   {"I8", VT_I8},     {"UI8", VT_UI8},
      {"INT", VT_INT},     {"UINT", VT_UINT},   {"R4", VT_R4},     {"R8", VT_R8},     {"CY", VT_CY},
      {"DATE", VT_DATE},   {"BSTR", VT_BSTR},   {"BOOL", VT_BOOL}, {"ERROR", VT_ERROR}, {"DECIMAL", VT_DECIMAL},
  };
  return names;
}

// A DECIMAL from its decimal text ("-123.456"), read independently of the
// code under test.
DECIMAL DecimalFromText(const std::string& text) {
  // Must start zeroed: the sign is set only when a '-' is met, and the scale is counted up from 0.
  DECIMAL d{};
  unsigned __int128 mantissa = 0;
  bool fraction = false;
  for (char c : text) {
    if (c == '-') d.sign = DECIMAL_NEG;
    else if (c == '.') fraction = true;
    else {
      // The point only switches on the counting of the scale, so "-123.456" ends as mantissa
      // 123456, scale 3 and the negative sign. Any character other than '-' and '.' is taken for a
      // digit.
      mantissa = mantissa * 10 + unsigned(c - '0');
      if (fraction) ++d.scale;
    }
  }
  // A DECIMAL holds a 96-bit mantissa: the low 64 bits go to Lo64 and the 32 above them to Hi32. A
  // text with more digits than that would lose its top bits here.
  d.Hi32 = ULONG(mantissa >> 64);
  d.Lo64 = ULONGLONG(mantissa);
  return d;
}

// Writes a DECIMAL by value, not by representation: 1.50 with scale 2 and 1.5 with scale 1 both
// give "1.5", so a table row does not pin down the scale of a result.
std::string DecimalToText(const DECIMAL& d) {
  unsigned __int128 mantissa = (static_cast<unsigned __int128>(d.Hi32) << 64) | d.Lo64;
  std::string digits;
  // The body runs once even for mantissa 0, which gives "0" and not an empty text.
  do {
    digits.insert(digits.begin(), char('0' + int(mantissa % 10)));
    mantissa /= 10;
  } while (mantissa);
  // Pads with zeros until one digit stands before the point. Mantissa 5 with scale 3 has one
  // digit, gets 3 - 1 + 1 = 3 zeros to become "0005", and then "0.005" once the point is inserted.
  if (digits.size() <= d.scale) digits.insert(0, d.scale - digits.size() + 1, '0');
  if (d.scale) {
    digits.insert(digits.size() - d.scale, ".");
    while (digits.back() == '0') digits.pop_back();
    // When the whole fraction was zeros the point is left at the end: "2.00" has shrunk to "2."
    // and becomes "2".
    if (digits.back() == '.') digits.pop_back();
  }
  // A negative zero is written as "0", without its sign.
  return (d.sign & DECIMAL_NEG) && digits != "0" ? "-" + digits : digits;
}

// The source VARIANT a table row describes; BSTRs are owned by the VARIANT.
VARIANT MakeSource(VARTYPE vt, const std::string& text) {
  VARIANT v;
  VariantInit(&v);
  switch (vt) {
    case VT_EMPTY: case VT_NULL: break;
    case VT_BSTR: {
      // The tables are UTF-8 while a BSTR holds UTF-16, so non-ASCII input such as a no-break
      // space has to be converted first.
      const std::u16string wide = FromUtf8(text);
      v.bstrVal = SysAllocStringLen(wide.data(), UINT(wide.size()));
      break;
    }
    case VT_I1: v.cVal = CHAR(std::stoll(text)); break;
    case VT_UI1: v.bVal = BYTE(std::stoull(text)); break;
    case VT_I2: v.iVal = SHORT(std::stoll(text)); break;
    case VT_UI2: v.uiVal = USHORT(std::stoull(text)); break;
    case VT_I4: case VT_INT: v.lVal = LONG(std::stoll(text)); break;
    case VT_UI4: case VT_UINT: v.ulVal = ULONG(std::stoull(text)); break;
    case VT_I8: v.llVal = std::stoll(text); break;
    case VT_UI8: v.ullVal = std::stoull(text); break;
    case VT_R4: v.fltVal = std::strtof(text.c_str(), nullptr); break;
    // A DATE is a double counting days, so both types go through the same member of the union.
    case VT_R8: case VT_DATE: v.dblVal = std::strtod(text.c_str(), nullptr); break;
    // Currency is given as its raw 64-bit integer in ten-thousandths: 25000 in the table means
    // 2.5. Describe writes it the same way.
    case VT_CY: v.cyVal.int64 = std::stoll(text); break;
    // Takes the stored number, not a word: VARIANT_TRUE is written as -1.
    case VT_BOOL: v.boolVal = VARIANT_BOOL(std::stoi(text)); break;
    // Base 0 lets the table give the code in hexadecimal with a 0x prefix, the form Describe
    // writes.
    case VT_ERROR: v.scode = SCODE(std::stoul(text, nullptr, 0)); break;
    case VT_DECIMAL: v.decVal = DecimalFromText(text); break;
  }
  // The type is set after the value because a DECIMAL covers the whole VARIANT, including the
  // bytes of vt. Setting it earlier would let the VT_DECIMAL case overwrite it.
  v.vt = vt;
  return v;
}

// The result written the way the table writes it.
std::string Describe(const VARIANT& v) {
  char text[64];
  switch (v.vt) {
    case VT_I1: return std::to_string(int(v.cVal));
    case VT_UI1: return std::to_string(v.bVal);
    case VT_I2: return std::to_string(v.iVal);
    case VT_UI2: return std::to_string(v.uiVal);
    case VT_I4: case VT_INT: return std::to_string(v.lVal);
    case VT_UI4: case VT_UINT: return std::to_string(v.ulVal);
    case VT_I8: return std::to_string(v.llVal);
    case VT_UI8: return std::to_string(v.ullVal);
    // Nine significant digits tell any two floats apart, and the 17 used below do the same for
    // doubles, so a result that is off by its last bit shows up as a mismatch.
    case VT_R4: std::snprintf(text, sizeof text, "%.9g", double(v.fltVal)); return text;
    case VT_R8: case VT_DATE: std::snprintf(text, sizeof text, "%.17g", v.dblVal); return text;
    case VT_CY: return std::to_string(v.cyVal.int64);
    case VT_BOOL: return std::to_string(v.boolVal);
    case VT_ERROR: std::snprintf(text, sizeof text, "0x%08x", unsigned(v.scode)); return text;
    case VT_DECIMAL: return "dec:" + DecimalToText(v.decVal);
    // The quotes keep an empty string visible as "" and the text "42" apart from the number 42.
    // The length comes from the BSTR, so embedded NULs are not cut off.
    case VT_BSTR: return "\"" + ToUtf8(std::u16string(v.bstrVal, SysStringLen(v.bstrVal))) + "\"";
    default: return "vt " + std::to_string(v.vt);
  }
}

// One table line, with all columns kept as text. hresult is written like 0x00000000, result is in
// the notation of Describe or "-" for a failure, and line serves only the failure messages.
struct Row {
  int line;
  std::string from, input, to, hresult, result;
};

// A file that cannot be opened gives an empty vector and no failure here, so callers must check
// the number of rows.
std::vector<Row> ReadTable(const char* path) {
  std::ifstream file(vantrel::testing::SourcePath(path));
  std::vector<Row> rows;
  std::string line;
  // Blank and comment lines are counted too, so the number matches the line in the file.
  for (int number = 1; std::getline(file, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) fields.push_back(field);
    // getline yields no field after a final tab, so a row whose last column is empty has four
    // fields and is reported. An empty input column in the middle is kept. A malformed row fails
    // the test, but the rows after it are still read.
    if (fields.size() != 5) {
      ADD_FAILURE() << "line " << number << " has " << fields.size() << " fields";
      continue;
    }
    rows.push_back({number, fields[0], fields[1], fields[2], fields[3], fields[4]});
  }
  return rows;
}

// Every row must be answered as the table says; a failed conversion leaves
// dest empty.
void ExpectRows(const std::vector<Row>& rows) {
  int mismatches = 0;
  for (const Row& row : rows) {
    const VARTYPE from = TypeNames().at(row.from);
    const VARTYPE to = TypeNames().at(row.to);
    VARIANT src = MakeSource(from, row.input);
    VARIANT dest;
    VariantInit(&dest);
    // Uses the US English locale and no flags, which is what the expected texts assume.
    const HRESULT hr = VariantChangeTypeEx(&dest, &src, 0x0409, 0, to);
    char hr_text[16];
    std::snprintf(hr_text, sizeof hr_text, "0x%08x", unsigned(hr));
    const std::string result = SUCCEEDED(hr) ? Describe(dest) : "-";
    // The type is compared separately because the text does not show it: 42 as VT_I2 and 42 as
    // VT_I4 are both described as "42".
    if (hr_text != row.hresult || result != row.result || (SUCCEEDED(hr) && dest.vt != to)) {
      ++mismatches;
      ADD_FAILURE() << "line " << row.line << ": " << row.from << " [" << row.input << "] -> " << row.to
                    << ": expected " << row.hresult << " " << row.result << ", got " << hr_text << " " << result;
    }
    if (FAILED(hr)) {
      EXPECT_EQ(dest.vt, VT_EMPTY) << "line " << row.line << ": a failed conversion changed dest";
    }
    // Both may own a BSTR, so both are cleared for each row, also after a mismatch.
    VariantClear(&dest);
    VariantClear(&src);
  }
  EXPECT_EQ(mismatches, 0);
}

// Every conversion the original platform was seen to answer.
TEST(VariantChangeType, MatchesTheRecordedAnswersOfTheOriginal) {
  const std::vector<Row> rows = ReadTable("platform/com/testdata/conversions.tsv");
  // Without this bound an unreadable or truncated table would pass, since ExpectRows finds no
  // mismatch in zero rows.
  ASSERT_GT(rows.size(), 900u);
  ExpectRows(rows);
}

// The answers probed for the harder cases: texts with large exponents, reals
// near the CY, DECIMAL and R4 limits, integers of the same size and of
// different signs, &H numbers as reals and booleans, no-break spaces.
TEST(VariantChangeType, MatchesTheProbedAnswersOfThePlatform) {
  const std::vector<Row> rows = ReadTable("platform/com/testdata/conversions_probed.tsv");
  ASSERT_GT(rows.size(), 150u);
  ExpectRows(rows);
}

BSTR Text(const char16_t* text) { return SysAllocString(text); }

TEST(VariantChangeType, InPlaceReferencesAndFailuresLeaveDestAlone) {
  // In place: the BSTR is replaced by the number.
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = Text(u"1,000.5");
  // The text reads as 1000.5, and half to even rounds it down to 1000.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 1000);

  // By reference, through a VARIANT by reference too.
  double number = 2.5;
  VARIANT ref;
  ref.vt = VT_R8 | VT_BYREF;
  ref.pdblVal = &number;
  VARIANT inner;
  inner.vt = VT_R8 | VT_BYREF;
  inner.pdblVal = &number;
  VARIANT via_variant;
  via_variant.vt = VT_VARIANT | VT_BYREF;
  via_variant.pvarVal = &ref;
  VARIANT out;
  VariantInit(&out);
  // via_variant points to ref, which is itself VT_BYREF.
  EXPECT_NE(VariantChangeType(&out, &via_variant, 0, VT_I2), S_OK);  // a reference to a reference is refused
  // v holds the plain VT_I4 1000 from the first step, so only one reference has to be followed.
  via_variant.pvarVal = &v;
  ASSERT_EQ(VariantChangeType(&out, &via_variant, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(out.bstrVal), u"1000");
  VariantClear(&out);
  ASSERT_EQ(VariantChangeType(&out, &inner, 0, VT_I2), S_OK);
  // 2.5 lies halfway between 2 and 3 and goes to the even 2.
  EXPECT_EQ(out.iVal, 2);
  EXPECT_EQ(number, 2.5);  // the referenced value is not changed

  // A failure keeps what dest held.
  VARIANT keep;
  keep.vt = VT_BSTR;
  keep.bstrVal = Text(u"kept");
  VARIANT big;
  big.vt = VT_R8;
  big.dblVal = 1e10;
  // 1e10 is above 2147483647, the largest VT_I4.
  EXPECT_EQ(VariantChangeType(&keep, &big, 0, VT_I4), DISP_E_OVERFLOW);
  ASSERT_EQ(keep.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(keep.bstrVal), u"kept");
  VariantClear(&keep);

  // The target type is judged before the value: 1e10 would overflow VT_I4, yet VT_I4 with VT_BYREF
  // is answered with DISP_E_BADVARTYPE.
  EXPECT_EQ(VariantChangeType(&out, &big, 0, VT_RECORD), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(&out, &big, 0, VT_I4 | VT_BYREF), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(nullptr, &big, 0, VT_I4), E_INVALIDARG);
}

TEST(VariantChangeType, BooleansAndDates) {
  VARIANT b;
  b.vt = VT_BOOL;
  b.boolVal = VARIANT_TRUE;
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(VariantChangeType(&out, &b, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(out.bstrVal), u"True");
  VariantClear(&out);

  VARIANT empty;
  VariantInit(&empty);
  ASSERT_EQ(VariantChangeType(&out, &empty, 0, VT_BSTR), S_OK);
  EXPECT_EQ(SysStringLen(out.bstrVal), 0u);
  VariantClear(&out);

  struct DateCase {
    double date;
    const char16_t* text;
  };
  // The whole part counts days from 12/30/1899 and the fraction is the time of day, counted
  // forward even for negative dates: -1.25 is day -1, 12/29/1899, at 6:00 AM. Day 0 is written as
  // a time alone, so 0.0 still gives "12:00:00 AM".
  const DateCase dates[] = {
      {36527.0, u"1/2/2000"},         {0.5, u"12:00:00 PM"},           {0.0, u"12:00:00 AM"},
      {36527.25, u"1/2/2000 6:00:00 AM"}, {-1.25, u"12/29/1899 6:00:00 AM"}, {2958465.0, u"12/31/9999"},
  };
  for (const DateCase& c : dates) {
    VARIANT d;
    d.vt = VT_DATE;
    d.date = c.date;
    ASSERT_EQ(VariantChangeType(&out, &d, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(out.bstrVal), c.text) << c.date;
    // And back from the text.
    VARIANT back;
    VariantInit(&back);
    ASSERT_EQ(VariantChangeType(&back, &out, 0, VT_DATE), S_OK) << ToUtf8(c.text);
    EXPECT_DOUBLE_EQ(back.date, c.date);
    VariantClear(&out);
  }
  // Times are written to the second; one that rounds up to midnight is the
  // next day, which for a negative date is the day nearer to day 0; the last
  // second of the last day stays on that day.
  const DateCase rounded[] = {
      {0.99999999, u"12/31/1899"},
      {-1.99999999, u"12:00:00 AM"},
      {-2.99999999, u"12/29/1899"},
      {-657434.99999999, u"1/2/100"},
      {2958465.99999999, u"12/31/9999 11:59:59 PM"},
  };
  // Each fraction lies under a millisecond before midnight. -1.99999999 is day -1 and rounds up to
  // day 0 at midnight, written as a time alone; -2.99999999 moves from 12/28 to 12/29/1899. The
  // rounding loses the original value, so there is no way back to check.
  for (const DateCase& c : rounded) {
    VARIANT d;
    d.vt = VT_DATE;
    d.date = c.date;
    ASSERT_EQ(VariantChangeType(&out, &d, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(out.bstrVal), c.text) << c.date;
    VariantClear(&out);
  }
  VARIANT far;
  far.vt = VT_DATE;
  far.date = 1e10;
  // A date past the last day, 2958465, is answered with E_INVALIDARG and not with DISP_E_OVERFLOW.
  EXPECT_EQ(VariantChangeType(&out, &far, 0, VT_BSTR), E_INVALIDARG);
  VARIANT bad;
  bad.vt = VT_BSTR;
  bad.bstrVal = Text(u"2/30/2000");
  // The text has the form of a date, but February has no day 30.
  EXPECT_EQ(VariantChangeType(&out, &bad, 0, VT_DATE), DISP_E_TYPEMISMATCH);
  VariantClear(&bad);
}

TEST(VariantChangeType, DecimalSeparatorIsASetting) {
  setenv("VANTREL_DECIMAL_SEPARATOR", ",", 1);
  setenv("VANTREL_THOUSANDS_SEPARATOR", ".", 1);
  VARIANT text;
  text.vt = VT_BSTR;
  text.bstrVal = Text(u"1.234,5");
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(VariantChangeType(&out, &text, 0, VT_R8), S_OK);
  EXPECT_EQ(out.dblVal, 1234.5);
  // Converts in place from VT_R8. The decimal comma is written, but no thousands separator:
  // "1234,5".
  ASSERT_EQ(VariantChangeType(&out, &out, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(out.bstrVal), u"1234,5");
  VariantClear(&out);
  VariantClear(&text);
  // The environment belongs to the whole process, so settings left behind could change how later
  // tests read and write numbers.
  unsetenv("VANTREL_DECIMAL_SEPARATOR");
  unsetenv("VANTREL_THOUSANDS_SEPARATOR");
}

// An object whose value property (DISPID_VALUE) is the text "42".
class ValueObject final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references; }
  // Never deletes: the object lives on the test's stack, and its count must stay readable after
  // the last release.
  ULONG Release() override { return --references; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    // Answers only a property read without arguments, so a conversion that calls it in another way
    // fails the test.
    if (!(flags & DISPATCH_PROPERTYGET) || !params || params->cArgs != 0 || !result) return E_INVALIDARG;
    // The value is a string owned by the caller, so reaching VT_I4 takes a second conversion, from
    // the text "42" to the number.
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(u"42");
    return S_OK;
  }
  // Starts at 1 for the test's own reference; anything above that is held by a VARIANT.
  ULONG references = 1;
};

TEST(VariantChangeType, ObjectsGiveTheirValueProperty) {
  ValueObject object;
  VARIANT src;
  src.vt = VT_DISPATCH;
  // Borrowed without AddRef, so src must not be cleared.
  src.pdispVal = &object;
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(VariantChangeType(&out, &src, 0, VT_I4), S_OK);
  EXPECT_EQ(out.vt, VT_I4);
  EXPECT_EQ(out.lVal, 42);
  EXPECT_EQ(VariantChangeType(&out, &src, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);

  // Asking for VT_UNKNOWN gives the object itself and not its value; out then holds the second
  // reference until it is cleared.
  ASSERT_EQ(VariantChangeType(&out, &src, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(out.vt, VT_UNKNOWN);
  EXPECT_EQ(object.references, 2u);
  VariantClear(&out);
  EXPECT_EQ(object.references, 1u);

  src.pdispVal = nullptr;
  // A null interface has no value property to ask, so a number cannot be made from it.
  EXPECT_EQ(VariantChangeType(&out, &src, 0, VT_I4), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(VariantChangeType(&out, &src, 0, VT_UNKNOWN), S_OK);  // no object stays no object
  EXPECT_EQ(out.vt, VT_UNKNOWN);
  EXPECT_EQ(out.punkVal, nullptr);
}

}  // namespace
