/*
 * Checks who owns what after VariantClear, VariantCopy and VariantCopyInd. Interfaces are followed
 * through the reference count of a CountedObject, which stands at 1 while only the test holds it;
 * strings and arrays are checked by comparing pointers and contents, and their release is left to
 * the leak checker. The same VARIANTs are reused from step to step, so the order of the steps
 * matters: each copy also has to dispose of what the destination held before.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/com/oleauto.h"
#include "platform/com/test_counted_object.h"

using vantrel::testing::CountedObject;

TEST(Variant, ClearReleasesWhatTheVariantOwns) {
  CountedObject object;
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);

  v.vt = VT_UNKNOWN;
  v.punkVal = &object;
  // The VARIANT owns one reference, which the clear gives back. Without this call the count would
  // drop to 0 instead of returning to 1.
  object.AddRef();
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(object.references, 1u);

  v.vt = VT_DISPATCH;
  v.pdispVal = nullptr;  // a null interface is legal
  EXPECT_EQ(VariantClear(&v), S_OK);

  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"owned");  // freed by the clear (checked by the leak checker)
  EXPECT_EQ(VariantClear(&v), S_OK);

  v.vt = VT_ARRAY | VT_UI1;
  v.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
  EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(Variant, ClearLeavesLockedArrayAndReferencedData) {
  VARIANT v;
  v.vt = VT_ARRAY | VT_I4;
  v.parray = SafeArrayCreateVector(VT_I4, 0, 2);
  SafeArrayLock(v.parray);
  // A locked array cannot be destroyed. The type and the pointer stay in place, so the same
  // VARIANT can be cleared once the lock is gone.
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_I4);
  SafeArrayUnlock(v.parray);
  EXPECT_EQ(VariantClear(&v), S_OK);

  BSTR text = SysAllocString(u"kept");
  v.vt = VT_BSTR | VT_BYREF;
  v.pbstrVal = &text;
  // Clearing a reference forgets the pointer but does not free the string it points to; that still
  // belongs to the test.
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(std::u16string(text), u"kept");
  SysFreeString(text);
}

TEST(Variant, RejectsTypesAVariantCannotHold) {
  // VT_VARIANT is valid only with VT_BYREF or VT_ARRAY, while VT_EMPTY and VT_NULL take no
  // modifier at all.
  for (VARTYPE vt : {VARTYPE(15), VARTYPE(VT_VARIANT), VARTYPE(VT_EMPTY | VT_BYREF), VARTYPE(VT_NULL | VT_ARRAY),
                     VARTYPE(VT_I4 | VT_VECTOR), VARTYPE(VT_VOID), VARTYPE(0x0FFF)}) {
    VARIANT v;
    v.vt = vt;
    // Leaves no stray pointer in the union.
    v.llVal = 0;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << vt;
    VARIANT dest;
    VariantInit(&dest);
    EXPECT_EQ(VariantCopy(&dest, &v), DISP_E_BADVARTYPE) << vt;
    EXPECT_EQ(dest.vt, VT_EMPTY);
  }
}

TEST(Variant, CopyIsDeepForStringsAndArraysAndCountsReferences) {
  CountedObject object;
  VARIANT src, dest;
  VariantInit(&dest);

  src.vt = VT_BSTR;
  // The NUL in the middle shows that the copy goes by the stored length; one that stopped at the
  // first NUL would have length 1.
  src.bstrVal = SysAllocStringLen(u"a\0b", 3);
  ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
  EXPECT_NE(dest.bstrVal, src.bstrVal);
  EXPECT_EQ(SysStringLen(dest.bstrVal), 3u);
  EXPECT_EQ(std::u16string(dest.bstrVal, 3), std::u16string(u"a\0b", 3));
  VariantClear(&src);

  // Copying over a string frees it (the leak checker watches).
  src.vt = VT_UNKNOWN;
  // src only borrows the object here, so it is given a new type below without being cleared. The
  // count of 2 is the test's reference plus the one dest took.
  src.punkVal = &object;
  ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
  EXPECT_EQ(object.references, 2u);
  EXPECT_EQ(dest.punkVal, &object);
  VariantClear(&dest);
  EXPECT_EQ(object.references, 1u);

  src.vt = VT_ARRAY | VT_I2;
  // Lower bound 3 with two elements gives the indexes 3 and 4. Reading index 4 from the copy works
  // only if the bounds were copied as well.
  src.parray = SafeArrayCreateVector(VT_I2, 3, 2);
  LONG index = 4;
  SHORT value = -7;
  SafeArrayPutElement(src.parray, &index, &value);
  ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
  EXPECT_NE(dest.parray, src.parray);
  SHORT read = 0;
  EXPECT_EQ(SafeArrayGetElement(dest.parray, &index, &read), S_OK);
  EXPECT_EQ(read, -7);
  VariantClear(&src);
  VariantClear(&dest);

  // A by-reference value is copied as the reference.
  double number = 2.5;
  src.vt = VT_R8 | VT_BYREF;
  src.pdblVal = &number;
  ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
  EXPECT_EQ(dest.pdblVal, &number);
  // Copying a VARIANT onto itself must succeed.
  EXPECT_EQ(VariantCopy(&dest, &dest), S_OK);
}

TEST(Variant, CopyIndFollowsOneReference) {
  CountedObject object;
  VARIANT src, dest;
  VariantInit(&dest);

  LONG number = 42;
  src.vt = VT_I4 | VT_BYREF;
  src.plVal = &number;
  ASSERT_EQ(VariantCopyInd(&dest, &src), S_OK);
  EXPECT_EQ(dest.vt, VT_I4);
  EXPECT_EQ(dest.lVal, 42);

  BSTR text = SysAllocString(u"shared");
  src.vt = VT_BSTR | VT_BYREF;
  src.pbstrVal = &text;
  ASSERT_EQ(VariantCopyInd(&dest, &src), S_OK);
  EXPECT_EQ(dest.vt, VT_BSTR);
  // dest has a string of its own, so freeing text below does not touch it.
  EXPECT_NE(dest.bstrVal, text);
  EXPECT_EQ(std::u16string(dest.bstrVal), u"shared");
  SysFreeString(text);

  IUnknown* unknown = &object;
  src.vt = VT_UNKNOWN | VT_BYREF;
  src.ppunkVal = &unknown;
  ASSERT_EQ(VariantCopyInd(&dest, &src), S_OK);
  EXPECT_EQ(object.references, 2u);

  DECIMAL decimal{};
  decimal.scale = 2;
  decimal.sign = DECIMAL_NEG;
  // Together with scale 2 and the sign this is -123.45.
  decimal.Lo64 = 12345;
  src.vt = VT_DECIMAL | VT_BYREF;
  src.pdecVal = &decimal;
  ASSERT_EQ(VariantCopyInd(&dest, &src), S_OK);  // clears the interface held before
  EXPECT_EQ(object.references, 1u);
  EXPECT_EQ(dest.vt, VT_DECIMAL);
  EXPECT_EQ(dest.decVal.Lo64, 12345u);
  EXPECT_EQ(dest.decVal.scale, 2);

  VARIANT inner;
  inner.vt = VT_BSTR;
  inner.bstrVal = SysAllocString(u"inner");
  src.vt = VT_VARIANT | VT_BYREF;
  src.pvarVal = &inner;
  // The result has the type of the inner VARIANT, not VT_VARIANT, and dest owns a new string.
  ASSERT_EQ(VariantCopyInd(&dest, &src), S_OK);
  EXPECT_EQ(dest.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(dest.bstrVal), u"inner");

  // A variant that refers to a reference is not followed further.
  VARIANT outer;
  outer.vt = VT_VARIANT | VT_BYREF;
  outer.pvarVal = &src;
  // outer points to src, which is itself a reference to inner.
  EXPECT_EQ(VariantCopyInd(&dest, &outer), E_INVALIDARG);
  VariantClear(&inner);
  VariantClear(&dest);

  // In place: the referenced value replaces the reference.
  number = 7;
  src.vt = VT_I4 | VT_BYREF;
  src.plVal = &number;
  // src is both the reference and the destination, so the value has to be fetched before src is
  // overwritten.
  ASSERT_EQ(VariantCopyInd(&src, &src), S_OK);
  EXPECT_EQ(src.vt, VT_I4);
  EXPECT_EQ(src.lVal, 7);
}
