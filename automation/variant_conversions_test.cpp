/*
 * Checks the VARIANT forms with GoogleTest, mostly by building a VARIANT, converting it and
 * comparing both the result code and the target. Var clears what it holds at the end of its scope,
 * and MakeArray fills one with copies of a list of elements, so lists containing strings are
 * released separately with FreeAll. Failure cases preset the target to recognisable values, which
 * shows that a refused input changed nothing. Vars that merely refer to another variable's data
 * are set back to VT_EMPTY once used.
 */
#include "automation/variant_conversions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/hresult.h"

namespace {

// A VARIANT that clears itself.
struct Var : VARIANT {
  Var() { VariantInit(this); }
  ~Var() { VariantClear(this); }
  // Copying is ruled out because two Vars holding the same array or string would both release it.
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

// A one-dimensional VT_VARIANT array holding the given elements.
void MakeArray(Var& out, const std::vector<VARIANT>& elements, LONG lower = 0) {
  SAFEARRAYBOUND bound = {ULONG(elements.size()), lower};
  SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
  // An ASSERT that fails here leaves just this helper, not the calling test; out then keeps the
  // type it came with.
  ASSERT_NE(array, nullptr);
  for (size_t i = 0; i < elements.size(); ++i) {
    LONG index = lower + LONG(i);
    // SafeArrayPutElement stores a copy, including a copy of any BSTR, so the caller still owns
    // the originals. With lower 1 and three elements the indices are 1, 2 and 3.
    ASSERT_EQ(SafeArrayPutElement(array, &index, const_cast<VARIANT*>(&elements[i])), S_OK);
  }
  out.vt = VT_ARRAY | VT_VARIANT;
  out.parray = array;
}

// Sets just the type and its value. A number owns nothing, so a list made of these alone needs no
// FreeAll.
VARIANT R8(double value) {
  VARIANT v;
  v.vt = VT_R8;
  v.dblVal = value;
  return v;
}

VARIANT I4(LONG value) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT I2(SHORT value) {
  VARIANT v;
  v.vt = VT_I2;
  v.iVal = value;
  return v;
}

VARIANT Bool(bool value) {
  VARIANT v;
  v.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so a C++ bool cannot be stored as it is.
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// The BSTR is owned by the array the VARIANT is copied into; the caller frees it.
VARIANT Text(const char16_t* text) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

void FreeAll(std::vector<VARIANT>& elements) {
  for (VARIANT& v : elements) VariantClear(&v);
}

TEST(VectorForm, GetThenPutGivesTheSameDoubles) {
  // The values are compared for exact equality: a tiny and a huge number would show any detour
  // through a narrower type or through text.
  const double xyz[3] = {1.25, -2.5e-7, 1e300};
  Var v;
  ASSERT_EQ(VectorToVariant(xyz, &v), S_OK);
  ASSERT_EQ(v.vt, VT_ARRAY | VT_VARIANT);
  // Both bounds start at -1, which neither expected value equals, so a call that wrote nothing
  // would be noticed.
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(v.parray, 1, &lower);
  SafeArrayGetUBound(v.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 2);
  double back[3] = {};
  ASSERT_EQ(VariantToVector(v, back), S_OK);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(back[k], xyz[k]);

  // The same array through a reference, and through a reference to the VARIANT.
  Var by_ref;
  by_ref.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
  // by_ref borrows v's array pointer, so v must outlive its use.
  by_ref.pparray = &v.parray;
  double through_ref[3] = {};
  ASSERT_EQ(VariantToVector(by_ref, through_ref), S_OK);
  EXPECT_EQ(through_ref[2], 1e300);
  Var to_variant;
  to_variant.vt = VT_BYREF | VT_VARIANT;
  to_variant.pvarVal = &v;
  ASSERT_EQ(VariantToVector(to_variant, through_ref), S_OK);
  by_ref.vt = VT_EMPTY;  // owns nothing
  to_variant.vt = VT_EMPTY;
}

TEST(VectorForm, TextsAndOtherNumbersConvertLikeVariantChangeType) {
  // These elements reach VT_R8 through VariantChangeType from two source types, text and a 32-bit
  // integer.
  std::vector<VARIANT> elements = {Text(u"1.5"), Text(u"2"), I4(3)};
  Var v;
  MakeArray(v, elements);
  double xyz[3] = {};
  ASSERT_EQ(VariantToVector(v, xyz), S_OK);
  EXPECT_EQ(xyz[0], 1.5);
  EXPECT_EQ(xyz[1], 2.0);
  EXPECT_EQ(xyz[2], 3.0);
  FreeAll(elements);

  // An array of plain doubles is read too.
  Var doubles;
  // With VT_R8 as the array's own type, ElementAsVariant has to wrap each raw double in a VARIANT,
  // a path that VT_VARIANT arrays do not take.
  doubles.vt = VT_ARRAY | VT_R8;
  doubles.parray = SafeArrayCreateVector(VT_R8, 0, 3);
  double* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(doubles.parray, reinterpret_cast<void**>(&data)), S_OK);
  data[0] = 7, data[1] = 8, data[2] = 9;
  // The unlock is also needed for cleanup: VariantClear cannot destroy an array that is still
  // locked.
  SafeArrayUnaccessData(doubles.parray);
  ASSERT_EQ(VariantToVector(doubles, xyz), S_OK);
  EXPECT_EQ(xyz[2], 9.0);

  // A lower bound other than 0: the first three elements are read.
  std::vector<VARIANT> shifted = {R8(4), R8(5), R8(6)};
  Var one_based;
  // Bound 1 puts the elements at indices 1 to 3; a reader counting from 0 would ask for an index
  // outside the array.
  MakeArray(one_based, shifted, 1);
  ASSERT_EQ(VariantToVector(one_based, xyz), S_OK);
  EXPECT_EQ(xyz[0], 4.0);
  EXPECT_EQ(xyz[2], 6.0);
}

TEST(VectorForm, RejectedInputsLeaveTheVectorUnchanged) {
  double xyz[3] = {9, 9, 9};
  Var empty;
  EXPECT_EQ(VariantToVector(empty, xyz), E_INVALIDARG);
  Var number;
  number.vt = VT_R8;
  number.dblVal = 5.0;
  EXPECT_EQ(VariantToVector(number, xyz), E_INVALIDARG);
  Var decimal;
  // VT_DECIMAL is 14, so it passes the bit test in FindFormArray and is refused by the array test
  // after it.
  decimal.vt = VT_DECIMAL;  // VARIANT-like, but holds no array
  EXPECT_EQ(VariantToVector(decimal, xyz), E_INVALIDARG);
  decimal.vt = VT_EMPTY;

  std::vector<VARIANT> two = {R8(1), R8(2)};
  Var short_array;
  MakeArray(short_array, two);
  EXPECT_EQ(VariantToVector(short_array, xyz), E_INVALIDARG);

  // The first element converts and the second fails, so a reader that stored values as it went
  // would leave 1 in xyz[0].
  std::vector<VARIANT> bad = {R8(1), Text(u"abc"), R8(3)};
  Var with_text;
  MakeArray(with_text, bad);
  EXPECT_EQ(VariantToVector(with_text, xyz), DISP_E_TYPEMISMATCH);
  FreeAll(bad);
  for (double value : xyz) EXPECT_EQ(value, 9.0);

  EXPECT_EQ(VectorToVariant(xyz, nullptr), E_POINTER);
}

TEST(LimitsForm, GetWritesAnI2AndPutReadsAnyTruth) {
  tagAxisRotateParameters limits{};
  // Neither 0, 1 nor -1, so the test shows the flag being normalised: 5 is written as -1 and read
  // back as 1.
  limits.bIsRotatable = 5;
  limits.dMin = -90;
  limits.dMax = 90;
  limits.dStep = 15;
  limits.dDefaultAngle = 30;
  Var v;
  ASSERT_EQ(LimitsToVariant(limits, &v), S_OK);
  VARIANT* elements = nullptr;
  ASSERT_EQ(SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&elements)), S_OK);
  EXPECT_EQ(elements[0].vt, VT_I2);
  EXPECT_EQ(elements[0].iVal, -1);
  EXPECT_EQ(elements[4].vt, VT_R8);
  EXPECT_EQ(elements[4].dblVal, 30.0);
  SafeArrayUnaccessData(v.parray);

  tagAxisRotateParameters back{};
  ASSERT_EQ(VariantToLimits(v, back), S_OK);
  EXPECT_EQ(back.bIsRotatable, 1);
  EXPECT_EQ(back.dMin, -90.0);
  EXPECT_EQ(back.dStep, 15.0);

  struct Case {
    VARIANT first;
    int32_t rotatable;
  };
  // The flag may arrive as VT_BOOL, VT_I4 or VT_I2; any non-zero number counts as true, so 7 gives
  // 1.
  const Case cases[] = {{Bool(true), 1}, {I4(7), 1}, {I2(0), 0}, {Bool(false), 0}};
  for (const Case& c : cases) {
    std::vector<VARIANT> items = {c.first, R8(1), R8(2), R8(3), R8(4)};
    Var put;
    MakeArray(put, items);
    tagAxisRotateParameters read{};
    // 99 is neither result, so both the true and the false cases have to write the field.
    read.bIsRotatable = 99;
    ASSERT_EQ(VariantToLimits(put, read), S_OK);
    EXPECT_EQ(read.bIsRotatable, c.rotatable);
    EXPECT_EQ(read.dDefaultAngle, 4.0);
  }

  // The failure comes at element 3, after the flag and two numbers have converted. Had they been
  // stored early, bIsRotatable would be 1 and dMin would be 1.
  std::vector<VARIANT> failing = {Bool(true), R8(1), R8(2), Text(u"x"), R8(4)};
  Var put;
  MakeArray(put, failing);
  tagAxisRotateParameters untouched = limits;
  EXPECT_EQ(VariantToLimits(put, untouched), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(untouched.bIsRotatable, 5);
  EXPECT_EQ(untouched.dMin, -90.0);
  FreeAll(failing);

  // A zeroed record still gives a VT_I2 holding 0, not an element left as VT_EMPTY.
  tagAxisRotateParameters not_rotatable{};
  Var zero;
  ASSERT_EQ(LimitsToVariant(not_rotatable, &zero), S_OK);
  LONG index = 0;
  VARIANT first;
  VariantInit(&first);
  ASSERT_EQ(SafeArrayGetElement(zero.parray, &index, &first), S_OK);
  EXPECT_EQ(first.vt, VT_I2);
  EXPECT_EQ(first.iVal, 0);
}

TEST(ListForms, NamesGuidsAndIntegers) {
  Var names;
  ASSERT_EQ(NamesToVariant({u"Version", u"", u"Name"}, &names), S_OK);
  ASSERT_EQ(names.vt, VT_ARRAY | VT_BSTR);
  LONG index = 1;
  BSTR name = nullptr;
  // SafeArrayGetElement returns a new BSTR, so each one read is freed here, apart from the string
  // in the array.
  ASSERT_EQ(SafeArrayGetElement(names.parray, &index, &name), S_OK);
  EXPECT_EQ(SysStringLen(name), 0u);
  SysFreeString(name);
  index = 2;
  ASSERT_EQ(SafeArrayGetElement(names.parray, &index, &name), S_OK);
  EXPECT_EQ(std::u16string(name), u"Name");
  SysFreeString(name);

  Var none;
  ASSERT_EQ(NamesToVariant({}, &none), S_OK);
  ASSERT_EQ(none.vt, VT_ARRAY | VT_BSTR);  // an empty list is an array, never VT_EMPTY
  LONG upper = 0;
  SafeArrayGetUBound(none.parray, 1, &upper);
  // The upper bound is lower + count - 1, so 0 + 0 - 1 gives -1 for an empty array.
  EXPECT_EQ(upper, -1);

  // The text uses capitals, and the first two bytes of the last field form a group of their own:
  // A0B1, then C2D3E4F50617.
  const GUID id = {0x0123abcd, 0x4567, 0x89ef, {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 0x06, 0x17}};
  Var guids;
  ASSERT_EQ(GuidsToVariant({id}, &guids), S_OK);
  index = 0;
  BSTR text = nullptr;
  ASSERT_EQ(SafeArrayGetElement(guids.parray, &index, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"{0123ABCD-4567-89EF-A0B1-C2D3E4F50617}");
  SysFreeString(text);

  Var integers;
  ASSERT_EQ(IntegersToVariant({-5, 2147483647}, &integers), S_OK);
  ASSERT_EQ(integers.vt, VT_ARRAY | VT_I4);
  index = 0;
  LONG value = 0;
  ASSERT_EQ(SafeArrayGetElement(integers.parray, &index, &value), S_OK);
  EXPECT_EQ(value, -5);

  // The destination is cleared before it receives the list.
  Var reused;
  reused.vt = VT_BSTR;
  reused.bstrVal = SysAllocString(u"old");
  ASSERT_EQ(IntegersToVariant({}, &reused), S_OK);
  EXPECT_EQ(reused.vt, VT_ARRAY | VT_I4);
  EXPECT_EQ(NamesToVariant({}, nullptr), E_POINTER);
}

TEST(SpectrumForm, RoundTripAndTheInputsItAccepts) {
  std::vector<double> spectrum(81);
  // Multiples of 0.5 from 0 to 40 are exact in binary, so the round trip can be compared with ==.
  for (int i = 0; i < 81; ++i) spectrum[size_t(i)] = i * 0.5;
  Var v;
  ASSERT_EQ(SpectrumToVariant(spectrum, &v), S_OK);
  ASSERT_EQ(v.vt, VT_ARRAY | VT_VARIANT);
  std::vector<double> back;
  ASSERT_EQ(VariantToDoubles(v, back), S_OK);
  EXPECT_EQ(back, spectrum);

  // A VT_BSTR array is read as wcstod reads text: blanks, then as much of a
  // number as there is; no number is 0.
  Var texts;
  texts.vt = VT_ARRAY | VT_BSTR;
  // Texts read as the platform's wcstod reads them: a d exponent, no nan or hexadecimal.
  const char16_t* words[] = {u"1.0", u"  2.5kg", u"abc", u"-1e3", u"1d3", u"nan", u"0x10"};
  texts.parray = SafeArrayCreateVector(VT_BSTR, 0, std::size(words));
  for (LONG i = 0; i < LONG(std::size(words)); ++i) {
    BSTR word = SysAllocString(words[i]);
    // The array takes its own copy of word, hence the free right after it.
    SafeArrayPutElement(texts.parray, &i, word);
    SysFreeString(word);
  }
  ASSERT_EQ(VariantToDoubles(texts, back), S_OK);
  // Reading stops at the first character that does not fit: "  2.5kg" gives 2.5, and "0x10" gives
  // the 0 before the x.
  EXPECT_EQ(back, (std::vector<double>{1.0, 2.5, 0.0, -1000.0, 1000.0, 0.0, 0.0}));

  // A VARIANT array with a text that does not convert fails as the conversion does.
  std::vector<VARIANT> mixed = {R8(1), Text(u"abc")};
  Var bad;
  MakeArray(bad, mixed);
  std::vector<double> kept = {42};
  EXPECT_EQ(VariantToDoubles(bad, kept), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(kept, std::vector<double>{42});
  FreeAll(mixed);

  Var number;
  number.vt = VT_R8;
  EXPECT_EQ(VariantToDoubles(number, kept), DISP_E_BADVARTYPE);
  Var to_number;
  to_number.vt = VT_BYREF | VT_VARIANT;
  to_number.pvarVal = &number;
  // The reference itself is accepted; the refusal comes from the VT_R8 found behind it.
  EXPECT_EQ(VariantToDoubles(to_number, kept), DISP_E_BADVARTYPE);
  to_number.pvarVal = &texts;
  ASSERT_EQ(VariantToDoubles(to_number, back), S_OK);
  EXPECT_EQ(back.size(), std::size(words));
  to_number.vt = VT_EMPTY;

  // A VARIANT that refers to itself ends instead of looping.
  Var self;
  self.vt = VT_BYREF | VT_VARIANT;
  self.pvarVal = &self;
  // Each step finds the same reference one level deeper, until the depth limit in ReadDoubles
  // answers.
  EXPECT_EQ(VariantToDoubles(self, kept), DISP_E_BADVARTYPE);
  self.vt = VT_EMPTY;
}

TEST(AttributeValueForm, TextInAndOut) {
  Var v;
  ASSERT_EQ(TextToVariant(u"Leuchte", &v), S_OK);
  ASSERT_EQ(v.vt, VT_BSTR);
  std::u16string text;
  ASSERT_EQ(VariantToText(&v, text), S_OK);
  EXPECT_EQ(text, u"Leuchte");

  Var null_text;
  null_text.vt = VT_BSTR;
  // text still holds "Leuchte" here, so the empty result shows that a null BSTR overwrites the
  // target instead of leaving it alone.
  null_text.bstrVal = nullptr;
  ASSERT_EQ(VariantToText(&null_text, text), S_OK);
  EXPECT_EQ(text, u"");

  Var number;
  number.vt = VT_I4;
  EXPECT_EQ(VariantToText(&number, text), DISP_E_BADVARTYPE);
  BSTR referenced = v.bstrVal;
  Var by_ref;
  // The string behind the reference is valid, so it is the VT_BYREF flag alone that causes the
  // refusal.
  by_ref.vt = VT_BSTR | VT_BYREF;
  by_ref.pbstrVal = &referenced;
  EXPECT_EQ(VariantToText(&by_ref, text), DISP_E_BADVARTYPE);
  by_ref.vt = VT_EMPTY;
  EXPECT_EQ(VariantToText(nullptr, text), E_INVALIDARG);
  EXPECT_EQ(TextToVariant(u"x", nullptr), E_POINTER);
}

}  // namespace
