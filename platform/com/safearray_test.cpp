/*
 * Checks the SAFEARRAY functions from creation to destruction: the descriptor they fill in, the
 * addressing of elements, the lock count and the ownership of stored strings, interfaces and
 * variants. Each test builds its own arrays and shares nothing with the others. Ownership is
 * observed from outside: the reference counter of CountedObject shows what an array takes and
 * drops, and differing string pointers show that a copy was made. Several checks read descriptor
 * fields and pvData directly, so they fix the memory layout as well as the results of the calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/com/oleauto.h"
#include "platform/com/test_counted_object.h"

using vantrel::testing::CountedObject;

TEST(SafeArray, DescriptorOfAVector) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 5, 10);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(array), 1u);
  EXPECT_EQ(array->cLocks, 0u);
  EXPECT_EQ(array->fFeatures & FADF_HAVEVARTYPE, FADF_HAVEVARTYPE);
  LONG lower = 0, upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, 5);
  // The upper bound is inclusive: lower bound 5 plus 10 elements minus 1 gives 14.
  EXPECT_EQ(upper, 14);
  // Dimensions are counted from 1, so 0 is out of range just as 2 is for a vector.
  EXPECT_EQ(SafeArrayGetLBound(array, 0, &lower), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), DISP_E_BADINDEX);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
  EXPECT_EQ(vt, VT_UI1);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);

  // An empty vector has the bounds 0 and -1.
  SAFEARRAY* empty = SafeArrayCreateVector(VT_I4, 0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
  EXPECT_EQ(upper, -1);
  SafeArrayDestroy(empty);
}

TEST(SafeArray, ElementKindsAndSizes) {
  struct Case {
    VARTYPE vt;
    ULONG size;
    USHORT features;
  };
  // The sizes are those of a 64-bit build, where a pointer takes 8 bytes and a VARIANT 24. The
  // features are compared as a whole: interface arrays carry FADF_HAVEIID in place of
  // FADF_HAVEVARTYPE, yet SafeArrayGetVartype must still report their type.
  const Case cases[] = {
      {VT_I1, 1, FADF_HAVEVARTYPE},        {VT_BOOL, 2, FADF_HAVEVARTYPE},
      {VT_R4, 4, FADF_HAVEVARTYPE},        {VT_R8, 8, FADF_HAVEVARTYPE},
      {VT_DECIMAL, 16, FADF_HAVEVARTYPE},  {VT_BSTR, 8, FADF_BSTR | FADF_HAVEVARTYPE},
      {VT_VARIANT, 24, FADF_VARIANT | FADF_HAVEVARTYPE},
      {VT_UNKNOWN, 8, FADF_UNKNOWN | FADF_HAVEIID}, {VT_DISPATCH, 8, FADF_DISPATCH | FADF_HAVEIID},
  };
  for (const Case& c : cases) {
    SAFEARRAY* array = SafeArrayCreateVector(c.vt, 0, 1);
    ASSERT_NE(array, nullptr) << c.vt;
    EXPECT_EQ(array->cbElements, c.size) << c.vt;
    EXPECT_EQ(array->fFeatures, c.features) << c.vt;
    VARTYPE vt;
    EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
    EXPECT_EQ(vt, c.vt);
    SafeArrayDestroy(array);
  }
  // A type that cannot be stored as an element gives no array at all.
  for (VARTYPE vt : {VARTYPE(VT_EMPTY), VARTYPE(VT_NULL), VARTYPE(15), VARTYPE(VT_VOID)}) EXPECT_EQ(SafeArrayCreateVector(vt, 0, 1), nullptr);
  const SAFEARRAYBOUND bound = {1, 0};
  // The bound itself is valid here; it is the dimension count of 0 that is refused.
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
  // A size beyond the 32-bit data limit is refused, never wrapped.
  const SAFEARRAYBOUND huge[2] = {{0x10000, 0}, {0x10000, 0}};
  // 0x10000 * 0x10000 is 2^32 elements, which 32-bit arithmetic would wrap to 0 and take for an
  // empty array.
  EXPECT_EQ(SafeArrayCreate(VT_I4, 2, huge), nullptr);
}

TEST(SafeArray, MultiDimensionalIndexingIsFirstIndexFastest) {
  const SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, -1}};  // dimension 1: 1..3, dimension 2: -1..0
  SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(array, nullptr);
  // Stored in reverse order of the dimensions.
  EXPECT_EQ(array->rgsabound[1].cElements, 3u);
  EXPECT_EQ(array->rgsabound[0].cElements, 2u);
  LONG lower;
  SafeArrayGetLBound(array, 2, &lower);
  EXPECT_EQ(lower, -1);

  for (LONG j = -1; j <= 0; ++j)
    for (LONG i = 1; i <= 3; ++i) {
      // Indices are passed with dimension 1 first, in the order of `bounds` and the reverse of
      // rgsabound.
      const LONG indices[2] = {i, j};
      // The value encodes both indices, so a misplaced element shows where it came from: (2, -1)
      // stores 19.
      LONG value = i * 10 + j;
      ASSERT_EQ(SafeArrayPutElement(array, indices, &value), S_OK);
    }
  // An element lies at offset (i - 1) + 3 * (j + 1), so (1, 0) is at 3 and (3, 0) at 5.
  const LONG* data = static_cast<const LONG*>(array->pvData);
  EXPECT_EQ(data[0], 9);   // (1, -1)
  EXPECT_EQ(data[1], 19);  // (2, -1)
  EXPECT_EQ(data[3], 10);  // (1, 0)

  void* cell = nullptr;
  const LONG last[2] = {3, 0};
  EXPECT_EQ(SafeArrayPtrOfIndex(array, last, &cell), S_OK);
  EXPECT_EQ(cell, &data[5]);
  // Each pair breaks just one bound: below and above dimension 1, then below and above dimension
  // 2.
  for (const auto& outside : {std::pair<LONG, LONG>{0, 0}, {4, 0}, {1, -2}, {1, 1}}) {
    const LONG indices[2] = {outside.first, outside.second};
    LONG value = 0;
    EXPECT_EQ(SafeArrayGetElement(array, indices, &value), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPutElement(array, indices, &value), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPtrOfIndex(array, indices, &cell), DISP_E_BADINDEX);
  }
  SafeArrayDestroy(array);
}

TEST(SafeArray, LocksBlockDestructionAndCountUp) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 3);
  void* data = nullptr;
  // Accessing the data also takes a lock, so the SafeArrayLock below brings the count to 2.
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  EXPECT_EQ(data, array->pvData);
  ASSERT_EQ(SafeArrayLock(array), S_OK);
  EXPECT_EQ(array->cLocks, 2u);
  // A refused destruction must leave the array intact, as the calls below go on using it.
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnlock(array), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  // With the count back at 0, one more unlock must fail instead of wrapping the unsigned counter.
  EXPECT_EQ(SafeArrayUnlock(array), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, StringElementsAreCopiedInAndOut) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG index = 0;
  for (const char16_t* value : {u"replaced", u"first"}) {  // a put frees the element it replaces
    BSTR text = SysAllocString(value);
    ASSERT_EQ(SafeArrayPutElement(array, &index, text), S_OK);  // the BSTR itself, not its address
    // The array stores its own copy, so `text` stays with the caller, who frees it.
    EXPECT_NE(static_cast<BSTR*>(array->pvData)[0], text);
    SysFreeString(text);
  }

  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(array, &index, &out), S_OK);
  EXPECT_EQ(std::u16string(out), u"first");
  // A get hands out a new string that the caller must free; the element stays with the array.
  EXPECT_NE(out, static_cast<BSTR*>(array->pvData)[0]);
  SysFreeString(out);

  index = 1;
  ASSERT_EQ(SafeArrayGetElement(array, &index, &out), S_OK);  // an unset element is a null string
  // Before the call `out` still held the address of the freed string, so null proves that it was
  // overwritten.
  EXPECT_EQ(out, nullptr);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
  SafeArrayDestroy(array);  // the copy keeps its own strings
  index = 0;
  ASSERT_EQ(SafeArrayGetElement(copy, &index, &out), S_OK);
  EXPECT_EQ(std::u16string(out), u"first");
  SysFreeString(out);
  SafeArrayDestroy(copy);
}

TEST(SafeArray, InterfaceAndVariantElementsHoldReferences) {
  CountedObject object;
  SAFEARRAY* unknowns = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
  LONG index = 1;
  ASSERT_EQ(SafeArrayPutElement(unknowns, &index, static_cast<IUnknown*>(&object)), S_OK);
  // One reference is the test's own, the other belongs to the array.
  EXPECT_EQ(object.references, 2u);
  IUnknown* out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(unknowns, &index, &out), S_OK);
  EXPECT_EQ(out, &object);
  EXPECT_EQ(object.references, 3u);
  out->Release();

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(unknowns, &copy), S_OK);
  // The Release above went back to 2, and the copy then took a reference of its own.
  EXPECT_EQ(object.references, 3u);
  ASSERT_EQ(SafeArrayPutElement(unknowns, &index, nullptr), S_OK);  // releases the old element
  EXPECT_EQ(object.references, 2u);
  // This array holds only null elements by now, so the drop from 2 to 1 comes from destroying the
  // copy.
  SafeArrayDestroy(unknowns);
  SafeArrayDestroy(copy);
  EXPECT_EQ(object.references, 1u);

  SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  VARIANT item;
  item.vt = VT_DISPATCH;
  // The pointer is assigned without AddRef, so `item` owns no reference here. It must not be
  // cleared while it is a VT_DISPATCH, and it can be overwritten with the string without a
  // release.
  item.pdispVal = &object;
  index = 0;
  ASSERT_EQ(SafeArrayPutElement(variants, &index, &item), S_OK);
  item.vt = VT_BSTR;
  item.bstrVal = SysAllocString(u"text");
  index = 1;
  ASSERT_EQ(SafeArrayPutElement(variants, &index, &item), S_OK);
  // Now `item` does own something, the string. Clearing it leaves the array's copy untouched.
  VariantClear(&item);
  EXPECT_EQ(object.references, 2u);

  ASSERT_EQ(SafeArrayCopy(variants, &copy), S_OK);
  EXPECT_EQ(object.references, 3u);
  VARIANT read;
  // `index` is still 1, the string element.
  ASSERT_EQ(SafeArrayGetElement(copy, &index, &read), S_OK);
  EXPECT_EQ(read.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(read.bstrVal), u"text");
  VariantClear(&read);
  SafeArrayDestroy(variants);
  SafeArrayDestroy(copy);
  EXPECT_EQ(object.references, 1u);
}

TEST(SafeArray, CopyKeepsShapeAndType) {
  // A non-null start value makes the check below prove that copying a null array writes null to
  // the result.
  SAFEARRAY* copy = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
  EXPECT_EQ(copy, nullptr);

  const SAFEARRAYBOUND bounds[2] = {{2, 3}, {4, 0}};
  SAFEARRAY* array = SafeArrayCreate(VT_R8, 2, bounds);
  // Index 7 is the last of the 2 * 4 elements, so a copy that stops short is noticed.
  static_cast<double*>(array->pvData)[7] = 1.25;
  SafeArrayLock(array);
  ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
  // Locks are not copied: the source is locked at this point, while the copy starts at 0.
  EXPECT_EQ(copy->cLocks, 0u);
  EXPECT_EQ(SafeArrayGetDim(copy), 2u);
  LONG lower;
  SafeArrayGetLBound(copy, 1, &lower);
  EXPECT_EQ(lower, 3);
  VARTYPE vt;
  SafeArrayGetVartype(copy, &vt);
  EXPECT_EQ(vt, VT_R8);
  EXPECT_EQ(static_cast<double*>(copy->pvData)[7], 1.25);
  SafeArrayUnlock(array);
  SafeArrayDestroy(array);
  SafeArrayDestroy(copy);
}
