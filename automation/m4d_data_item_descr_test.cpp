// The data item object over the data items of a composite document, made and
// attached by a data item adaptor as M4DDescr makes them; members called by
// name as a host calls them, edge cases through the vtable.
#include "automation/m4d_data_item_descr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "automation/child_test_support.h"
#include "automation/host_test_support.h"
#include "platform/com/utf.h"
#include "platform/com/variant_change_type.h"
#include "platform/typelib/typelib.h"
#include "testing/test_support.h"

namespace {

using namespace vantrel::testing;
using childtest::Bstr;

using DataItemAdaptor =
    Model3DHelper::CObjectCollAdaptor<CModel3DDescr, CM4DDataItemDescr, CDataItemDescr, Model3DHelper::DataItemAccessor>;

// What the remove members answer both to an index out of range and to an object that is not in the
// list.
const HRESULT kBadIndex = HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);

// Yields a path only and creates nothing; the missing-file case in LoadFileReplacesTexturesAndLEOs
// depends on that.
std::u16string ScratchFile(const char* suffix) { return FromUtf8(ScratchPath(suffix).string()); }

// A one-body file with two textures and three LEOs, named Lamp.
std::u16string OneBodyFile() {
  // The body is built with the record classes and not through the automation object, so the load
  // test does not depend on the object's own save.
  CModel3DDescr body;
  for (int i = 0; i < 2; ++i) body.AddTexture()->GetPictureBytes() = {1, 2, 3};
  CLightEmittingObjData* leo = body.CreateLeoData();
  // The names L0, L1 and L2 follow the list order, so a reader can tell from a name whether the
  // order survived the load.
  for (int i = 0; i < 3; ++i) leo->AddRecord()->Name = u"L" + FromUtf8(std::to_string(i));
  body.SetAttribute(u"M3DName", u"Lamp");
  std::u16string path = ScratchFile(".m3d");
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_EQ(body.SaveToFile(path.c_str()), S_OK);
  return path;
}

// The data item adaptor of a composite document, as its M4DDescr holds it.
class DataItemTest : public childtest::DispatchTest {
 protected:
  // The lock count is taken before any adaptor or item exists, so it is the level that TearDown
  // must find again.
  void SetUp() override {
    childtest::DispatchTest::SetUp();
    baseLocks_ = GetModule().GetLockCount();
    document_ = std::make_unique<CModel3DDescr>();
    items_ = std::make_unique<DataItemAdaptor>();
    ASSERT_EQ(items_->Init(document_.get(), owner_.get()), S_OK);
    // AddNew appends a data item to the document and returns its automation object already
    // attached, with owner_ as the parent.
    ASSERT_EQ(items_->AddNew(item_.put()), S_OK);
    // A second pointer to the same object, for calls that must reach a member unaltered, such as
    // those with null arguments.
    ASSERT_EQ(item_.As(IID_IDataItemDescr3, &vtable_), S_OK);
  }
  // Client references go first, then the adaptor, then the document whose records the adaptor
  // works on. The two counts are compared only after that, when a surplus means that something is
  // still held.
  void TearDown() override {
    vtable_.reset();
    item_.reset();
    items_.reset();
    document_.reset();
    EXPECT_EQ(GetModule().GetLockCount(), baseLocks_);
    EXPECT_EQ(owner_->References(), 1u);  // nothing kept a reference on the owner
  }

  // Reaches the record behind the object, so a test can check what was stored without relying on
  // the getters. The data item must exist, as the pointer is dereferenced unchecked.
  CDataItemDescr& Record(uint32_t i = 0) { return *document_->GetDataItem(i); }

  // Members are destroyed in reverse order, so this sequence gives the same teardown as TearDown:
  // interface pointers, adaptor, document, and the owner last.
  ComPtr<childtest::TestParent> owner_ = childtest::TestParent::Make();
  std::unique_ptr<CModel3DDescr> document_;
  std::unique_ptr<DataItemAdaptor> items_;
  ComPtr<IDispatch> item_;
  ComPtr<IDataItemDescr3> vtable_;
  LONG baseLocks_ = 0;
};

// On a new item the property getters succeed with empty values; having no data is not an error for
// them. SaveVolumeToSafearray is the exception checked below.
TEST_F(DataItemTest, NewItemHasNoPlacementNameOrChildren) {
  Var name;
  ASSERT_EQ(Get(item_.get(), u"Name", &name), S_OK);
  ASSERT_EQ(name->vt, VT_BSTR);
  // COM treats a null BSTR as an empty string too, so the pointer is checked apart from the text.
  EXPECT_NE(name->bstrVal, nullptr);
  EXPECT_EQ(name.Text(), u"");
  for (const char16_t* property : {u"Position", u"Rotation", u"Size", u"XAxisRotateParams", u"YAxisRotateParams",
                                   u"ZAxisRotateParams"}) {
    // Starting from a VT_I4 shows that the call really empties the result; a variable that began
    // as VT_EMPTY would pass even if nothing were written.
    Var value = Var::I4(5);
    ASSERT_EQ(Get(item_.get(), property, &value), S_OK) << ToUtf8(property);
    EXPECT_EQ(value->vt, VT_EMPTY) << ToUtf8(property);
  }
  Var rotatable;
  ASSERT_EQ(Get(item_.get(), u"Rotatable", &rotatable), S_OK);
  EXPECT_EQ(rotatable->vt, VT_BOOL);
  EXPECT_EQ(rotatable->boolVal, VARIANT_FALSE);
  EXPECT_EQ(CountOf(item_.get(), u"LEODescrs"), 0);
  EXPECT_EQ(CountOf(item_.get(), u"TextureDescrs"), 0);

  // The members the item shares with M3DDescr, on an empty body.
  struct Query {
    const char16_t* name;
    VARTYPE type;
  };
  for (const Query& q : {Query{u"Attributes", VT_ARRAY | VT_BSTR}, Query{u"UsedTextures", VT_ARRAY | VT_BSTR},
                         Query{u"LeoIDs", VT_ARRAY | VT_I4}, Query{u"GeometryType", VT_I4}}) {
    Var value;
    ASSERT_EQ(Get(item_.get(), q.name, &value), S_OK) << ToUtf8(q.name);
    EXPECT_EQ(value->vt, q.type) << ToUtf8(q.name);
    // The conversion to std::u16string makes this a comparison of text; two const char16_t
    // pointers would be compared by address.
    if (q.name == std::u16string(u"Attributes")) {
      // Compared with the record's own list, so the test does not assume that a new body has no
      // attributes.
      EXPECT_EQ(value.TextsOf(), Record().GetAttributeNames());
    } else if (q.type & VT_ARRAY) {
      // The array may hold strings or integers depending on the property. The sum is zero only if
      // both readings come out empty, so one check covers both types.
      EXPECT_EQ(value.TextsOf().size() + value.IntegersOf().size(), 0u) << ToUtf8(q.name);
    } else {
      EXPECT_EQ(value->lVal, GT_UNDEF);
    }
  }
  Var volume;
  EXPECT_EQ(Call(item_.get(), u"SaveVolumeToSafearray", {}, &volume), STG_E_CANTSAVE);

  // Parent is the owner itself.
  ComPtr<IDispatch> parent = GetObject(item_.get(), u"Parent");
  // The cast brings both sides to the same interface type before the addresses are compared.
  EXPECT_EQ(parent.get(), static_cast<IDispatch*>(owner_.get()));

  // One object behind every interface.
  for (const IID* iid : {&IID_IDataItemDescr, &IID_IDataItemDescr2, &IID_IDataItemDescr3, &IID_IDispatch,
                         &IID_IUnknown}) {
    ComPtr<IUnknown> itf;
    ASSERT_EQ(item_->QueryInterface(*iid, itf.put_void()), S_OK);
    // Raw addresses can be compared because the interfaces form one inheritance chain with a
    // single vtable. A second interface base on the object would break this check.
    EXPECT_EQ(static_cast<void*>(itf.get()), static_cast<void*>(vtable_.get()));
  }
}

// Puts only the Y axis on an item without a block, then checks the effect on the block, on Y and
// on the axes that were not put.
TEST_F(DataItemTest, RotationLimitsPerAxis) {
  ASSERT_EQ(Put(item_.get(), u"YAxisRotateParams", Var::Limits(true, -90, 90, 15, 0)), S_OK);
  Var rotatable;
  ASSERT_EQ(Get(item_.get(), u"Rotatable", &rotatable), S_OK);
  EXPECT_EQ(rotatable->boolVal, VARIANT_TRUE);

  // Reads element 0 with its own type, which DoublesOf loses by turning everything into doubles.
  // SafeArrayGetElement copies the element, so the result does not depend on the array.
  auto firstElement = [](const Var& limits) {
    LONG zero = 0;
    Var first;
    EXPECT_EQ(SafeArrayGetElement(limits->parray, &zero, first.put()), S_OK);
    return first;
  };
  Var x, y;
  ASSERT_EQ(Get(item_.get(), u"XAxisRotateParams", &x), S_OK);
  ASSERT_EQ(Get(item_.get(), u"YAxisRotateParams", &y), S_OK);
  ASSERT_EQ(x->vt, VT_ARRAY | VT_VARIANT);
  Var xFirst = firstElement(x), yFirst = firstElement(y);
  EXPECT_EQ(xFirst->vt, VT_I2);
  EXPECT_EQ(xFirst->iVal, 0);
  EXPECT_EQ(yFirst->vt, VT_I2);
  // The flag leaves as a VT_I2 with the value of VARIANT_TRUE, -1, while the record holds 1, as
  // the bIsRotatable check below shows.
  EXPECT_EQ(yFirst->iVal, -1);
  // X was never put, yet it reads as five zeros and not as VT_EMPTY, because the put on Y created
  // the block for all axes.
  EXPECT_EQ(x.DoublesOf(), (std::vector<double>{0, 0, 0, 0, 0}));
  EXPECT_EQ(y.DoublesOf(), (std::vector<double>{-1, -90, 90, 15, 0}));
  EXPECT_EQ(Record().GetAxisLimits(kAxisY).bIsRotatable, 1);

  // A put that does not convert answers the conversion's error and changes
  // nothing, the other axes included.
  Var notConvertible = Var::Limits(false, 1, 2, 3, 4);
  LONG three = 3;
  // Only the fourth element is spoiled; the other four would convert. An implementation that
  // stored values while converting would leave traces in Z.
  ASSERT_EQ(SafeArrayPutElement(notConvertible->parray, &three, Var::Str(u"x").get()), S_OK);
  ASSERT_EQ(vtable_->put_ZAxisRotateParams(*notConvertible), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Record().GetAxisLimits(kAxisZ).dStep, 0.0);
  EXPECT_EQ(Record().GetAxisLimits(kAxisY).dMax, 90.0);
}

// The limits and vectors puts that fail create no block or record on an
// item that has none.
TEST_F(DataItemTest, FailedPutsCreateNothing) {
  // An array of the right shape with text at index 1, so the conversion fails on an element and
  // not on the form of the input.
  Var notConvertible = Var::Limits(true, 1, 2, 3, 4);
  LONG one = 1;
  ASSERT_EQ(SafeArrayPutElement(notConvertible->parray, &one, Var::Str(u"wide").get()), S_OK);
  struct Case {
    const char* what;
    Var value;
    HRESULT result;
  };
  // The two errors mark two stages: a value that is no array is refused with E_INVALIDARG, an
  // array whose element is no number with DISP_E_TYPEMISMATCH.
  const Case cases[] = {
      {"a number", Var::R8(5.0), E_INVALIDARG},
      {"nothing", Var(), E_INVALIDARG},
      {"an element that is no number", notConvertible, DISP_E_TYPEMISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vtable_->put_XAxisRotateParams(*c.value), c.result);
    EXPECT_EQ(vtable_->put_YAxisRotateParams(*c.value), c.result);
    EXPECT_EQ(vtable_->put_ZAxisRotateParams(*c.value), c.result);
    // Starts as VARIANT_TRUE so that a getter which wrote nothing would fail the next check.
    VARIANT_BOOL rotatable = VARIANT_TRUE;
    ASSERT_EQ(vtable_->get_Rotatable(&rotatable), S_OK);
    EXPECT_EQ(rotatable, VARIANT_FALSE);
    EXPECT_EQ(Record().GetRotateParams(), nullptr);
  }
  // Vectors: a number is no 3-vector.
  for (auto put : {&IDataItemDescr::put_Position, &IDataItemDescr::put_Rotation, &IDataItemDescr::put_Size})
    EXPECT_EQ((vtable_.get()->*put)(*Var::R8(5.0)), E_INVALIDARG);
  // One check after the three puts is enough, since a record created by any of them would still be
  // there.
  EXPECT_EQ(Record().GetTransformation(), nullptr);
}

TEST_F(DataItemTest, PositionCreatesTheTransformationWithDefaults) {
  ASSERT_EQ(Put(item_.get(), u"Position", Var::Doubles({1.5, -2, 3})), S_OK);
  Var position, size, rotation;
  ASSERT_EQ(Get(item_.get(), u"Position", &position), S_OK);
  ASSERT_EQ(Get(item_.get(), u"Size", &size), S_OK);
  ASSERT_EQ(Get(item_.get(), u"Rotation", &rotation), S_OK);
  EXPECT_EQ(position->vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(position.DoublesOf(), (std::vector<double>{1.5, -2, 3}));
  // Size was never put but no longer reads as VT_EMPTY: the three vectors share one record, which
  // the put of Position created with zeros.
  EXPECT_EQ(size.DoublesOf(), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(rotation.DoublesOf(), (std::vector<double>{0, 0, 0}));

  // A get passed back to the put stores the same values; a failed put keeps
  // them.
  ASSERT_EQ(Put(item_.get(), u"Rotation", position), S_OK);
  EXPECT_EQ(Record().GetTransformation()->rotation[0], 1.5);
  // The text "1" would convert to a number, but a single value is not a vector, so it is refused
  // by shape.
  EXPECT_EQ(vtable_->put_Rotation(*Var::Str(u"1")), E_INVALIDARG);
  // The third component, 3, still comes from the earlier successful put, so the refused one did
  // not clear the vector.
  EXPECT_EQ(Record().GetTransformation()->rotation[2], 3.0);
}

// Writes through one route and reads through the other, in both directions, to show that Name and
// the M3DName attribute are one value and not two copies.
TEST_F(DataItemTest, NameIsTheM3DNameAttribute) {
  ASSERT_EQ(Put(item_.get(), u"Name", Var::Str(u"Chair")), S_OK);
  Var value;
  ASSERT_EQ(Call(item_.get(), u"GetAttribute", {Var::Str(u"M3DName")}, &value), S_OK);
  EXPECT_EQ(value->vt, VT_BSTR);
  EXPECT_EQ(value.Text(), u"Chair");

  Var table = Var::Str(u"Table");
  ASSERT_EQ(vtable_->SetAttribute(Bstr(u"M3DName").p, table.get()), S_OK);
  BSTR name = nullptr;
  ASSERT_EQ(vtable_->get_Name(&name), S_OK);
  EXPECT_EQ(std::u16string(name), u"Table");
  // A returned BSTR belongs to the caller.
  SysFreeString(name);

  EXPECT_EQ(vtable_->put_Name(nullptr), E_INVALIDARG);
  EXPECT_EQ(vtable_->put_Name(Bstr(u"").p), E_INVALIDARG);
  EXPECT_EQ(Record().GetM3DName(), u"Table");
  // The explicit length 8 counts four letters, the null and three letters. Without it the string
  // would end at the null while being built, and the cut to "Desk" would prove nothing about
  // put_Name.
  ASSERT_EQ(vtable_->put_Name(Bstr(std::u16string(u"Desk\0Top", 8)).p), S_OK);
  EXPECT_EQ(Record().GetM3DName(), u"Desk");
}

// Missing outputs answer E_POINTER, while missing or unusable inputs answer E_INVALIDARG. The item
// is attached throughout, as a detached one would answer RPC_E_DISCONNECTED first.
TEST_F(DataItemTest, NullOutPointersAndBadArguments) {
  IDataItemDescr3* d = vtable_.get();
  EXPECT_EQ(d->get_Parent(nullptr), E_POINTER);
  EXPECT_EQ(d->get_LEODescrs(nullptr), E_POINTER);
  EXPECT_EQ(d->get_TextureDescrs(nullptr), E_POINTER);
  EXPECT_EQ(d->get_Name(nullptr), E_POINTER);
  for (auto get : {&IDataItemDescr::get_Position, &IDataItemDescr::get_Rotation, &IDataItemDescr::get_Size,
                   &IDataItemDescr::get_XAxisRotateParams, &IDataItemDescr::get_YAxisRotateParams,
                   &IDataItemDescr::get_ZAxisRotateParams, &IDataItemDescr::get_Attributes,
                   &IDataItemDescr::get_UsedTextures})
    EXPECT_EQ((d->*get)(nullptr), E_POINTER);
  EXPECT_EQ(d->get_GeometryType(nullptr), E_POINTER);
  EXPECT_EQ(d->get_Rotatable(nullptr), E_POINTER);
  EXPECT_EQ(d->get_LeoIDs(nullptr), E_POINTER);
  EXPECT_EQ(d->SaveSafeArray(nullptr), E_POINTER);
  EXPECT_EQ(d->SaveVolumeToSafearray(nullptr), E_POINTER);
  EXPECT_EQ(d->AddLEODescr(nullptr), E_POINTER);
  EXPECT_EQ(d->AddTextureDescr(nullptr), E_POINTER);
  // Stricter than a count of zero: not even the LEO container may have been created by the refused
  // call.
  EXPECT_EQ(Record().GetLeoData(), nullptr);  // nothing appended
  EXPECT_EQ(Record().GetTextureCount(), 0u);

  EXPECT_EQ(d->LoadFile(nullptr), E_INVALIDARG);
  EXPECT_EQ(d->LoadFile(Bstr(u"").p), E_INVALIDARG);
  EXPECT_EQ(d->SaveFile(Bstr(u"").p), E_INVALIDARG);
  EXPECT_EQ(d->LoadSafeArray(nullptr), E_INVALIDARG);
  // Not a null pointer but a VARIANT of the wrong type, so this gets past the first check and is
  // refused inside the load.
  Var notBytes = Var::I4(1);
  EXPECT_EQ(d->LoadSafeArray(notBytes.get()), E_INVALIDARG);
  Var volume;
  EXPECT_EQ(d->SaveVolumeToSafearray(volume.get()), STG_E_CANTSAVE);
}

TEST_F(DataItemTest, AddAndRemoveChildren) {
  ComPtr<IDispatch> leo2, texture;
  // A caller by name may ignore the returned object, and the LEO is still added, hence the count
  // of 2 below. A null pointer through the vtable is refused instead, as
  // NullOutPointersAndBadArguments shows.
  ASSERT_EQ(Call(item_.get(), u"AddLEODescr", {}, nullptr), S_OK);
  ASSERT_EQ(vtable_->AddLEODescr(leo2.put()), S_OK);
  ASSERT_EQ(vtable_->AddTextureDescr(texture.put()), S_OK);
  EXPECT_EQ(CountOf(item_.get(), u"LEODescrs"), 2);
  // The pointer returned by AddLEODescr and the collection's element are the same object, not two
  // wrappers around one record.
  EXPECT_EQ(ItemOf(item_.get(), u"LEODescrs", 1).get(), leo2.get());
  EXPECT_EQ(Record().GetLeoData()->GetCount(), 2u);
  EXPECT_EQ(Record().GetTextureCount(), 1u);
  ComPtr<IDispatch> leoParent = GetObject(leo2.get(), u"Parent");
  EXPECT_EQ(leoParent.get(), item_.get());

  // Objects of another data item are not in this one's lists.
  ComPtr<IDispatch> otherItem, foreignTexture;
  ASSERT_EQ(items_->AddNew(otherItem.put()), S_OK);
  ComPtr<IDataItemDescr> other;
  ASSERT_EQ(otherItem.As(IID_IDataItemDescr, &other), S_OK);
  // A genuine texture object, but a child of the other data item, so only membership in the list
  // can tell it apart.
  ASSERT_EQ(other->AddTextureDescr(foreignTexture.put()), S_OK);
  EXPECT_EQ(vtable_->RemoveTextureDescrByObject(foreignTexture.get()), kBadIndex);
  EXPECT_EQ(vtable_->RemoveTextureDescrByObject(nullptr), kBadIndex);
  // An object of the wrong kind is treated like any other that is not in the list.
  EXPECT_EQ(vtable_->RemoveLEODescrByObject(texture.get()), kBadIndex);
  EXPECT_EQ(vtable_->RemoveLEODescrByIndex(-1), kBadIndex);
  // With two LEOs the valid indexes are 0 and 1, so 2 is the first one past the end; with one
  // texture that is already 1.
  EXPECT_EQ(vtable_->RemoveLEODescrByIndex(2), kBadIndex);
  EXPECT_EQ(vtable_->RemoveTextureDescrByIndex(1), kBadIndex);
  EXPECT_EQ(Record().GetTextureCount(), 1u);
  EXPECT_EQ(Record().GetLeoData()->GetCount(), 2u);

  ASSERT_EQ(Call(item_.get(), u"RemoveLEODescrByIndex", {Var::I4(0)}), S_OK);
  // Removing index 0 moves the second LEO from 1 to 0 and keeps its object, so a client's pointer
  // to it stays valid.
  EXPECT_EQ(ItemOf(item_.get(), u"LEODescrs", 0).get(), leo2.get());
  ASSERT_EQ(Call(item_.get(), u"RemoveTextureDescrByObject", {Var::Dispatch(texture.get())}), S_OK);
  EXPECT_EQ(Record().GetTextureCount(), 0u);
  Var gone;
  // The client's reference keeps the object alive, but it is cut off from its record by the
  // removal.
  EXPECT_EQ(Get(texture.get(), u"Name", &gone), RPC_E_DISCONNECTED);
}

TEST_F(DataItemTest, LoadFileReplacesTexturesAndLEOs) {
  ComPtr<IDispatch> oldLeo;
  ASSERT_EQ(vtable_->AddLEODescr(oldLeo.put()), S_OK);
  // Taken before the load, to show at the end that the load refilled this collection instead of
  // making another.
  ComPtr<IDispatch> textures = GetObject(item_.get(), u"TextureDescrs");

  // A failure keeps every child.
  std::u16string missing = ScratchFile(".m3d");
  EXPECT_EQ(Call(item_.get(), u"LoadFile", {Var::Str(missing)}), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ItemOf(item_.get(), u"LEODescrs", 0).get(), oldLeo.get());
  std::u16string notCompound = ScratchFile(".m3d");
  WriteFileBytes(ToUtf8(notCompound), {'n', 'o', 't'});
  // Only failure is required here; the exact code for a file that is no compound file is left
  // open.
  EXPECT_TRUE(FAILED(vtable_->LoadFile(Bstr(notCompound).p)));
  EXPECT_EQ(ItemOf(item_.get(), u"LEODescrs", 0).get(), oldLeo.get());

  // The file name is not matched against any pattern.
  std::u16string file = OneBodyFile();
  std::u16string renamed = file + u".anything";
  std::filesystem::rename(ToUtf8(file), ToUtf8(renamed));
  ASSERT_EQ(Call(item_.get(), u"LoadFile", {Var::Str(renamed)}), S_OK);
  EXPECT_EQ(CountOf(item_.get(), u"TextureDescrs"), 2);
  // Three and not four: the LEO added before the load is replaced, not merged with those from the
  // file.
  EXPECT_EQ(CountOf(item_.get(), u"LEODescrs"), 3);
  Var name;
  ASSERT_EQ(Get(ItemOf(item_.get(), u"LEODescrs", 2).get(), u"Name", &name), S_OK);
  EXPECT_EQ(name.Text(), u"L2");
  ASSERT_EQ(Get(item_.get(), u"Name", &name), S_OK);
  EXPECT_EQ(name.Text(), u"Lamp");
  EXPECT_EQ(GetObject(item_.get(), u"TextureDescrs").get(), textures.get());  // the same collection object
  Var gone;
  EXPECT_EQ(Get(oldLeo.get(), u"Name", &gone), RPC_E_DISCONNECTED);
}

// Saves one item in both forms and loads each into a new item, covering the name, a vector, an
// axis and a child.
TEST_F(DataItemTest, SavedItemLoadsBackIntoAnother) {
  ASSERT_EQ(Put(item_.get(), u"Name", Var::Str(u"Shelf")), S_OK);
  ASSERT_EQ(Put(item_.get(), u"Size", Var::Doubles({2, 0.5, 1})), S_OK);
  ASSERT_EQ(Put(item_.get(), u"ZAxisRotateParams", Var::Limits(true, -45, 45, 5, 10)), S_OK);
  ComPtr<IDispatch> leo;
  ASSERT_EQ(vtable_->AddLEODescr(leo.put()), S_OK);
  std::u16string path = ScratchFile(".m3d");
  ASSERT_EQ(Call(item_.get(), u"SaveFile", {Var::Str(path)}), S_OK);
  Var bytes;
  ASSERT_EQ(Call(item_.get(), u"SaveSafeArray", {}, &bytes), S_OK);
  EXPECT_EQ(bytes->vt, VT_ARRAY | VT_UI1);

  for (bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file" : "byte array");
    ComPtr<IDispatch> other;
    // Each pass gets its own item, so what the byte array is checked for cannot be left over from
    // the file pass.
    ASSERT_EQ(items_->AddNew(other.put()), S_OK);
    ASSERT_EQ(fromFile ? Call(other.get(), u"LoadFile", {Var::Str(path)})
                       : Call(other.get(), u"LoadSafeArray", {bytes}),
              S_OK);
    Var name, size, limits, rotatable;
    ASSERT_EQ(Get(other.get(), u"Name", &name), S_OK);
    EXPECT_EQ(name.Text(), u"Shelf");
    ASSERT_EQ(Get(other.get(), u"Size", &size), S_OK);
    EXPECT_EQ(size.DoublesOf(), (std::vector<double>{2, 0.5, 1}));
    ASSERT_EQ(Get(other.get(), u"ZAxisRotateParams", &limits), S_OK);
    EXPECT_EQ(limits.DoublesOf(), (std::vector<double>{-1, -45, 45, 5, 10}));
    ASSERT_EQ(Get(other.get(), u"Rotatable", &rotatable), S_OK);
    // Rotatable is derived from the presence of the block, so this shows that the block itself
    // came across.
    EXPECT_EQ(rotatable->boolVal, VARIANT_TRUE);
    EXPECT_EQ(CountOf(other.get(), u"LEODescrs"), 1);
  }
}

// The data item goes away (removal from the composite, then the composite
// itself); what a client kept answers RPC_E_DISCONNECTED or keeps walking,
// and can be released in any order.
TEST_F(DataItemTest, DetachedItemAndEverythingObtainedFromIt) {
  enum Kept { kItem, kCollection, kEnumerator, kChild };
  // next_permutation visits all 24 orders only if it starts from the ascending one, so the list
  // must follow the enum's values.
  std::vector<int> order = {kItem, kCollection, kEnumerator, kChild};
  // The fixture's own references are dropped first; otherwise its item would outlive the adaptor
  // and the lock count at the end of a pass could not return to the base.
  vtable_.reset();
  item_.reset();
  do {
    SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2] << order[3]);
    ComPtr<IDispatch> item;
    ASSERT_EQ(items_->AddNew(item.put()), S_OK);
    ComPtr<IDataItemDescr3> d;
    ASSERT_EQ(item.As(IID_IDataItemDescr3, &d), S_OK);
    ComPtr<IDispatch> child;
    ASSERT_EQ(d->AddLEODescr(child.put()), S_OK);
    IDispatch* const childAddress = child.get();  // compared only, after child may be gone
    ComPtr<IDispatch> collection;
    ASSERT_EQ(d->get_LEODescrs(collection.put()), S_OK);
    ComPtr<IStaticCollection> leos;
    ASSERT_EQ(collection.As(IID_IStaticCollection, &leos), S_OK);
    ComPtr<IUnknown> enumUnknown;
    // The enumerator is obtained while the child is still attached, because it must be able to
    // deliver that child after the removal.
    ASSERT_EQ(leos->_NewEnum(enumUnknown.put()), S_OK);
    ComPtr<IEnumVARIANT> enumerator;
    ASSERT_EQ(enumUnknown.As(IID_IEnumVARIANT, &enumerator), S_OK);

    // The index is looked up and not assumed: in the first pass the fixture's item still comes
    // before this one, in later passes the document starts empty.
    ASSERT_EQ(items_->RemoveAt(items_->IndexOf(item.get())), S_OK);

    IDispatch* out = nullptr;
    EXPECT_EQ(d->get_Parent(&out), RPC_E_DISCONNECTED);
    // The disconnected answer comes before any write, so the output keeps its null.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(d->get_LEODescrs(&out), RPC_E_DISCONNECTED);
    EXPECT_EQ(d->AddTextureDescr(&out), RPC_E_DISCONNECTED);
    EXPECT_EQ(d->put_Name(Bstr(u"x").p), RPC_E_DISCONNECTED);
    EXPECT_EQ(d->put_Position(*Var::Doubles({1, 2, 3})), RPC_E_DISCONNECTED);
    EXPECT_EQ(d->LoadFile(Bstr(u"x.m3d").p), RPC_E_DISCONNECTED);
    VARIANT_BOOL rotatable;
    EXPECT_EQ(d->get_Rotatable(&rotatable), RPC_E_DISCONNECTED);
    LONG count = 0;
    EXPECT_EQ(leos->get_Count(&count), RPC_E_DISCONNECTED);
    Var name;
    EXPECT_EQ(Get(child.get(), u"Name", &name), RPC_E_DISCONNECTED);

    // The rest of the composite goes too.
    items_.reset();
    document_.reset();

    for (int kept : order) {
      switch (kept) {
        case kItem: d.reset(); item.reset(); break;
        case kCollection: leos.reset(); collection.reset(); break;
        case kEnumerator: {
          VARIANT next;
          ULONG fetched = 0;
          // Next succeeds although the item, the adaptor and the document are gone, so the
          // enumerator cannot depend on them. In the orders that release the child earlier, the
          // client's own reference to it is gone as well.
          EXPECT_EQ(enumerator->Next(1, &next, &fetched), S_OK);
          EXPECT_EQ(next.pdispVal, childAddress);
          // Next returned the child with a reference of its own. Without this release the child
          // would outlive the pass.
          VariantClear(&next);
          enumerator.reset();
          enumUnknown.reset();
          break;
        }
        case kChild: child.reset(); break;
      }
    }
    // By now each kept pointer has been released, so any lock above the base would belong to an
    // object that failed to go away.
    EXPECT_EQ(GetModule().GetLockCount(), baseLocks_);
    // The next pass calls AddNew on items_ at once, so the document and its adaptor are made anew
    // here, in the same order as in SetUp.
    document_ = std::make_unique<CModel3DDescr>();
    items_ = std::make_unique<DataItemAdaptor>();
    ASSERT_EQ(items_->Init(document_.get(), owner_.get()), S_OK);
  } while (std::next_permutation(order.begin(), order.end()));
}

}  // namespace
