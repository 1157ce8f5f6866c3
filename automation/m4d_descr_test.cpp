// M4DDescr as a host uses it: created by ProgID from the registered
// libvantrel.so, members called late-bound by name, the edge cases through
// the interface table.
#include <gtest/gtest.h>

#include <filesystem>

#include "VantrelLib.h"
#include "automation/descriptor_test_support.h"
#include "automation/host_test_support.h"

namespace {

using namespace vantrel::testing;

// Removal by index and removal by object both report a miss with this code.
constexpr HRESULT kInvalidIndex = HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);

// Holds one object under two views: object_ for late-bound calls by name, table_ for direct calls
// that can pass raw null pointers.
class M4DDescrTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, since creating an object by ProgID depends on
  // the registration.
  static void SetUpTestSuite() { RegisterWithCommand(VANTREL_MODULE_FILE); }
  void SetUp() override {
    object_ = CreateByProgId(u"Palvio.M4DDescr");
    ASSERT_TRUE(object_);
    // A fatal failure in SetUp keeps the test body from running, so the tests use both pointers
    // without checking them again.
    ASSERT_EQ(object_.As(IID_IM4DDescr2, &table_), S_OK);
  }

  ComPtr<IDispatch> object_;
  ComPtr<IM4DDescr2> table_;
};

TEST_F(M4DDescrTest, NewObjectIsEmptyUnderBothProgIds) {
  for (const char16_t* progId : {u"Palvio.M4DDescr", u"Palvio.M4DDescr.1"}) {
    SCOPED_TRACE(ToUtf8(progId));
    ComPtr<IDispatch> object = CreateByProgId(progId);
    ASSERT_TRUE(object);
    EXPECT_EQ(GetLong(object.get(), u"Version"), 0);
    Var names;
    ASSERT_EQ(Get(object.get(), u"Attributes", &names), S_OK);
    // The array flag is checked before parray is read, as that union member is meaningful only for
    // array types. No attributes means an array of zero elements, not an empty variant.
    ASSERT_TRUE(names->vt & VT_ARRAY);
    EXPECT_EQ(names->parray->rgsabound[0].cElements, 0u);
    EXPECT_EQ(CountOf(object.get(), u"DataItemDescrs"), 0);
    EXPECT_EQ(CountOf(object.get(), u"Previews"), 0);
  }
  for (const IID* iid : {&IID_IM4DDescr2, &IID_IM4DDescr, &IID_IDispatch, &IID_IUnknown}) {
    ComPtr<IUnknown> other;
    ASSERT_EQ(object_->QueryInterface(*iid, other.put_void()), S_OK);
    // Compares raw addresses: the four interfaces must come back as the same pointer, which for
    // IUnknown is also what COM identity rests on.
    EXPECT_EQ(static_cast<void*>(other.get()), static_cast<void*>(table_.get()));
  }
  ComPtr<IUnknown> none;
  EXPECT_EQ(object_->QueryInterface(IID_IM3DDescr, none.put_void()), E_NOINTERFACE);
}

// Only "*.m4d" and "*.uld" names are files of this object; any other name is
// refused before the file system is asked.
TEST_F(M4DDescrTest, FileNamesOutsideTheTwoPatternsAreRefusedUntouched) {
  // This folder is never created. A load that did reach the file system would report a missing
  // file, so E_INVALIDARG shows that the name alone was refused. Saves are aimed at the existing
  // scratch folder instead, where a write would leave a file behind to be found.
  const std::filesystem::path missingFolder = ScratchDir() / "not-there";
  // Near misses on both sides of the patterns: "chair.m4" is one letter short, "chair.uldx" and
  // ".m4dx" one too long, and "chair.m4d.bak" has the right extension in the wrong place.
  for (const char* name : {"chair.m3d", "chair.txt", "chair", "chair.m4d.bak", "chair.uldx", "chair.m4", ".m4dx"}) {
    SCOPED_TRACE(name);
    const std::u16string inMissing = FromUtf8((missingFolder / name).string());
    const std::u16string inScratch = FromUtf8((ScratchDir() / name).string());
    EXPECT_EQ(Call(object_.get(), u"LoadFile", {Var::Str(inMissing)}), E_INVALIDARG);
    EXPECT_EQ(Call(object_.get(), u"SaveFile", {Var::Str(inScratch)}), E_INVALIDARG);
    EXPECT_FALSE(std::filesystem::exists(ScratchDir() / name));
  }
  EXPECT_FALSE(std::filesystem::exists(missingFolder));
  EXPECT_EQ(Call(object_.get(), u"LoadFile", {Var::Str(u"")}), E_INVALIDARG);
  EXPECT_EQ(Call(object_.get(), u"SaveFile", {Var::Str(u"")}), E_INVALIDARG);
  // A null string can be passed directly through the interface table and must give the same result
  // as an empty one.
  EXPECT_EQ(table_->LoadFile(nullptr), E_INVALIDARG);
  EXPECT_EQ(table_->SaveFile(nullptr), E_INVALIDARG);
  // The counterpart to the loop: this name fits the pattern, so the call gets as far as the
  // missing file and the error code changes.
  EXPECT_EQ(Call(object_.get(), u"LoadFile", {Var::Str(FromUtf8((missingFolder / "chair.m4d").string()))}),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

  // The patterns ignore case.
  ComPtr<IDispatch> item = CallForObject(object_.get(), u"AddDataItemDescr");
  const std::u16string upper = FromUtf8((ScratchDir() / "CHAIR.M4D").string());
  ASSERT_EQ(Call(object_.get(), u"SaveFile", {Var::Str(upper)}), S_OK);
  ComPtr<IDispatch> loaded = CreateByProgId(u"Palvio.M4DDescr");
  ASSERT_EQ(Call(loaded.get(), u"LoadFile", {Var::Str(upper)}), S_OK);
  // A new object counts 0 items, so the 1 can only have come from the file.
  EXPECT_EQ(CountOf(loaded.get(), u"DataItemDescrs"), 1);
}

TEST_F(M4DDescrTest, AddAndRemoveDataItemsKeepTheOthers) {
  ComPtr<IDispatch> first = CallForObject(object_.get(), u"AddDataItemDescr");
  ComPtr<IDispatch> second = CallForObject(object_.get(), u"AddDataItemDescr");
  ASSERT_TRUE(first && second);
  // Parent has to be the very object the host created, hence the pointer comparison.
  EXPECT_EQ(GetObject(first.get(), u"Parent").get(), object_.get());
  EXPECT_EQ(CountOf(first.get(), u"LEODescrs"), 0);
  EXPECT_EQ(CountOf(first.get(), u"TextureDescrs"), 0);
  ComPtr<IDispatch> other = CreateByProgId(u"Palvio.M4DDescr");
  // A live item of the right type, but owned by another descriptor, so only membership can be the
  // reason to refuse it.
  ComPtr<IDispatch> foreign = CallForObject(other.get(), u"AddDataItemDescr");

  // Indexes start at 0. With two items 0 and 1 are valid, which makes 2 the first one past the
  // end.
  EXPECT_EQ(Call(object_.get(), u"RemoveDataItemDescrByIndex", {Var::I4(2)}), kInvalidIndex);
  EXPECT_EQ(Call(object_.get(), u"RemoveDataItemDescrByIndex", {Var::I4(-1)}), kInvalidIndex);
  EXPECT_EQ(Call(object_.get(), u"RemoveDataItemDescrByObject", {Var::Dispatch(foreign.get())}), kInvalidIndex);
  // Null is tried as a variant holding a null object and then as a plain null pointer, because the
  // two reach the method by different routes.
  EXPECT_EQ(Call(object_.get(), u"RemoveDataItemDescrByObject", {Var::Dispatch(nullptr)}), kInvalidIndex);
  EXPECT_EQ(table_->RemoveDataItemDescrByObject(nullptr), kInvalidIndex);
  EXPECT_EQ(CountOf(object_.get(), u"DataItemDescrs"), 2);

  // Removing index 0 moves the second item from 1 to 0. It must still be the same object, and
  // index 1 must now be out of range.
  ASSERT_EQ(Call(object_.get(), u"RemoveDataItemDescrByIndex", {Var::I4(0)}), S_OK);
  EXPECT_EQ(CountOf(object_.get(), u"DataItemDescrs"), 1);
  EXPECT_EQ(ItemOf(object_.get(), u"DataItemDescrs", 0).get(), second.get());
  EXPECT_EQ(Call(object_.get(), u"RemoveDataItemDescrByIndex", {Var::I4(1)}), kInvalidIndex);
  Var name;
  // The host's reference keeps the removed object alive, but its data has left the document, so
  // its members answer with a disconnected error instead of reading it.
  EXPECT_EQ(Get(first.get(), u"Name", &name), RPC_E_DISCONNECTED);

  ASSERT_EQ(Call(object_.get(), u"RemoveDataItemDescrByObject", {Var::Dispatch(second.get())}), S_OK);
  EXPECT_EQ(CountOf(object_.get(), u"DataItemDescrs"), 0);
  // The earlier attempt to remove the foreign item through object_ must not have touched its real
  // owner.
  EXPECT_EQ(CountOf(other.get(), u"DataItemDescrs"), 1);

  ComPtr<IDispatch> preview = CallForObject(object_.get(), u"AddPreview");
  EXPECT_EQ(GetObject(preview.get(), u"Parent").get(), object_.get());
  // With a single preview only index 0 exists, so 1 is already past the end.
  EXPECT_EQ(Call(object_.get(), u"RemovePreviewByIndex", {Var::I4(1)}), kInvalidIndex);
  ASSERT_EQ(Call(object_.get(), u"RemovePreviewByObject", {Var::Dispatch(preview.get())}), S_OK);
  EXPECT_EQ(CountOf(object_.get(), u"Previews"), 0);
}

// A composite filled as a host fills one: two bodies placed and limited,
// with their own LEOs and textures, attributes and a preview.
void FillComposite(IDispatch* m4d) {
  ASSERT_EQ(Call(m4d, u"SetAttribute", {Var::Str(u"Scene"), Var::Str(u"office")}), S_OK);
  // The format version a save stores, so that what is read back compares whole.
  ASSERT_EQ(Call(m4d, u"SetAttribute", {Var::Str(u"Version"), Var::Str(u"00020000")}), S_OK);
  ASSERT_EQ(Call(m4d, u"SetAttribute", {Var::Str(u"OriginalFilename"), Var::Str(u"office.m4d")}), S_OK);
  // The bodies differ in name, position, rotation and size, so values swapped between them would
  // not go unnoticed.
  struct Body {
    const char16_t* name;
    std::vector<double> position, rotation, size;
  } bodies[] = {{u"Desk", {1, 2, 0}, {0, 0, 90}, {1.6, 0.8, 0.75}},
                {u"Lamp", {1.2, 2.1, 0.75}, {0, 0, 0}, {0.2, 0.2, 0.5}}};
  for (const Body& body : bodies) {
    ComPtr<IDispatch> item = CallForObject(m4d, u"AddDataItemDescr");
    ASSERT_EQ(Put(item.get(), u"Name", Var::Str(body.name)), S_OK);
    ASSERT_EQ(Put(item.get(), u"Position", Var::Doubles(body.position)), S_OK);
    ASSERT_EQ(Put(item.get(), u"Rotation", Var::Doubles(body.rotation)), S_OK);
    ASSERT_EQ(Put(item.get(), u"Size", Var::Doubles(body.size)), S_OK);
  }
  // Items keep the order in which they were added, so index 1 is the lamp. It gets the limits and
  // the LEO while the desk gets the texture, which gives each body a different set of children to
  // carry through a save.
  ComPtr<IDispatch> lamp = ItemOf(m4d, u"DataItemDescrs", 1);
  ASSERT_EQ(Put(lamp.get(), u"YAxisRotateParams", Var::Limits(true, -90, 90, 15, 0)), S_OK);
  ASSERT_EQ(Put(lamp.get(), u"ZAxisRotateParams", Var::Limits(false, 0, 360, 5, 45)), S_OK);
  ComPtr<IDispatch> leo = CallForObject(lamp.get(), u"AddLEODescr");
  ASSERT_EQ(Put(leo.get(), u"Name", Var::Str(u"bulb")), S_OK);
  ASSERT_EQ(Put(leo.get(), u"Position", Var::Doubles({0, 0, 0.45})), S_OK);
  ComPtr<IDispatch> texture = CallForObject(ItemOf(m4d, u"DataItemDescrs", 0).get(), u"AddTextureDescr");
  ASSERT_EQ(Call(texture.get(), u"ImportFile", {Var::Str(SolidBmpFile(8, 8, 0x996633))}), S_OK);
  ASSERT_EQ(Put(texture.get(), u"Name", Var::Str(u"oak")), S_OK);
  ComPtr<IDispatch> preview = CallForObject(m4d, u"AddPreview");
  ASSERT_EQ(Call(preview.get(), u"ImportFile", {Var::Str(SolidBmpFile(32, 24, 0x336699))}), S_OK);
}

TEST_F(M4DDescrTest, RoundTripsThroughByteArrayAndFileKeepEveryDataItem) {
  FillComposite(object_.get());
  const std::vector<std::u16string> original = HostView::OfM4D(object_.get());
  // Comparing a copy with the original would also pass if both lacked the same data, so the
  // expected lines are first looked up in the original. Limits(true, -90, 90, 15, 0) must read
  // "-1;-90;90;15;0;", true being -1 in a variant, and the X axis, which was never set, must read
  // as zeros.
  for (const std::u16string& line : std::vector<std::u16string>{
           u"@Scene=office", u"DataItemDescrs#2", u"Name=Desk", u"Name=Lamp", u"Rotation=0;0;90;", u"Rotatable=-1",
           u"YAxisRotateParams=-1;-90;90;15;0;", u"ZAxisRotateParams=0;0;360;5;45;", u"XAxisRotateParams=0;0;0;0;0;",
           u"Name=bulb", u"Name=oak", u"Previews#1", u"Size=32"})
    EXPECT_NE(std::find(original.begin(), original.end(), line), original.end()) << ToUtf8(line);

  Var bytes;
  ASSERT_EQ(Call(object_.get(), u"SaveSafeArray", {}, &bytes), S_OK);
  // The bytes are loaded into a newly created object, so nothing left over from the source can
  // make the views equal.
  ComPtr<IDispatch> fromBytes = CreateByProgId(u"Palvio.M4DDescr");
  ASSERT_EQ(Call(fromBytes.get(), u"LoadSafeArray", {bytes}), S_OK);
  EXPECT_EQ(HostView::OfM4D(fromBytes.get()), original);

  const std::u16string path = FromUtf8(ScratchPath(".m4d").string());
  ASSERT_EQ(Call(object_.get(), u"SaveFile", {Var::Str(path)}), S_OK);
  ComPtr<IDispatch> fromFile = CreateByProgId(u"Palvio.M4DDescr");
  ASSERT_EQ(Call(fromFile.get(), u"LoadFile", {Var::Str(path)}), S_OK);
  EXPECT_EQ(HostView::OfM4D(fromFile.get()), original);
}

TEST_F(M4DDescrTest, LoadReplacesTheDataItemsAndFailedLoadsKeepThem) {
  ComPtr<IDispatch> kept = CallForObject(object_.get(), u"AddDataItemDescr");
  ASSERT_EQ(Put(kept.get(), u"Name", Var::Str(u"kept")), S_OK);
  ComPtr<IDispatch> keptLeo = CallForObject(kept.get(), u"AddLEODescr");
  // Fetched before any load, to find out later whether the collection object itself outlives a
  // change of document.
  ComPtr<IDispatch> items = GetObject(object_.get(), u"DataItemDescrs");

  auto notCompound = ScratchPath(".m4d");
  // The extension is right and the content is just spaces, so the failure has to come from reading
  // the file, not from the name check.
  WriteFileBytes(notCompound, std::vector<uint8_t>(700, 0x20));
  Var garbage;
  garbage.get()->vt = VT_ARRAY | VT_UI1;
  // An array of the accepted element type with no document written into it. It must fail on its
  // content, unlike the string below, which is refused for its type.
  garbage.get()->parray = SafeArrayCreateVector(VT_UI1, 0, 700);
  EXPECT_TRUE(FAILED(Call(object_.get(), u"LoadFile", {Var::Str(FromUtf8(notCompound.string()))})));
  EXPECT_TRUE(FAILED(Call(object_.get(), u"LoadSafeArray", {garbage})));
  EXPECT_EQ(Call(object_.get(), u"LoadSafeArray", {Var::Str(u"bytes")}), E_INVALIDARG);
  EXPECT_EQ(table_->LoadSafeArray(nullptr), E_INVALIDARG);
  // Pointers are compared, not just names: after four failed loads the host must still hold the
  // live children, nested ones included, and not equal copies.
  EXPECT_EQ(ItemOf(object_.get(), u"DataItemDescrs", 0).get(), kept.get());
  EXPECT_EQ(ItemOf(kept.get(), u"LEODescrs", 0).get(), keptLeo.get());
  Var name;
  ASSERT_EQ(Get(kept.get(), u"Name", &name), S_OK);
  EXPECT_EQ(name.Text(), u"kept");

  // Built directly on the model and turned into bytes, with two items where the object has one, so
  // the count alone shows that the load took effect.
  CModel3DDescr document;
  document.AddDataItem()->SetM3DName(u"new one");
  document.AddDataItem()->SetM3DName(u"new two");
  ASSERT_EQ(Call(object_.get(), u"LoadSafeArray", {BytesOf(document)}), S_OK);
  // The collection object stays the same across a load and only its contents change, so a host
  // that kept it sees the new count of 2.
  EXPECT_EQ(GetObject(object_.get(), u"DataItemDescrs").get(), items.get());
  ASSERT_EQ(GetLong(items.get(), u"Count"), 2);
  ASSERT_EQ(Get(ItemOf(object_.get(), u"DataItemDescrs", 1).get(), u"Name", &name), S_OK);
  EXPECT_EQ(name.Text(), u"new two");
  // A successful load cuts off the former children at every level: the item and the LEO beneath it
  // both report being disconnected.
  EXPECT_EQ(Get(kept.get(), u"Name", &name), RPC_E_DISCONNECTED);
  EXPECT_EQ(Get(keptLeo.get(), u"Name", &name), RPC_E_DISCONNECTED);
}

// These calls go through the interface table, where a null out pointer can be handed over as it
// is. SaveSafeArray answers E_POINTER because its argument is an output, whereas LoadSafeArray
// treats a null input as E_INVALIDARG.
TEST_F(M4DDescrTest, NullOutPointersAreRefused) {
  EXPECT_EQ(table_->get_DataItemDescrs(nullptr), E_POINTER);
  EXPECT_EQ(table_->get_Previews(nullptr), E_POINTER);
  EXPECT_EQ(table_->get_Version(nullptr), E_POINTER);
  EXPECT_EQ(table_->get_Attributes(nullptr), E_POINTER);
  EXPECT_EQ(table_->AddDataItemDescr(nullptr), E_POINTER);
  EXPECT_EQ(table_->AddPreview(nullptr), E_POINTER);
  EXPECT_EQ(table_->SaveSafeArray(nullptr), E_POINTER);
  // A refused Add must not leave behind an item that the caller never received, so both counts are
  // still 0.
  EXPECT_EQ(CountOf(object_.get(), u"DataItemDescrs"), 0);
  EXPECT_EQ(CountOf(object_.get(), u"Previews"), 0);
}

}  // namespace
