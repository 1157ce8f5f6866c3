/*
 * Exercises the LEO automation object against a real record inside a document. The fixture adds
 * one record, attaches a new object to it and keeps a pointer to the record, so a test can write
 * through the object and look at the record, or the other way round. Most calls go late-bound by
 * property name, as a host makes them; direct calls serve where a test needs a null pointer, a
 * by-reference VARIANT or a raw VARIANT_BOOL. The last test goes through a saved file and a second
 * document.
 */
#include "automation/leo_descr.h"

#include <gtest/gtest.h>

#include <limits>

#include "automation/child_test_support.h"
#include "model/model3d_descr.h"

namespace {

using namespace childtest;
using vantrel::testing::Get;
using vantrel::testing::Put;
using Vector = std::vector<double>;

// The object holds no reference on its record or parent, so document_ and parent_ must outlive
// leo_. They do: TearDown releases leo_ before the fixture's members are destroyed.
class LEODescrTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    record_ = document_.CreateLeoData()->AddRecord();
    // CreateInstance hands over one reference, which TearDown gives back.
    ASSERT_EQ(CLEODescr::CreateInstance(&leo_), S_OK);
    leo_->Attach(parent_.get(), record_);
  }
  void TearDown() override { leo_->Release(); }

  // Reads a vector property by name and unpacks the returned array into doubles, so a test can
  // compare it with a plain list.
  Vector GetVector(const std::u16string& name) {
    Var value;
    EXPECT_EQ(Get(leo_, name, &value), S_OK) << ToUtf8(name);
    return R8ElementsOf(*value);
  }
  static Vector Of(const double (&xyz)[3]) { return {xyz[0], xyz[1], xyz[2]}; }

  CModel3DDescr document_;
  CLightEmittingObjData::CLEOData* record_ = nullptr;
  ComPtr<TestParent> parent_ = TestParent::Make();
  CLEODescr* leo_ = nullptr;
};

TEST_F(LEODescrTest, NewRecordShowsItsDefaults) {
  // A new record is expected to hold zeros, so no put is needed before the first read.
  for (const char16_t* name : {u"Position", u"Rotation", u"Size"}) EXPECT_EQ(GetVector(name), Vector({0, 0, 0}));
  Var shape, label, useRotation, hasRotation;
  ASSERT_EQ(Get(leo_, u"Shape2D", &shape), S_OK);
  EXPECT_EQ(shape->vt, VT_I4);
  EXPECT_EQ(shape->lVal, 0);
  ASSERT_EQ(Get(leo_, u"Name", &label), S_OK);
  ASSERT_EQ(label->vt, VT_BSTR);
  ASSERT_NE(label->bstrVal, nullptr);  // empty, never null
  EXPECT_EQ(SysStringLen(label->bstrVal), 0u);
  ASSERT_EQ(Get(leo_, u"UseRotation", &useRotation), S_OK);
  EXPECT_EQ(useRotation->vt, VT_BOOL);
  EXPECT_EQ(useRotation->boolVal, VARIANT_FALSE);
  ASSERT_EQ(Get(leo_, u"HasRotation", &hasRotation), S_OK);
  EXPECT_EQ(hasRotation->vt, VT_BOOL);
  EXPECT_EQ(hasRotation->boolVal, VARIANT_FALSE);
}

TEST_F(LEODescrTest, PutsChangeTheRecordAndGetsReadIt) {
  ASSERT_EQ(Put(leo_, u"Position", Var::Doubles({1.5, -2, 3})), S_OK);
  ASSERT_EQ(Put(leo_, u"Rotation", Var::Doubles({0, 90, -45})), S_OK);
  // The array mixes VT_I4, VT_R8 and VT_I2 elements; each is converted on its own, giving 4, 0.25
  // and -6 as doubles.
  ASSERT_EQ(Put(leo_, u"Size", ArrayOf({Var::I4(4), Var::R8(0.25), Var::I2(-6)})), S_OK);  // any number
  EXPECT_EQ(Of(record_->Position), Vector({1.5, -2, 3}));
  EXPECT_EQ(Of(record_->Rotation), Vector({0, 90, -45}));
  EXPECT_EQ(Of(record_->Size), Vector({4, 0.25, -6}));
  EXPECT_EQ(GetVector(u"Position"), Vector({1.5, -2, 3}));
  EXPECT_EQ(GetVector(u"Size"), Vector({4, 0.25, -6}));

  ASSERT_EQ(Put(leo_, u"Shape2D", Var::I4(-5)), S_OK);  // stored unchecked
  Var shape;
  ASSERT_EQ(Get(leo_, u"Shape2D", &shape), S_OK);
  EXPECT_EQ(shape->lVal, -5);
  EXPECT_EQ(record_->Shape2D, -5);

  ASSERT_EQ(Put(leo_, u"Name", Var::Str(u"Spot A")), S_OK);
  EXPECT_EQ(record_->Name, u"Spot A");

  // UseRotation takes any nonzero value as true and reads back as -1.
  ASSERT_EQ(leo_->put_UseRotation(1), S_OK);
  // The flag is a bool in the record, so the 1 that was put is not kept: the get below builds
  // VARIANT_TRUE, which is -1, from it.
  EXPECT_TRUE(record_->UseRotation);
  Var useRotation;
  ASSERT_EQ(Get(leo_, u"UseRotation", &useRotation), S_OK);
  EXPECT_EQ(useRotation->boolVal, VARIANT_TRUE);
  ASSERT_EQ(leo_->put_UseRotation(0), S_OK);
  EXPECT_FALSE(record_->UseRotation);
}

// The values would show a detour through float or short decimal text: 0.1 and 7/3 have no exact
// binary form, and -1e300 is far outside the range of a float. The comparison is exact for that
// reason.
TEST_F(LEODescrTest, VectorGotIsAcceptedUnchangedByAPut) {
  record_->Position[0] = 0.1;
  record_->Position[1] = -1e300;
  record_->Position[2] = 7.0 / 3.0;
  Var got;
  ASSERT_EQ(leo_->get_Position(got.get()), S_OK);
  ASSERT_EQ(leo_->put_Size(*got), S_OK);
  EXPECT_EQ(Of(record_->Size), Of(record_->Position));

  // A host passing its array variable by reference.
  VARIANT byReference;
  // byReference borrows the array through the local pointer. The array still belongs to got, so
  // byReference is not cleared.
  VariantInit(&byReference);
  byReference.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
  SAFEARRAY* array = got->parray;
  byReference.pparray = &array;
  // Zeroed first, so that the match with Size below can come only from the put. Size still holds
  // the three original values from the first half.
  record_->Position[0] = record_->Position[1] = record_->Position[2] = 0;
  ASSERT_EQ(leo_->put_Position(byReference), S_OK);
  EXPECT_EQ(Of(record_->Position), Of(record_->Size));
}

TEST_F(LEODescrTest, VectorTextElementsAreConvertedAsNumbers) {
  ASSERT_EQ(leo_->put_Position(*ArrayOf({Var::Str(u"1.5"), Var::Str(u"2"), Var::Str(u"3")})), S_OK);
  EXPECT_EQ(Of(record_->Position), Vector({1.5, 2, 3}));
}

// In the "north" case the first element, 9, converts before the second one fails. The record must
// still read 1, 2, 3, so the conversion may not write into it element by element.
TEST_F(LEODescrTest, RefusedVectorLeavesTheRecord) {
  record_->Position[0] = 1;
  record_->Position[1] = 2;
  record_->Position[2] = 3;
  const struct {
    const char* what;
    Var value;
    HRESULT expected;
  } cases[] = {
      {"a plain double", Var::R8(5.0), E_INVALIDARG},
      {"VT_EMPTY", Var(), E_INVALIDARG},
      {"two elements", Var::Doubles({9, 9}), E_INVALIDARG},
      {"an element that is no number", ArrayOf({Var::R8(9), Var::Str(u"north"), Var::R8(9)}), DISP_E_TYPEMISMATCH},
  };
  // The record is not reset between cases: a value that slipped in once would also fail the cases
  // after it.
  for (const auto& c : cases) {
    EXPECT_EQ(leo_->put_Position(*c.value), c.expected) << c.what;
    EXPECT_EQ(Of(record_->Position), Vector({1, 2, 3})) << c.what;
  }
  // Late-bound, the member's failure reaches the host as well.
  EXPECT_EQ(Put(leo_, u"Rotation", Var::R8(5.0)), E_INVALIDARG);
}

// Each case goes in through Rotation, which does no range check, so even the NaN reaches the
// record and the threshold test in the getter.
TEST_F(LEODescrTest, HasRotationLooksForAComponentOfAtLeastTheThreshold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double x, y, z;
    VARIANT_BOOL expected;
  } cases[] = {
      {0, 0, 0.00001, VARIANT_TRUE},          // exactly the threshold counts
      {0, 0, 0.000009, VARIANT_FALSE},        // just below it
      {-0.5, 0, 0, VARIANT_TRUE},             // negative angles count by their size
      {0, -0.00001, 0, VARIANT_TRUE},         // on any axis
      {9e-6, -9e-6, 9.99e-6, VARIANT_FALSE},  // all three below
      {nan, 0, 0, VARIANT_TRUE},              // NaN is not "no rotation"
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Put(leo_, u"Rotation", Var::Doubles({c.x, c.y, c.z})), S_OK);
    Var has;
    ASSERT_EQ(Get(leo_, u"HasRotation", &has), S_OK);
    EXPECT_EQ(has->boolVal, c.expected) << c.x << " " << c.y << " " << c.z;
  }
  // It does not look at UseRotation.
  record_->Rotation[0] = record_->Rotation[1] = record_->Rotation[2] = 0;
  record_->UseRotation = true;
  // Starts as true, so the expected false must have been written by the call.
  VARIANT_BOOL has = VARIANT_TRUE;
  ASSERT_EQ(leo_->get_HasRotation(&has), S_OK);
  EXPECT_EQ(has, VARIANT_FALSE);
}

TEST_F(LEODescrTest, NameRefusesEmptyTextAndEndsAtTheFirstNul) {
  record_->Name = u"Before";
  Bstr empty(u"");
  EXPECT_EQ(leo_->put_Name(empty.p), E_INVALIDARG);
  // A null BSTR stands for an empty string by COM convention, so it is refused like the empty one
  // and not as a bad pointer.
  EXPECT_EQ(leo_->put_Name(nullptr), E_INVALIDARG);
  EXPECT_EQ(Put(leo_, u"Name", Var::Str(u"")), E_INVALIDARG);
  Bstr got;
  ASSERT_EQ(leo_->get_Name(&got.p), S_OK);
  EXPECT_EQ(got.str(), u"Before");

  // The explicit length 5 carries the NUL and "cd" into the BSTR. The put succeeds and the record
  // keeps the two characters before the NUL.
  Bstr embedded(std::u16string(u"ab\0cd", 5));
  ASSERT_EQ(leo_->put_Name(embedded.p), S_OK);
  EXPECT_EQ(record_->Name, u"ab");
}

// The object is attached here, so E_POINTER comes from the null argument and not from a missing
// record.
TEST_F(LEODescrTest, NullOutPointersAreRefused) {
  EXPECT_EQ(leo_->get_Position(nullptr), E_POINTER);
  EXPECT_EQ(leo_->get_Rotation(nullptr), E_POINTER);
  EXPECT_EQ(leo_->get_Size(nullptr), E_POINTER);
  EXPECT_EQ(leo_->get_Shape2D(nullptr), E_POINTER);
  EXPECT_EQ(leo_->get_Name(nullptr), E_POINTER);
  EXPECT_EQ(leo_->get_UseRotation(nullptr), E_POINTER);
  EXPECT_EQ(leo_->get_HasRotation(nullptr), E_POINTER);
}

// The object works on the document's record itself: a save after the puts
// carries them without any further call.
TEST_F(LEODescrTest, ChangesAreSavedWithTheDocument) {
  ASSERT_EQ(Put(leo_, u"Position", Var::Doubles({10, 20, 30})), S_OK);
  ASSERT_EQ(Put(leo_, u"Shape2D", Var::I4(3)), S_OK);
  ASSERT_EQ(Put(leo_, u"Name", Var::Str(u"Tube")), S_OK);
  ASSERT_EQ(leo_->put_UseRotation(VARIANT_TRUE), S_OK);

  const std::u16string path = doctest::ScratchFile(".m3d");
  ASSERT_EQ(document_.SaveToFile(path.c_str()), S_OK);
  // A fresh document, so the values checked below can have come only from the file.
  CModel3DDescr reloaded;
  ASSERT_EQ(reloaded.LoadFromFile(path.c_str()), S_OK);
  ASSERT_NE(reloaded.GetLeoData(), nullptr);
  ASSERT_EQ(reloaded.GetLeoData()->GetCount(), 1u);
  // Points into the reloaded document, which keeps ownership.
  const CLightEmittingObjData::CLEOData* saved = reloaded.GetLeoData()->GetRecord(0);
  EXPECT_EQ(Of(saved->Position), Vector({10, 20, 30}));
  EXPECT_EQ(saved->Shape2D, 3);
  EXPECT_EQ(saved->Name, u"Tube");
  EXPECT_TRUE(saved->UseRotation);
}

}  // namespace
