// The object adaptor with its collection and enumerator, over a small child
// class and record list of the test's own; then the four accessors on real
// documents.
#include "automation/object_coll_adaptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "automation/child_test_support.h"
#include "automation/host_test_support.h"
#include "automation/object_link.h"
#include "platform/com/variant_change_type.h"
#include "platform/com/utf.h"
#include "platform/typelib/typelib.h"

namespace {

using vantrel::testing::Var;
using Model3DHelper::CObjectCollAdaptor;

// ------------------------------------------------------- test child class

struct TestRecord {
  int id = 0;
};

// Records are held by pointer, so a record keeps its address while the vector grows or closes a
// gap; the children store that address. Ids are never reused, which lets a test tell a new record
// from an old one at the same position.
struct TestContainer {
  std::vector<std::unique_ptr<TestRecord>> records;
  int nextId = 0;
  TestRecord* Add() {
    records.push_back(std::make_unique<TestRecord>(TestRecord{nextId++}));
    return records.back().get();
  }
  std::vector<int> Ids() const {
    std::vector<int> ids;
    for (const auto& r : records) ids.push_back(r->id);
    return ids;
  }
};

// The four static functions the adaptor calls on a container. At and Remove do not check the
// index; the adaptor checks it or takes it from Count first.
struct TestAccessor {
  static uint32_t Count(const TestContainer& c) { return static_cast<uint32_t>(c.records.size()); }
  static TestRecord* At(TestContainer& c, uint32_t i) { return c.records[i].get(); }
  static TestRecord* Append(TestContainer& c) { return c.Add(); }
  static void Remove(TestContainer& c, uint32_t i) { c.records.erase(c.records.begin() + i); }
};

// A child that only remembers its link; creation can be made to fail.
class TestChild final : public ComObject<IDispatch, IID_IDispatch> {
 public:
  // Children constructed and not yet destroyed. A leaked reference shows up as a count above zero
  // in TearDown.
  static inline int live = 0;
  // A positive number is a budget: with 2, two creations succeed and the third answers
  // E_OUTOFMEMORY, as does each one after it.
  static inline int creationsLeft = -1;  // -1: never fail

  static HRESULT CreateInstance(TestChild** out) {
    if (creationsLeft == 0) return E_OUTOFMEMORY;
    if (creationsLeft > 0) --creationsLeft;
    *out = new TestChild;
    return S_OK;
  }
  // Returns void, so the adaptor takes the branch of AttachChild that answers S_OK by itself.
  // attachedOnce_ is not cleared by Detach, so attaching a child again after a detach is reported
  // as well.
  void Attach(IDispatch* parent, TestRecord* record) {
    EXPECT_FALSE(attachedOnce_) << "attached twice";
    attachedOnce_ = true;
    link_.Attach(parent, record);
  }
  void Detach() { link_.Detach(); }

  // The id of the record, or -1 once detached.
  int RecordId() const { return link_.record() ? link_.record()->id : -1; }
  IDispatch* Parent() const { return link_.parent(); }

  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // The two answers let a caller tell an attached child from a detached one.
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return link_.IsAttached() ? E_NOTIMPL : RPC_E_DISCONNECTED;
  }

 private:
  TestChild() { ++live; }
  ~TestChild() override { --live; }
  Model3DHelper::ObjectLink<TestRecord> link_;
  bool attachedOnce_ = false;
};

using TestAdaptor = CObjectCollAdaptor<TestContainer, TestChild, TestRecord, TestAccessor>;

// The cast is valid only for objects created as TestChild, which holds for whatever a TestAdaptor
// puts in its list.
TestChild* AsChild(IDispatch* object) { return static_cast<TestChild*>(object); }
int IdOf(IDispatch* object) { return AsChild(object)->RecordId(); }

// Each test gets an empty container, an adaptor over it and one client reference on the adaptor's
// collection. TearDown then checks that children, module locks and references on the parent are
// back where they began, so a test that forgets to release an element fails there.
class CollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestChild::live = 0;
    TestChild::creationsLeft = -1;
    // Taken before the adaptor exists, because its collection object counts as a module lock.
    baseLocks_ = GetModule().GetLockCount();
    adaptor_ = std::make_unique<TestAdaptor>();
    ASSERT_EQ(adaptor_->Init(&container_, owner_.get()), S_OK);
    // Held like a client would hold it, so the collection object survives even when a test
    // detaches the adaptor.
    ASSERT_EQ(adaptor_->GetCollection(collection_.put()), S_OK);
  }
  void TearDown() override {
    // The client's reference goes first and the adaptor second; the adaptor's destructor detaches
    // and releases what is left. Only then can the counts below be exact.
    collection_.reset();
    adaptor_.reset();
    EXPECT_EQ(TestChild::live, 0);
    EXPECT_EQ(GetModule().GetLockCount(), baseLocks_);
    EXPECT_EQ(owner_->References(), 1u);  // children hold no reference on their parent
  }

  // The list as record ids, and whether it is in step with the records.
  std::vector<int> ChildIds() const {
    std::vector<int> ids;
    for (LONG i = 0; i < adaptor_->Count(); ++i) ids.push_back(adaptor_->At(i)->RecordId());
    return ids;
  }
  // Compares position by position. A detached child reports -1, which no record has as its id, so
  // it can never pass for being in step.
  void ExpectInStep() const { EXPECT_EQ(ChildIds(), container_.Ids()); }

  // Adds records behind the adaptor's back. The list does not follow until Resync or
  // ResyncAppended is called.
  void AddRecords(int n) {
    for (int i = 0; i < n; ++i) container_.Add();
  }

  // Uses EXPECT because a function that returns a value cannot use the fatal ASSERT macros; on
  // failure the caller gets an empty pointer.
  ComPtr<IEnumVARIANT> NewEnum(IStaticCollection* collection) {
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(collection->_NewEnum(unknown.put()), S_OK);
    ComPtr<IEnumVARIANT> enumerator;
    if (unknown) {
      EXPECT_EQ(unknown.As(IID_IEnumVARIANT, &enumerator), S_OK);
    }
    return enumerator;
  }

  ComPtr<childtest::TestParent> owner_ = childtest::TestParent::Make();
  TestContainer container_;
  std::unique_ptr<TestAdaptor> adaptor_;
  ComPtr<IStaticCollection> collection_;
  LONG baseLocks_ = 0;
};

// Registers the type library the collection's IDispatch reads, in the
// test's own registry.
class LateBoundCollectionTest : public CollectionTest {
 protected:
  void SetUp() override {
    ComPtr<ITypeLib> lib;
    // The library has to be registered before the collection is called by name.
    ASSERT_EQ(LoadTypeLibEx(FromUtf8(VANTREL_MODULE_FILE).c_str(), REGKIND_REGISTER, lib.put()), S_OK);
    CollectionTest::SetUp();
  }
};

// ---------------------------------------------------------- collection

TEST_F(LateBoundCollectionTest, HostCallsCountItemAndNewEnumByName) {
  using vantrel::testing::Get;
  // The list is still empty here, so even index 0 is outside it.
  Var count;
  ASSERT_EQ(Get(collection_.get(), u"Count", &count), S_OK);
  EXPECT_EQ(count->vt, VT_I4);
  EXPECT_EQ(count->lVal, 0);
  Var item;
  EXPECT_EQ(Get(collection_.get(), u"Item", &item, {Var::I4(0)}), HRESULT_FROM_WIN32(ERROR_INVALID_INDEX));

  ComPtr<IDispatch> first, second;
  // No Resync follows: the collection reads the adaptor's own list, so the new children are
  // visible at once.
  ASSERT_EQ(adaptor_->AddNew(first.put()), S_OK);
  ASSERT_EQ(adaptor_->AddNew(second.put()), S_OK);
  ASSERT_EQ(Get(collection_.get(), u"Count", &count), S_OK);
  EXPECT_EQ(count->lVal, 2);
  Var byShort, byLong;
  // Index 1 given as a SHORT and as a LONG must select the same object, not two wrappers for one
  // record.
  ASSERT_EQ(Get(collection_.get(), u"Item", &byShort, {Var::I2(1)}), S_OK);
  ASSERT_EQ(Get(collection_.get(), u"Item", &byLong, {Var::I4(1)}), S_OK);
  EXPECT_EQ(byShort->vt, VT_DISPATCH);
  EXPECT_EQ(byShort.Object(), second.get());
  EXPECT_EQ(byLong.Object(), second.get());
  EXPECT_EQ(Get(collection_.get(), u"Item", &item, {Var::I4(2)}), HRESULT_FROM_WIN32(ERROR_INVALID_INDEX));
  // Refresh succeeds and leaves the list alone; the count stays 2.
  EXPECT_EQ(vantrel::testing::Call(collection_.get(), u"Refresh"), S_OK);
  ASSERT_EQ(Get(collection_.get(), u"Count", &count), S_OK);
  EXPECT_EQ(count->lVal, 2);

  // Item is the default member (DISPID 0), and _NewEnum is DISPID -4 called
  // as method and property get at once, as hosts do.
  auto invoke = [&](DISPID id, WORD flags, std::vector<VARIANT> args, Var* result) {
    // args is the lambda's own copy, so the pointer stays valid for the whole call. No argument is
    // named.
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    EXCEPINFO exception{};
    UINT argError = 0;
    HRESULT hr =
        collection_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result->put(), &exception, &argError);
    // A failure may arrive wrapped as an exception; unwrapping it lets the tests compare plain
    // result codes.
    return hr == DISP_E_EXCEPTION ? exception.scode : hr;
  };
  Var byDefault;
  ASSERT_EQ(invoke(DISPID_VALUE, DISPATCH_PROPERTYGET, {*Var::I4(0)}, &byDefault), S_OK);
  EXPECT_EQ(byDefault.Object(), first.get());
  Var enumResult;
  ASSERT_EQ(invoke(DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &enumResult), S_OK);
  // Either type is accepted. Reading punkVal below works for both, because the union members share
  // their storage and IDispatch derives from IUnknown.
  ASSERT_TRUE(enumResult->vt == VT_UNKNOWN || enumResult->vt == VT_DISPATCH) << enumResult->vt;
  ComPtr<IEnumVARIANT> enumerator;
  ASSERT_EQ(enumResult->punkVal->QueryInterface(IID_IEnumVARIANT, enumerator.put_void()), S_OK);
  VARIANT elements[2];
  ULONG fetched = 0;
  ASSERT_EQ(enumerator->Next(2, elements, &fetched), S_OK);
  EXPECT_EQ(elements[0].pdispVal, first.get());
  EXPECT_EQ(elements[1].pdispVal, second.get());
  // Next handed out one reference per element; without these calls the children would outlive the
  // test and TearDown would report them.
  VariantClear(&elements[0]);
  VariantClear(&elements[1]);
}

TEST_F(CollectionTest, ItemIndexTypes) {
  AddRecords(3);
  ASSERT_EQ(adaptor_->Resync(), S_OK);
  // The variables up to selfRef are the targets of the by-reference cases, so they have to live as
  // long as the table does.
  LONG longOne = 1;
  SHORT shortTwo = 2;
  double realTwo = 2.0;
  Var innerOne = Var::I4(1);
  // A VARIANT that refers to itself. Code that follows references until it finds a plain value
  // would never come to an end here, so a type mismatch is expected instead.
  VARIANT selfRef;
  selfRef.vt = VT_VARIANT | VT_BYREF;
  selfRef.pvarVal = &selfRef;
  auto make = [](VARTYPE vt, auto set) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    set(v);
    return v;
  };
  const HRESULT kBad = HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
  // The three records have ids 0 to 2 in list order, so id serves both as the expected record and
  // as its position.
  struct Case {
    const char* what;
    VARIANT index;
    HRESULT result;
    int id;  // of the record selected
  };
  // Integer indexes count by their low 16 bits, unsigned: 65538 is 0x10002 and selects 2, while -1
  // becomes 65535 and lies past the end of three. Real numbers do not wrap: 65536.0 is an invalid
  // index, not 0, and a fraction such as 1.5 is a type mismatch rather than being rounded. Types
  // that are no plain number of up to 32 bits are mismatches too, even I8 with a value in range.
  const Case cases[] = {
      {"I4 0", make(VT_I4, [](VARIANT& v) { v.lVal = 0; }), S_OK, 0},
      {"I4 65536 wraps to 0", make(VT_I4, [](VARIANT& v) { v.lVal = 65536; }), S_OK, 0},
      {"I4 65538 wraps to 2", make(VT_I4, [](VARIANT& v) { v.lVal = 65538; }), S_OK, 2},
      {"I4 -1 is 65535", make(VT_I4, [](VARIANT& v) { v.lVal = -1; }), kBad, -1},
      {"I2 -1 is 65535", make(VT_I2, [](VARIANT& v) { v.iVal = -1; }), kBad, -1},
      {"I4 3 past the end", make(VT_I4, [](VARIANT& v) { v.lVal = 3; }), kBad, -1},
      {"I1", make(VT_I1, [](VARIANT& v) { v.cVal = 1; }), S_OK, 1},
      {"UI1", make(VT_UI1, [](VARIANT& v) { v.bVal = 2; }), S_OK, 2},
      {"UI2", make(VT_UI2, [](VARIANT& v) { v.uiVal = 1; }), S_OK, 1},
      {"UI4", make(VT_UI4, [](VARIANT& v) { v.ulVal = 0x10002; }), S_OK, 2},
      {"INT", make(VT_INT, [](VARIANT& v) { v.intVal = 1; }), S_OK, 1},
      {"UINT", make(VT_UINT, [](VARIANT& v) { v.uintVal = 2; }), S_OK, 2},
      {"I4 by reference", make(VT_I4 | VT_BYREF, [&](VARIANT& v) { v.plVal = &longOne; }), S_OK, 1},
      {"I2 by reference", make(VT_I2 | VT_BYREF, [&](VARIANT& v) { v.piVal = &shortTwo; }), S_OK, 2},
      {"VARIANT by reference", make(VT_VARIANT | VT_BYREF, [&](VARIANT& v) { v.pvarVal = innerOne.get(); }), S_OK,
       1},
      {"VARIANT by reference to itself", make(VT_VARIANT | VT_BYREF, [&](VARIANT& v) { v.pvarVal = &selfRef; }),
       DISP_E_TYPEMISMATCH, -1},
      {"R8 whole", make(VT_R8, [](VARIANT& v) { v.dblVal = 2.0; }), S_OK, 2},
      {"R4 whole", make(VT_R4, [](VARIANT& v) { v.fltVal = 1.0f; }), S_OK, 1},
      {"R8 by reference", make(VT_R8 | VT_BYREF, [&](VARIANT& v) { v.pdblVal = &realTwo; }), S_OK, 2},
      {"R8 past the end", make(VT_R8, [](VARIANT& v) { v.dblVal = 65536.0; }), kBad, -1},
      {"R8 negative", make(VT_R8, [](VARIANT& v) { v.dblVal = -1.0; }), kBad, -1},
      {"R8 fraction", make(VT_R8, [](VARIANT& v) { v.dblVal = 1.5; }), DISP_E_TYPEMISMATCH, -1},
      {"EMPTY", make(VT_EMPTY, [](VARIANT&) {}), DISP_E_TYPEMISMATCH, -1},
      {"BOOL", make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }), DISP_E_TYPEMISMATCH, -1},
      {"I8", make(VT_I8, [](VARIANT& v) { v.llVal = 1; }), DISP_E_TYPEMISMATCH, -1},
      {"CY", make(VT_CY, [](VARIANT& v) { v.llVal = 10000; }), DISP_E_TYPEMISMATCH, -1},
      {"BSTR", make(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }), DISP_E_TYPEMISMATCH, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT result;
    // A marker that no successful call could leave, so that a write on the failure path is
    // noticed.
    result.vt = VT_I2;  // a failure leaves it as it was
    result.iVal = 77;
    EXPECT_EQ(collection_->get_Item(c.index, &result), c.result);
    if (c.result == S_OK) {
      ASSERT_EQ(result.vt, VT_DISPATCH);
      EXPECT_EQ(IdOf(result.pdispVal), c.id);
      // The same object as in the adaptor's list, not merely one with the same record.
      EXPECT_EQ(result.pdispVal, adaptor_->At(c.id));
      VariantClear(&result);
    } else {
      EXPECT_EQ(result.vt, VT_I2);
      EXPECT_EQ(result.iVal, 77);
    }
  }
  // The index is valid here, so only the missing result pointer can cause the error.
  EXPECT_EQ(collection_->get_Item(*Var::I4(0), nullptr), E_POINTER);
  EXPECT_EQ(collection_->get_Count(nullptr), E_POINTER);
  EXPECT_EQ(collection_->_NewEnum(nullptr), E_POINTER);
}

TEST_F(CollectionTest, InterfacesAnsweredByCollectionAndEnumerator) {
  ComPtr<IUnknown> unknown;
  ComPtr<IDispatch> dispatch;
  ComPtr<IStaticCollection> again;
  ASSERT_EQ(collection_.As(IID_IUnknown, &unknown), S_OK);
  ASSERT_EQ(collection_.As(IID_IDispatch, &dispatch), S_OK);
  ASSERT_EQ(collection_.As(IID_IStaticCollection, &again), S_OK);
  // The pointers are compared as raw addresses: all interfaces of the object are reached through
  // one pointer.
  EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(collection_.get()));
  EXPECT_EQ(static_cast<void*>(dispatch.get()), static_cast<void*>(collection_.get()));
  ComPtr<IDynamicCollection> dynamic;
  // The collection is the static kind only, and a refused query leaves the result pointer empty.
  EXPECT_EQ(collection_.As(IID_IDynamicCollection, &dynamic), E_NOINTERFACE);
  EXPECT_FALSE(dynamic);

  // The same collection object on every call.
  ComPtr<IStaticCollection> second;
  ASSERT_EQ(adaptor_->GetCollection(second.put()), S_OK);
  EXPECT_EQ(second.get(), collection_.get());

  ComPtr<IEnumVARIANT> enumerator = NewEnum(collection_.get());
  ComPtr<IUnknown> enumUnknown;
  ComPtr<IDispatch> enumDispatch;
  EXPECT_EQ(enumerator.As(IID_IUnknown, &enumUnknown), S_OK);
  // The enumerator offers no late binding; clients have to use IEnumVARIANT itself.
  EXPECT_EQ(enumerator.As(IID_IDispatch, &enumDispatch), E_NOINTERFACE);
}

// ----------------------------------------------------------- enumerator

TEST_F(CollectionTest, EnumeratorCountsAndAnswers) {
  AddRecords(3);
  ASSERT_EQ(adaptor_->Resync(), S_OK);
  ComPtr<IEnumVARIANT> e = NewEnum(collection_.get());
  ASSERT_TRUE(e);

  // Each step on the same enumerator: celt, whether a fetched count is
  // asked for, the result, the count fetched and the first record id.
  enum Op { kNext, kSkip, kReset };
  // firstId is -1 where no element is expected or none is to be checked.
  struct Step {
    Op op;
    ULONG celt;
    bool withFetched;
    HRESULT result;
    ULONG fetched;
    int firstId;
  };
  // The steps depend on each other. The first row reads ids 0 and 1, then 2 alone with S_FALSE,
  // then nothing. Skipping 3 of 3 just reaches the end and is S_OK; one more is S_FALSE. Next for
  // 2 without a count is E_POINTER and does not move, since the following Next still yields id 0.
  // Skipping 5 from position 1 stops at the end, so the Next after it finds nothing.
  const Step steps[] = {
      {kNext, 2, true, S_OK, 2, 0},        {kNext, 2, true, S_FALSE, 1, 2},  {kNext, 1, true, S_FALSE, 0, -1},
      {kReset, 0, false, S_OK, 0, -1},     {kSkip, 3, false, S_OK, 0, -1},   {kSkip, 1, false, S_FALSE, 0, -1},
      {kReset, 0, false, S_OK, 0, -1},     {kNext, 2, false, E_POINTER, 0, -1},
      {kNext, 1, false, S_OK, 0, 0},       {kNext, 0, true, S_OK, 0, -1},    {kSkip, 0, false, S_OK, 0, -1},
      {kSkip, 5, false, S_FALSE, 0, -1},   {kNext, 1, false, S_FALSE, 0, -1}, {kReset, 0, false, S_OK, 0, -1},
      {kSkip, 2, false, S_OK, 0, -1},      {kNext, 4, true, S_FALSE, 1, 2},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << "step " << n++);
    // Initialised to empty, so that clearing all four below is harmless for elements the call did
    // not fill.
    VARIANT out[4];
    for (VARIANT& v : out) VariantInit(&v);
    // 99 is more than any step can fetch, so a count left unwritten does not pass as correct.
    ULONG fetched = 99;
    HRESULT hr = s.op == kNext ? e->Next(s.celt, out, s.withFetched ? &fetched : nullptr)
                 : s.op == kSkip ? e->Skip(s.celt)
                                 : e->Reset();
    EXPECT_EQ(hr, s.result);
    // S_FALSE counts as success here, so the count is checked for short reads too.
    if (s.op == kNext && s.withFetched && SUCCEEDED(hr)) {
      EXPECT_EQ(fetched, s.fetched);
    }
    if (s.firstId >= 0) {
      ASSERT_EQ(out[0].vt, VT_DISPATCH);
      EXPECT_EQ(IdOf(out[0].pdispVal), s.firstId);
    }
    for (VARIANT& v : out) VariantClear(&v);
  }
  ULONG fetched = 0;
  // A count pointer does not make up for a missing element array.
  EXPECT_EQ(e->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(e->Clone(nullptr), E_POINTER);
}

TEST_F(CollectionTest, CloneStartsWhereItsSourceIs) {
  AddRecords(3);
  ASSERT_EQ(adaptor_->Resync(), S_OK);
  ComPtr<IEnumVARIANT> e = NewEnum(collection_.get());
  VARIANT v;
  // Moves the source to position 1 before it is cloned, so a clone that started at 0 would be
  // noticed.
  ASSERT_EQ(e->Next(1, &v, nullptr), S_OK);
  VariantClear(&v);
  ComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(e->Clone(clone.put()), S_OK);
  ASSERT_EQ(clone->Next(1, &v, nullptr), S_OK);
  EXPECT_EQ(IdOf(v.pdispVal), 1);
  VariantClear(&v);
  // The two move on their own.
  ASSERT_EQ(e->Next(1, &v, nullptr), S_OK);
  // The clone has already read this element; the source still gets it, so they share no position.
  EXPECT_EQ(IdOf(v.pdispVal), 1);
  VariantClear(&v);
  // Resets the clone alone, which then starts again from id 0.
  ASSERT_EQ(clone->Reset(), S_OK);
  ASSERT_EQ(clone->Next(1, &v, nullptr), S_OK);
  EXPECT_EQ(IdOf(v.pdispVal), 0);
  VariantClear(&v);
}

// An enumerator made before its list changes keeps walking the objects it
// was made over: the same objects, alive, in the old order.
TEST_F(CollectionTest, EnumeratorWalksTheListAsItWasMade) {
  AddRecords(3);
  ASSERT_EQ(adaptor_->Resync(), S_OK);
  // Plain pointers without references. They stay valid because the enumerator made next holds the
  // three children.
  std::vector<IDispatch*> before = {adaptor_->At(0), adaptor_->At(1), adaptor_->At(2)};
  ComPtr<IEnumVARIANT> e = NewEnum(collection_.get());

  // Three different changes follow: a removal, an addition and a complete rebuild. None of them
  // may reach the enumerator.
  ASSERT_EQ(adaptor_->RemoveAt(1), S_OK);
  ComPtr<IDispatch> added;
  ASSERT_EQ(adaptor_->AddNew(added.put()), S_OK);
  ASSERT_EQ(adaptor_->Resync(), S_OK);  // every child of now is new
  // The sum is seven: the rebuild dropped the added child from the list, but the test still holds
  // it, and the new list covers the records 0, 2 and 3.
  EXPECT_EQ(TestChild::live, 3 + 1 + 3);  // the enumerator's three, the added one, the new list

  VARIANT out[4];
  ULONG fetched = 0;
  // One more than there are is asked for, so a fourth element taken over from the changed list
  // would show.
  ASSERT_EQ(e->Next(4, out, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 3u);
  for (ULONG i = 0; i < fetched; ++i) {
    EXPECT_EQ(out[i].pdispVal, before[i]);
    EXPECT_EQ(IdOf(out[i].pdispVal), -1);  // detached by the removal and the reload
    VariantClear(&out[i]);
  }
  e.reset();
  added.reset();
  // Releasing the enumerator and the added child frees four of the seven; the current list stays.
  EXPECT_EQ(TestChild::live, 3);
  ExpectInStep();
}

// After the owner (and so the adaptor) is gone, whatever a client kept is
// released in any order without touching the adaptor, the records or each
// other's freed memory.
TEST_F(CollectionTest, KeptObjectsOutliveTheOwnerInEveryReleaseOrder) {
  enum Kept { kCollection, kEnumerator, kClone, kChild };
  // In ascending order, which next_permutation needs as its start to visit all 24 orders.
  std::vector<int> order = {kCollection, kEnumerator, kClone, kChild};
  do {
    SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2] << order[3]);
    // Each order gets its own container and adaptor, because both are destroyed in the middle of
    // the round.
    auto container = std::make_unique<TestContainer>();
    container->Add();
    container->Add();
    auto adaptor = std::make_unique<TestAdaptor>();
    ASSERT_EQ(adaptor->Init(container.get(), owner_.get()), S_OK);
    ASSERT_EQ(adaptor->Resync(), S_OK);
    ComPtr<IStaticCollection> collection;
    ASSERT_EQ(adaptor->GetCollection(collection.put()), S_OK);
    ComPtr<IEnumVARIANT> enumerator = NewEnum(collection.get());
    VARIANT first;
    ASSERT_EQ(enumerator->Next(1, &first, nullptr), S_OK);
    // Adopt takes over the reference that Next gave out, so first must not be cleared as well.
    ComPtr<IDispatch> child = ComPtr<IDispatch>::Adopt(first.pdispVal);
    ComPtr<IEnumVARIANT> clone;
    // Made after one element was read, so the clone and its source both stand at position 1.
    ASSERT_EQ(enumerator->Clone(clone.put()), S_OK);

    // The owner goes: the adaptor, then the document.
    adaptor.reset();
    // The records go only after the adaptor has detached its children, so no attached child ever
    // points to a freed record.
    container.reset();

    LONG count = 0;
    // Each method of the kept collection has to notice that the list is gone instead of reading
    // it.
    EXPECT_EQ(collection->get_Count(&count), RPC_E_DISCONNECTED);
    Var item;
    EXPECT_EQ(collection->get_Item(*Var::I4(0), item.put()), RPC_E_DISCONNECTED);
    ComPtr<IUnknown> late;
    EXPECT_EQ(collection->_NewEnum(late.put()), RPC_E_DISCONNECTED);
    EXPECT_EQ(collection->Refresh(), RPC_E_DISCONNECTED);
    // The child lives on through the client's reference, but its links to record and parent are
    // cut.
    EXPECT_EQ(AsChild(child.get())->RecordId(), -1);
    EXPECT_EQ(AsChild(child.get())->Parent(), nullptr);

    for (int kept : order) {
      switch (kept) {
        case kCollection: collection.reset(); break;
        case kEnumerator: {
          // Still walks what it was made over.
          VARIANT next;
          ULONG fetched = 0;
          // One of two elements was read before, so exactly one is left, whether or not the clone
          // has been released already.
          EXPECT_EQ(enumerator->Next(1, &next, &fetched), S_OK);
          EXPECT_EQ(fetched, 1u);
          VariantClear(&next);
          enumerator.reset();
          break;
        }
        case kClone: {
          EXPECT_EQ(clone->Reset(), S_OK);
          // Two steps from the start reach the end exactly, which is still S_OK.
          EXPECT_EQ(clone->Skip(2), S_OK);
          clone.reset();
          break;
        }
        case kChild: child.reset(); break;
      }
    }
    // Zero only after the last holder has gone: until then the enumerator or the clone can keep
    // both children alive.
    EXPECT_EQ(TestChild::live, 0);
    EXPECT_EQ(GetModule().GetLockCount(), baseLocks_ + 1);  // the fixture's collection
  } while (std::next_permutation(order.begin(), order.end()));
}

// --------------------------------------------------------- adaptor

TEST_F(CollectionTest, AddNewAndRemoveAtKeepListAndRecordsInStep) {
  // The missing result pointer is noticed before anything is appended, so no record without a
  // child remains.
  EXPECT_EQ(adaptor_->AddNew(nullptr), E_POINTER);
  EXPECT_EQ(container_.records.size(), 0u);
  const HRESULT kBad = HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
  EXPECT_EQ(adaptor_->RemoveAt(0), kBad);  // empty

  ComPtr<IDispatch> a, b, c;
  ASSERT_EQ(adaptor_->AddNew(a.put()), S_OK);
  ASSERT_EQ(adaptor_->AddNew(b.put()), S_OK);
  ASSERT_EQ(adaptor_->AddNew(c.put()), S_OK);
  EXPECT_EQ(AsChild(a.get())->Parent(), owner_.get());
  ExpectInStep();
  // The indexes are the not-found answer of IndexOf, the first two positions past the end and the
  // largest LONG. None of them may change the list or the records.
  for (LONG index : {-1, 3, 4, 0x7FFFFFFF}) {
    EXPECT_EQ(adaptor_->RemoveAt(index), kBad) << index;
    ExpectInStep();
    EXPECT_EQ(adaptor_->Count(), 3);
  }
  EXPECT_EQ(adaptor_->IndexOf(b.get()), 1);
  EXPECT_EQ(adaptor_->IndexOf(nullptr), -1);

  ASSERT_EQ(adaptor_->RemoveAt(adaptor_->IndexOf(b.get())), S_OK);
  EXPECT_EQ(IdOf(b.get()), -1);  // detached, still alive for its holder
  EXPECT_EQ(adaptor_->IndexOf(b.get()), -1);
  // IndexOf answers -1 for an object that is gone and RemoveAt refuses -1, so the two can be
  // combined without a check between them.
  EXPECT_EQ(adaptor_->RemoveAt(adaptor_->IndexOf(b.get())), kBad);
  EXPECT_EQ(container_.Ids(), (std::vector<int>{0, 2}));
  ExpectInStep();
  // The last child moved from position 2 to 1 and is still the same object; a removal does not
  // rebuild the others.
  EXPECT_EQ(adaptor_->At(1), c.get());

  // An object of another adaptor is not in this one.
  TestContainer otherContainer;
  // Declared after its container, so it is destroyed first and detaches its child while the
  // records still exist.
  TestAdaptor other;
  ASSERT_EQ(other.Init(&otherContainer, owner_.get()), S_OK);
  ComPtr<IDispatch> foreign;
  ASSERT_EQ(other.AddNew(foreign.put()), S_OK);
  EXPECT_EQ(adaptor_->IndexOf(foreign.get()), -1);
  EXPECT_EQ(adaptor_->RemoveAt(adaptor_->IndexOf(foreign.get())), kBad);
  EXPECT_EQ(adaptor_->Count(), 2);
}

TEST_F(CollectionTest, ResyncReplacesEveryChildAndResyncAppendedKeepsThem) {
  AddRecords(2);
  ASSERT_EQ(adaptor_->Resync(), S_OK);
  // At adds no reference; the smart pointer takes one of its own, which keeps this child alive
  // after the list drops it.
  ComPtr<IDispatch> kept(adaptor_->At(0));
  ExpectInStep();

  // Records appended, as a failed import leaves them.
  AddRecords(2);
  ASSERT_EQ(adaptor_->ResyncAppended(), S_OK);
  ExpectInStep();
  EXPECT_EQ(adaptor_->At(0), kept.get());
  // Two children kept and two new ones. The extra reference in kept is on one of these and adds no
  // object.
  EXPECT_EQ(TestChild::live, 4);

  // A reload: every child is new, the old ones are detached and released.
  container_.records.clear();
  // The new records get ids 4 to 6, so a child left over from the old list could not look right.
  AddRecords(3);
  ASSERT_EQ(adaptor_->Resync(), S_OK);
  ExpectInStep();
  EXPECT_EQ(IdOf(kept.get()), -1);
  EXPECT_EQ(adaptor_->IndexOf(kept.get()), -1);
  // Three new children, and the old one that only the test still holds.
  EXPECT_EQ(TestChild::live, 3 + 1);

  // Fewer records than children: the surplus is detached.
  ComPtr<IDispatch> last(adaptor_->At(2));
  // The child at position 2 now refers to a freed record. It must not be asked for its id until
  // ResyncAppended has detached it.
  container_.records.pop_back();
  ASSERT_EQ(adaptor_->ResyncAppended(), S_OK);
  ExpectInStep();
  EXPECT_EQ(IdOf(last.get()), -1);

  // The collection object stays the same throughout.
  ComPtr<IStaticCollection> now;
  ASSERT_EQ(adaptor_->GetCollection(now.put()), S_OK);
  EXPECT_EQ(now.get(), collection_.get());
}

TEST_F(CollectionTest, LackOfMemoryKeepsPositionIAsRecordI) {
  AddRecords(4);
  // Enough for two of the four records: the third creation fails and Resync stops there.
  TestChild::creationsLeft = 2;
  EXPECT_EQ(adaptor_->Resync(), E_OUTOFMEMORY);
  EXPECT_EQ(ChildIds(), (std::vector<int>{0, 1}));  // the children made before the failure

  TestChild::creationsLeft = 1;
  // Continues behind the two existing children: one creation succeeds for record 2 and the next
  // fails for record 3.
  EXPECT_EQ(adaptor_->ResyncAppended(), E_OUTOFMEMORY);
  EXPECT_EQ(ChildIds(), (std::vector<int>{0, 1, 2}));

  TestChild::creationsLeft = 0;
  ComPtr<IDispatch> none;
  // AddNew creates the child before it appends the record, so the failure comes while the
  // container is still untouched.
  EXPECT_EQ(adaptor_->AddNew(none.put()), E_OUTOFMEMORY);
  EXPECT_FALSE(none);
  EXPECT_EQ(container_.records.size(), 4u);  // no record without its child

  TestChild::creationsLeft = -1;
  // Only the child for record 3 was missing; the three made earlier stay in place.
  ASSERT_EQ(adaptor_->ResyncAppended(), S_OK);
  ExpectInStep();
}

TEST_F(CollectionTest, DetachedAdaptorDisconnectsItsCollectionAndChildren) {
  AddRecords(2);
  ASSERT_EQ(adaptor_->Resync(), S_OK);
  ComPtr<IDispatch> child(adaptor_->At(1));
  // The adaptor object itself stays. Its destructor detaches once more in TearDown, which finds
  // nothing left to release.
  adaptor_->Detach();
  EXPECT_EQ(adaptor_->Count(), 0);
  EXPECT_EQ(IdOf(child.get()), -1);
  LONG count = 0;
  EXPECT_EQ(collection_->get_Count(&count), RPC_E_DISCONNECTED);
  ComPtr<IStaticCollection> none;
  EXPECT_EQ(adaptor_->GetCollection(none.put()), E_UNEXPECTED);
  ComPtr<IDispatch> added;
  // Refused because the adaptor has forgotten its container, although the container and its two
  // records are still there.
  EXPECT_EQ(adaptor_->AddNew(added.put()), RPC_E_DISCONNECTED);
  EXPECT_EQ(container_.records.size(), 2u);
}

// ---------------------------------------------------------- accessors

// A child for real record types: only the link.
template <class Record>
class LinkedChild final : public ComObject<IDispatch, IID_IDispatch> {
 public:
  // Has neither a live count nor a failure budget; these tests look only at which record a child
  // is linked to.
  static HRESULT CreateInstance(LinkedChild** out) {
    *out = new LinkedChild;
    return S_OK;
  }
  void Attach(IDispatch* parent, Record* record) { link_.Attach(parent, record); }
  void Detach() { link_.Detach(); }
  Record* record() const { return link_.record(); }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

 private:
  Model3DHelper::ObjectLink<Record> link_;
};

// Add two, remove the first: the document's list and the children stay in
// step, child i standing for the document's record i.
template <class Container, class Record, class Accessor, class RecordAt>
void ExpectAccessorInStep(Container& document, IDispatch* owner, RecordAt recordAt) {
  using Child = LinkedChild<Record>;
  // Declared before the two pointers, so those are released first. On return the adaptor detaches
  // its children, while the document keeps the one record that is left.
  CObjectCollAdaptor<Container, Child, Record, Accessor> adaptor;
  ASSERT_EQ(adaptor.Init(&document, owner), S_OK);
  ASSERT_EQ(adaptor.Resync(), S_OK);
  // The list must be empty at the start. Since each run leaves a record behind, a given list of a
  // document can go through this function only once.
  EXPECT_EQ(adaptor.Count(), 0);
  ComPtr<IDispatch> first, second;
  ASSERT_EQ(adaptor.AddNew(first.put()), S_OK);
  ASSERT_EQ(adaptor.AddNew(second.put()), S_OK);
  EXPECT_EQ(Accessor::Count(document), 2u);
  // recordAt asks the document directly instead of the accessor, so a wrong position in the
  // accessor cannot confirm itself.
  EXPECT_EQ(adaptor.At(1)->record(), recordAt(document, 1));
  ASSERT_EQ(adaptor.RemoveAt(0), S_OK);
  EXPECT_EQ(Accessor::Count(document), 1u);
  EXPECT_EQ(adaptor.At(0), second.get());
  // The record that was second is now record 0, and the surviving child is still linked to it.
  EXPECT_EQ(adaptor.At(0)->record(), recordAt(document, 0));
  EXPECT_EQ(static_cast<Child*>(first.get())->record(), nullptr);
  // A rebuild from the remaining record has to give the same pairing as the removal did.
  ASSERT_EQ(adaptor.Resync(), S_OK);
  EXPECT_EQ(adaptor.Count(), 1);
  EXPECT_EQ(adaptor.At(0)->record(), recordAt(document, 0));
}

TEST_F(CollectionTest, AccessorsOnDocuments) {
  using namespace Model3DHelper;
  using LEOData = CLightEmittingObjData::CLEOData;
  CModel3DDescr document;
  // Passed as the same base type as the document, so the accessors for LEOs and textures are tried
  // on both kinds of object.
  CDataItemDescr item;

  // The LEO list needs its container: none means no records, and the first
  // append creates it.
  EXPECT_EQ(LEOAccessor::Count(document), 0u);
  ExpectAccessorInStep<CModel3DDescrBase, LEOData, LEOAccessor>(
      document, owner_.get(), [](CModel3DDescrBase& d, uint32_t i) { return d.GetLeoData()->GetRecord(i); });
  // The container created by the first append stays with the document after the adaptor is gone.
  EXPECT_NE(document.GetLeoData(), nullptr);
  ExpectAccessorInStep<CModel3DDescrBase, LEOData, LEOAccessor>(
      item, owner_.get(), [](CModel3DDescrBase& d, uint32_t i) { return d.GetLeoData()->GetRecord(i); });

  ExpectAccessorInStep<CModel3DDescrBase, CTextureData, TextureAccessor>(
      document, owner_.get(), [](CModel3DDescrBase& d, uint32_t i) { return d.GetTexture(i); });
  ExpectAccessorInStep<CModel3DDescrBase, CTextureData, TextureAccessor>(
      item, owner_.get(), [](CModel3DDescrBase& d, uint32_t i) { return d.GetTexture(i); });
  ExpectAccessorInStep<CPreviewDataHolder, CPreviewData, PreviewAccessor>(
      document, owner_.get(), [](CPreviewDataHolder& d, uint32_t i) { return d.GetPreview(i); });
  // Data items are a list of the document alone, so this accessor takes the document type and not
  // the shared base.
  ExpectAccessorInStep<CModel3DDescr, CDataItemDescr, DataItemAccessor>(
      document, owner_.get(), [](CModel3DDescr& d, uint32_t i) { return d.GetDataItem(i); });

  // Removing a LEO where there is no container changes nothing.
  CDataItemDescr bare;
  // Unlike an append, a removal must not create the container.
  LEOAccessor::Remove(bare, 0);
  EXPECT_EQ(bare.GetLeoData(), nullptr);
}

}  // namespace
