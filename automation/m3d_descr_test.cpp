// M3DDescr as a host uses it: created by ProgID from the registered
// libvantrel.so, members called late-bound by name, the edge cases through
// the interface table.
#include <gtest/gtest.h>

#include <filesystem>

#include "VantrelLib.h"
#include "automation/descriptor_test_support.h"
#include "automation/host_test_support.h"

namespace {

using namespace vantrel::testing;

// What the removal members answer for an index out of range and for an object that is not in the
// list.
constexpr HRESULT kInvalidIndex = HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);

// Each test gets a new object, held twice: object_ for late-bound calls by name, and table_ for
// direct calls with null pointers or unusual VARIANTs.
class M3DDescrTest : public ::testing::Test {
 protected:
  // Runs once before the first test, since CreateByProgId can find the class only after the module
  // is registered.
  static void SetUpTestSuite() { RegisterWithCommand(VANTREL_MODULE_FILE); }
  void SetUp() override {
    object_ = CreateByProgId(u"Palvio.M3DDescr");
    ASSERT_TRUE(object_);
    // A second reference on the same object, not another descriptor; what one pointer changes, the
    // other sees.
    ASSERT_EQ(object_.As(IID_IM3DDescr3, &table_), S_OK);
  }

  // Loads a document built with the model into the object.
  void Load(CModel3DDescr& document) { ASSERT_EQ(Call(object_.get(), u"LoadSafeArray", {BytesOf(document)}), S_OK); }

  ComPtr<IDispatch> object_;
  ComPtr<IM3DDescr3> table_;
};

// A new object holds an empty document: no body, no children, no attributes.
TEST_F(M3DDescrTest, NewObjectIsEmptyUnderBothProgIds) {
  for (const char16_t* progId : {u"Palvio.M3DDescr", u"Palvio.M3DDescr.1"}) {
    SCOPED_TRACE(ToUtf8(progId));
    ComPtr<IDispatch> object = CreateByProgId(progId);
    ASSERT_TRUE(object);
    // No "Version" attribute exists yet, and a missing one reads as 0.
    EXPECT_EQ(GetLong(object.get(), u"Version"), 0);
    EXPECT_EQ(GetLong(object.get(), u"GeometryType"), GT_UNDEF);
    Var value;
    ASSERT_EQ(Get(object.get(), u"Attributes", &value), S_OK);
    ASSERT_TRUE(value->vt & VT_ARRAY);
    // An empty list is still an array, with zero elements, so a host can loop over it without
    // testing for VT_EMPTY first.
    EXPECT_EQ(value->parray->rgsabound[0].cElements, 0u);
    // Size is the exception to that: with no LEO data the getter answers VT_EMPTY.
    ASSERT_EQ(Get(object.get(), u"Size", &value), S_OK);
    EXPECT_EQ(value->vt, VT_EMPTY);
    for (const char16_t* list : {u"UsedTextures", u"LeoIDs"}) {
      ASSERT_EQ(Get(object.get(), list, &value), S_OK) << ToUtf8(list);
      ASSERT_TRUE(value->vt & VT_ARRAY) << ToUtf8(list);
      EXPECT_EQ(value->parray->rgsabound[0].cElements, 0u) << ToUtf8(list);
    }
    for (const char16_t* collection : {u"LEODescrs", u"TextureDescrs", u"Previews"})
      EXPECT_EQ(CountOf(object.get(), collection), 0) << ToUtf8(collection);
    // There is no body to write, so the call fails instead of returning an empty array.
    EXPECT_EQ(Call(object.get(), u"SaveVolumeToSafearray", {}, &value), STG_E_CANTSAVE);
  }
}

// COM requires one IUnknown pointer per object, whichever interface the question is asked through.
// Here the dispatch interfaces share that pointer as well, so they are all compared with table_.
TEST_F(M3DDescrTest, AnswersItsInterfacesWithOnePointer) {
  for (const IID* iid : {&IID_IM3DDescr3, &IID_IM3DDescr2, &IID_IM3DDescr, &IID_IDispatch, &IID_IUnknown}) {
    ComPtr<IUnknown> other;
    ASSERT_EQ(object_->QueryInterface(*iid, other.put_void()), S_OK);
    EXPECT_EQ(static_cast<void*>(other.get()), static_cast<void*>(table_.get()));
  }
  ComPtr<IUnknown> none;
  // This interface is not in the class's Answers list, so the query has to fail.
  EXPECT_EQ(object_->QueryInterface(IID_IM4DDescr, none.put_void()), E_NOINTERFACE);
}

// Setting the size creates the container that holds it. The LEO count must stay 0, or a host that
// sets a size would find a light it never added. The -3 shows that the numbers are not
// range-checked.
TEST_F(M3DDescrTest, SizeLivesInTheLeoContainerWithoutMakingLeos) {
  ASSERT_EQ(Put(object_.get(), u"Size", Var::Doubles({1.5, 2, -3})), S_OK);
  Var size;
  ASSERT_EQ(Get(object_.get(), u"Size", &size), S_OK);
  EXPECT_EQ(size.DoublesOf(), (std::vector<double>{1.5, 2, -3}));
  EXPECT_EQ(CountOf(object_.get(), u"LEODescrs"), 0);

  // A value that is no 3-vector is refused and changes nothing.
  VARIANT notVector;
  VariantInit(&notVector);
  notVector.vt = VT_I4;
  // One value is no array at all, the other is an array of two. Both fail in the conversion,
  // before the document is touched.
  EXPECT_EQ(table_->put_Size(notVector), E_INVALIDARG);
  EXPECT_EQ(table_->put_Size(*Var::Doubles({1, 2})), E_INVALIDARG);
  // Read again after the refusals: the first size must still be there in full.
  ASSERT_EQ(Get(object_.get(), u"Size", &size), S_OK);
  EXPECT_EQ(size.DoublesOf(), (std::vector<double>{1.5, 2, -3}));
}

TEST_F(M3DDescrTest, AttributesAreTextByExactName) {
  ASSERT_EQ(Call(object_.get(), u"SetAttribute", {Var::Str(u"b"), Var::Str(u"two")}), S_OK);
  // "B" and "b" are separate attributes, and an empty text is a value like any other: "B" appears
  // in the list below.
  ASSERT_EQ(Call(object_.get(), u"SetAttribute", {Var::Str(u"B"), Var::Str(u"")}), S_OK);
  ASSERT_EQ(Call(object_.get(), u"SetAttribute", {Var::Str(u"a"), Var::Str(u"one")}), S_OK);
  Var value;
  ASSERT_EQ(Call(object_.get(), u"GetAttribute", {Var::Str(u"b")}, &value), S_OK);
  EXPECT_EQ(value.Text(), u"two");
  ASSERT_EQ(Get(object_.get(), u"Attributes", &value), S_OK);
  // The names were set in the order b, B, a but come back by character code: B is 0x42, a is 0x61,
  // b is 0x62.
  EXPECT_EQ(value.TextsOf(), (std::vector<std::u16string>{u"B", u"a", u"b"}));
  // An attribute never set reads as an empty string.
  ASSERT_EQ(Call(object_.get(), u"GetAttribute", {Var::Str(u"missing")}, &value), S_OK);
  EXPECT_EQ(value->vt, VT_BSTR);
  EXPECT_EQ(value.Text(), u"");

  // Refusals, through the table, leave the store as it was.
  BSTR name = SysAllocString(u"b");
  BSTR empty = SysAllocString(u"");
  Var number = Var::I4(7);
  Var text = Var::Str(u"x");
  // This VARIANT does refer to a string, but by reference. SetAttribute takes a plain VT_BSTR and
  // refuses it with the same code as a number.
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BSTR | VT_BYREF;
  byRef.pbstrVal = &name;
  EXPECT_EQ(table_->SetAttribute(name, number.get()), DISP_E_BADVARTYPE);
  EXPECT_EQ(table_->SetAttribute(name, &byRef), DISP_E_BADVARTYPE);
  // A null value is a bad input and gives E_INVALIDARG; a null result pointer in GetAttribute,
  // four lines on, gives E_POINTER.
  EXPECT_EQ(table_->SetAttribute(name, nullptr), E_INVALIDARG);
  EXPECT_EQ(table_->SetAttribute(nullptr, text.get()), E_INVALIDARG);
  EXPECT_EQ(table_->SetAttribute(empty, text.get()), E_INVALIDARG);
  EXPECT_EQ(table_->GetAttribute(empty, value.put()), E_INVALIDARG);
  EXPECT_EQ(table_->GetAttribute(name, nullptr), E_POINTER);
  // The refused calls that named "b" carried 7, the text "b" and null. Finding "two" shows that
  // none of them was stored.
  ASSERT_EQ(table_->GetAttribute(name, value.put()), S_OK);
  EXPECT_EQ(value.Text(), u"two");
  SysFreeString(name);
  SysFreeString(empty);
}

// Parsing skips leading blanks, accepts 0x and a minus sign, and stops at the first character that
// is no hex digit: "1G" gives 1 and "zz" gives 0. "00010002" is 0x10002, or 65536 + 2 = 65538.
// Nine Fs do not fit in 32 bits; the result has all 32 bits set, which reads as -1 in a LONG.
TEST_F(M3DDescrTest, VersionReadsTheAttributeAsHexadecimal) {
  struct Case {
    const char16_t* text;
    LONG version;
  } cases[] = {{u"00010002", 65538}, {u"zz", 0}, {u"  0x1F", 31}, {u"1G", 1}, {u"", 0},
               {u"FFFFFFFFF", -1},   {u"-1", -1}};
  // Each pass overwrites the same attribute, so Version must be worked out anew from the text at
  // each read.
  for (const Case& c : cases) {
    ASSERT_EQ(Call(object_.get(), u"SetAttribute", {Var::Str(u"Version"), Var::Str(c.text)}), S_OK);
    EXPECT_EQ(GetLong(object_.get(), u"Version"), c.version) << ToUtf8(c.text);
  }
}

// The three child lists behave alike: Add appends, Remove takes one out and
// keeps the others, a removed child is disconnected.
TEST_F(M3DDescrTest, AddAndRemoveKeepTheOtherChildren) {
  // The member names for one kind of child, so that the same steps run for all three lists.
  struct List {
    const char16_t* collection;
    const char16_t* add;
    const char16_t* removeByIndex;
    const char16_t* removeByObject;
  } lists[] = {{u"LEODescrs", u"AddLEODescr", u"RemoveLEODescrByIndex", u"RemoveLEODescrByObject"},
               {u"TextureDescrs", u"AddTextureDescr", u"RemoveTextureDescrByIndex", u"RemoveTextureDescrByObject"},
               {u"Previews", u"AddPreview", u"RemovePreviewByIndex", u"RemovePreviewByObject"}};
  // A second descriptor, whose children serve as objects of the right kind with the wrong owner.
  ComPtr<IDispatch> other = CreateByProgId(u"Palvio.M3DDescr");
  for (const List& list : lists) {
    SCOPED_TRACE(ToUtf8(list.collection));
    // The list is still empty, so even index 0 is out of range.
    EXPECT_EQ(Call(object_.get(), list.removeByIndex, {Var::I4(0)}), kInvalidIndex);
    ComPtr<IDispatch> first = CallForObject(object_.get(), list.add);
    ComPtr<IDispatch> second = CallForObject(object_.get(), list.add);
    ComPtr<IDispatch> foreign = CallForObject(other.get(), list.add);
    ASSERT_TRUE(first && second && foreign);
    // The collection hands out the very object that Add returned, not a new wrapper around the
    // same record.
    EXPECT_EQ(ItemOf(object_.get(), list.collection, 1).get(), second.get());
    EXPECT_EQ(GetObject(first.get(), u"Parent").get(), object_.get());

    // With two children the valid indexes are 0 and 1, so -1 and 2 lie just outside on either
    // side.
    for (LONG bad : {-1, 2}) EXPECT_EQ(Call(object_.get(), list.removeByIndex, {Var::I4(bad)}), kInvalidIndex);
    // foreign is at index 0 of its own list. It has to be looked up by identity, or first would be
    // removed in its place.
    EXPECT_EQ(Call(object_.get(), list.removeByObject, {Var::Dispatch(foreign.get())}), kInvalidIndex);
    EXPECT_EQ(Call(object_.get(), list.removeByObject, {Var::Dispatch(nullptr)}), kInvalidIndex);
    // None of the refused removals may have taken a child out.
    EXPECT_EQ(CountOf(object_.get(), list.collection), 2);

    ASSERT_EQ(Call(object_.get(), list.removeByObject, {Var::Dispatch(first.get())}), S_OK);
    EXPECT_EQ(CountOf(object_.get(), list.collection), 1);
    // second has moved from index 1 to index 0 and is still the same object, so a host's pointer
    // to it stays good.
    EXPECT_EQ(ItemOf(object_.get(), list.collection, 0).get(), second.get());
    Var parent;
    // The test still holds a reference to first, so the object is alive; what it has lost is its
    // record and parent.
    EXPECT_EQ(Get(first.get(), u"Parent", &parent), RPC_E_DISCONNECTED);
    EXPECT_EQ(GetObject(second.get(), u"Parent").get(), object_.get());

    ASSERT_EQ(Call(object_.get(), list.removeByIndex, {Var::I4(0)}), S_OK);
    EXPECT_EQ(CountOf(object_.get(), list.collection), 0);
    EXPECT_EQ(Get(second.get(), u"Parent", &parent), RPC_E_DISCONNECTED);
    // Neither the refused removal of foreign nor the successful ones here may reach the other
    // descriptor.
    EXPECT_EQ(CountOf(other.get(), list.collection), 1);
  }
}

// A load fills a separate document and replaces the current one only on success. Each failure
// below must therefore leave the same child objects in place, still connected to their records.
TEST_F(M3DDescrTest, FailedLoadsKeepTheChildren) {
  ComPtr<IDispatch> leo = CallForObject(object_.get(), u"AddLEODescr");
  ASSERT_EQ(Put(leo.get(), u"Name", Var::Str(u"kept")), S_OK);
  ComPtr<IDispatch> texture = CallForObject(object_.get(), u"AddTextureDescr");

  auto notCompound = ScratchPath(".m3d");
  // The file exists and can be read, so the failure has to come from its content and not from
  // opening it.
  WriteFileBytes(notCompound, std::vector<uint8_t>(600, 0x41));
  Var notArray = Var::I4(1);
  // A true byte array, so it passes the type check that the VT_I4 value fails, and is refused for
  // its content.
  Var garbage;
  garbage.get()->vt = VT_ARRAY | VT_UI1;
  garbage.get()->parray = SafeArrayCreateVector(VT_UI1, 0, 600);
  struct Case {
    const char* what;
    const char16_t* member;
    Var argument;
    HRESULT expected;  // S_OK: any failure
  } cases[] = {
      {"empty name", u"LoadFile", Var::Str(u""), E_INVALIDARG},
      {"missing file", u"LoadFile", Var::Str(FromUtf8((ScratchDir() / "none.m3d").string())),
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"not a compound file", u"LoadFile", Var::Str(FromUtf8(notCompound.string())), S_OK},
      {"not a byte array", u"LoadSafeArray", notArray, E_INVALIDARG},
      {"bytes that are no compound file", u"LoadSafeArray", garbage, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HRESULT hr = Call(object_.get(), c.member, {c.argument});
    // S_OK cannot be a real expectation in this table, so it marks the cases where the exact error
    // code is left open.
    if (c.expected == S_OK)
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    else
      EXPECT_EQ(hr, c.expected);
    // Compared by pointer: an equal LEO rebuilt after the failure would not do, since the host
    // still holds the old one.
    EXPECT_EQ(ItemOf(object_.get(), u"LEODescrs", 0).get(), leo.get());
    EXPECT_EQ(ItemOf(object_.get(), u"TextureDescrs", 0).get(), texture.get());
    Var name;
    // Reading through the old pointer shows that the child is still attached as well as listed.
    ASSERT_EQ(Get(leo.get(), u"Name", &name), S_OK);
    EXPECT_EQ(name.Text(), u"kept");
  }
  // Null arguments go through the table and are refused before any document is created.
  EXPECT_EQ(table_->LoadSafeArray(nullptr), E_INVALIDARG);
  EXPECT_EQ(table_->LoadFile(nullptr), E_INVALIDARG);
}

// The collection objects survive a load while their contents are replaced. A host may therefore
// keep a collection pointer across loads, but not a child pointer.
TEST_F(M3DDescrTest, LoadReplacesEveryChildAndKeepsTheCollections) {
  CModel3DDescr document;
  // One LEO and one preview, so each count after a load must be exactly 1.
  document.CreateLeoData()->AddRecord()->Name = u"loaded";
  document.AddPreview()->LoadFromFile(SolidBmpFile(4, 4, 0x00FF00).c_str());
  // LoadFile takes any name: only the content counts.
  const std::u16string path = FromUtf8(ScratchPath(".body").string());
  ASSERT_EQ(document.SaveToFile(path.c_str()), S_OK);
  struct Load {
    const char16_t* member;
    Var argument;
  } loads[] = {{u"LoadSafeArray", BytesOf(document)}, {u"LoadFile", Var::Str(path)}};
  // Fetched once, before any load, to be compared after each of them.
  ComPtr<IDispatch> leos = GetObject(object_.get(), u"LEODescrs");
  ComPtr<IDispatch> previews = GetObject(object_.get(), u"Previews");
  for (const Load& load : loads) {
    SCOPED_TRACE(ToUtf8(load.member));
    // In the second pass this LEO is added behind the one loaded in the first, making two. The
    // count of 1 after the load then shows that loading replaces the list and does not append to
    // it.
    ComPtr<IDispatch> before = CallForObject(object_.get(), u"AddLEODescr");
    ComPtr<IDispatch> preview = CallForObject(object_.get(), u"AddPreview");

    ASSERT_EQ(Call(object_.get(), load.member, {load.argument}), S_OK);
    EXPECT_EQ(GetObject(object_.get(), u"LEODescrs").get(), leos.get());
    EXPECT_EQ(GetObject(object_.get(), u"Previews").get(), previews.get());
    ASSERT_EQ(GetLong(leos.get(), u"Count"), 1);
    ComPtr<IDispatch> after = GetObject(leos.get(), u"Item", {Var::I4(0)});
    // before is still referenced here, so its address cannot have been reused and different
    // pointers do mean different objects.
    EXPECT_NE(after.get(), before.get());
    Var name;
    ASSERT_EQ(Get(after.get(), u"Name", &name), S_OK);
    EXPECT_EQ(name.Text(), u"loaded");
    // The replaced child answers that it is disconnected; it is not silently moved to the new
    // record at its index.
    EXPECT_EQ(Get(before.get(), u"Name", &name), RPC_E_DISCONNECTED);
    EXPECT_EQ(Get(preview.get(), u"Size", &name), RPC_E_DISCONNECTED);
    EXPECT_EQ(GetLong(previews.get(), u"Count"), 1);
  }
}

// What a host put in comes back through either form of storage.
TEST_F(M3DDescrTest, RoundTripsThroughByteArrayAndFileKeepEverything) {
  CModel3DDescr document;
  // This id goes into the geometry text below and is expected back from UsedTextures, as is the 12
  // from LeoIDs.
  const std::string texture = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
  SetGeometry(document, kSatHeader + "TextureParams_Attribute-pvo-attrib " + texture +
                            " LES_Attribute-pvo-attrib a b c d 12 #\n");
  // The geometry is loaded first because a load replaces the whole document; attributes, size and
  // children set earlier would be lost.
  Load(document);
  ASSERT_EQ(Call(object_.get(), u"SetAttribute", {Var::Str(u"Maker"), Var::Str(u"Vantrel")}), S_OK);
  // Loading a file names it here only when no name is there yet.
  ASSERT_EQ(Call(object_.get(), u"SetAttribute", {Var::Str(u"OriginalFilename"), Var::Str(u"chair.m3d")}), S_OK);
  ASSERT_EQ(Put(object_.get(), u"Size", Var::Doubles({1, 2, 3})), S_OK);
  // Two LEOs, so that their order is tested too and not just their number.
  for (const char16_t* name : {u"first", u"second"}) {
    ComPtr<IDispatch> leo = CallForObject(object_.get(), u"AddLEODescr");
    ASSERT_EQ(Put(leo.get(), u"Name", Var::Str(name)), S_OK);
    ASSERT_EQ(Put(leo.get(), u"Position", Var::Doubles({4, 5, 6})), S_OK);
    ASSERT_EQ(Put(leo.get(), u"Shape2D", Var::I4(2)), S_OK);
  }
  ComPtr<IDispatch> textureObject = CallForObject(object_.get(), u"AddTextureDescr");
  ASSERT_EQ(Call(textureObject.get(), u"ImportFile", {Var::Str(SolidBmpFile(8, 4, 0x102030))}), S_OK);
  ASSERT_EQ(Put(textureObject.get(), u"Name", Var::Str(u"wood")), S_OK);
  ASSERT_EQ(Put(textureObject.get(), u"Rho", Var::I4(70)), S_OK);
  ComPtr<IDispatch> preview = CallForObject(object_.get(), u"AddPreview");
  ASSERT_EQ(Call(preview.get(), u"ImportFile", {Var::Str(SolidBmpFile(16, 16, 0xFFFFFF))}), S_OK);

  // A list of text lines with what a host can read from the object. Comparing two such lists
  // compares the objects property by property.
  const std::vector<std::u16string> original = HostView::OfM3D(object_.get());
  // Checks that the view really holds the values put in. Without this, something missing from both
  // views would go unnoticed in the comparisons below.
  for (const std::u16string& line :
       std::vector<std::u16string>{u"@Maker=Vantrel", u"Size=1;2;3;", u"LEODescrs#2", u"Name=second", u"Shape2D=2",
                                   u"TextureDescrs#1", u"Name=wood", u"Rho=70", u"Previews#1", u"Size=16",
                                   u"LeoIDs=12;", u"UsedTextures=" + FromUtf8(texture) + u";"})
    EXPECT_NE(std::find(original.begin(), original.end(), line), original.end()) << ToUtf8(line);

  Var bytes;
  ASSERT_EQ(Call(object_.get(), u"SaveSafeArray", {}, &bytes), S_OK);
  // Each copy is loaded into a new descriptor, so nothing in its view can be left over from the
  // original.
  ComPtr<IDispatch> fromBytes = CreateByProgId(u"Palvio.M3DDescr");
  ASSERT_EQ(Call(fromBytes.get(), u"LoadSafeArray", {bytes}), S_OK);
  // The whole view has to match, version lines included; the next test has to leave those out.
  EXPECT_EQ(HostView::OfM3D(fromBytes.get()), original);

  const std::u16string path = FromUtf8(ScratchPath(".m3d").string());
  ASSERT_EQ(Call(object_.get(), u"SaveFile", {Var::Str(path)}), S_OK);
  ComPtr<IDispatch> fromFile = CreateByProgId(u"Palvio.M3DDescr");
  ASSERT_EQ(Call(fromFile.get(), u"LoadFile", {Var::Str(path)}), S_OK);
  // The attribute OriginalFilename was set beforehand, so loading from the scratch path adds no
  // name that would make this view differ.
  EXPECT_EQ(HostView::OfM3D(fromFile.get()), original);
}

// LEOs of a new object (Version 0) come back field for field, the
// use-rotation flag included: the save stores the current format.
TEST_F(M3DDescrTest, LeosOfANewObjectRoundTrip) {
  ComPtr<IDispatch> leo = CallForObject(object_.get(), u"AddLEODescr");
  // The host's -1 is a VT_I4 here and is converted to VARIANT_BOOL on the way in.
  ASSERT_EQ(Put(leo.get(), u"UseRotation", Var::I4(-1)), S_OK);
  ASSERT_EQ(Put(leo.get(), u"Name", Var::Str(u"spot")), S_OK);
  ASSERT_EQ(Put(leo.get(), u"Rotation", Var::Doubles({10, 20, 30})), S_OK);
  Var bytes;
  ASSERT_EQ(Call(object_.get(), u"SaveSafeArray", {}, &bytes), S_OK);
  ComPtr<IDispatch> copy = CreateByProgId(u"Palvio.M3DDescr");
  ASSERT_EQ(Call(copy.get(), u"LoadSafeArray", {bytes}), S_OK);
  // Saving writes the current format into the stored bytes but adds no version to the object that
  // was saved, so the two now differ.
  EXPECT_EQ(GetLong(object_.get(), u"Version"), 0);
  EXPECT_EQ(GetLong(copy.get(), u"Version"), 0x00020000);
  // Apart from the version the copy reads as the original.
  auto withoutVersion = [](std::vector<std::u16string> view) {
    // A version can appear twice in a view, as the property and as an attribute line, which starts
    // with "@". Both have to go before the views can be compared.
    std::erase_if(view, [](const std::u16string& line) {
      return line.starts_with(u"Version=") || line.starts_with(u"@Version=");
    });
    return view;
  };
  EXPECT_EQ(withoutVersion(HostView::OfM3D(copy.get())), withoutVersion(HostView::OfM3D(object_.get())));
  Var name;
  ASSERT_EQ(Get(ItemOf(copy.get(), u"LEODescrs", 0).get(), u"Name", &name), S_OK);
  EXPECT_EQ(name.Text(), u"spot");
}

// Each body is loaded into the same object, so an answer kept from the previous body would show up
// in the next case. In the SAT text the repeated texture id is reported once and "{no guid}" is
// skipped. The LEO id is the fifth word after the attribute name: 7, 3 and 7 become 3 and 7,
// sorted and without the duplicate, and the last entry, cut off after "c", gives none.
TEST_F(M3DDescrTest, GeometryQueriesReadTheLoadedBody) {
  struct Case {
    const char* what;
    std::string geometry;
    LONG type;
    std::vector<std::u16string> textures;
    std::vector<LONG> leos;
  } cases[] = {
      {"SAT text",
       kSatHeader + "TextureParams_Attribute-pvo-attrib {6B29FC40-CA47-1067-B31D-00DD010662DA} " +
           "TextureParams_Attribute-pvo-attrib {6B29FC40-CA47-1067-B31D-00DD010662DA} " +
           "TextureParams_Attribute-pvo-attrib {no guid} " +
           "LES_Attribute-pvo-attrib a b c d 7 LES_Attribute-pvo-attrib a b c d 3 " +
           "LES_Attribute-pvo-attrib a b c d 7 LES_Attribute-pvo-attrib a b c\n",
       GT_VOLUME,
       {u"{6B29FC40-CA47-1067-B31D-00DD010662DA}"},
       {3, 7}},
      {"short block", "PvoHuddle", GT_UNDEF, {}, {}},
  };
  // The second case holds just the first nine characters of the "PvoHuddleGeom" used further down.
  // That is not enough for a type, and both lists come back empty without an error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CModel3DDescr document;
    SetGeometry(document, c.geometry);
    Load(document);
    EXPECT_EQ(GetLong(object_.get(), u"GeometryType"), c.type);
    Var value;
    ASSERT_EQ(Get(object_.get(), u"UsedTextures", &value), S_OK);
    EXPECT_EQ(value.TextsOf(), c.textures);
    ASSERT_EQ(Get(object_.get(), u"LeoIDs", &value), S_OK);
    EXPECT_EQ(value.IntegersOf(), c.leos);
  }

  // A triangle geometry that does not read back: its texture ids are not
  // known, and the reading error says so; it has no LEO ids.
  CModel3DDescr broken;
  SetGeometry(broken, std::string("PvoHuddleGeom") + std::string(20, '\xFF'));
  Load(broken);
  // The type is still reported as a surface, so it does not depend on the triangles being
  // readable.
  EXPECT_EQ(GetLong(object_.get(), u"GeometryType"), GT_SURFACE);
  Var value;
  // A host must be able to tell "uses no textures" from "could not be read", so this is a failure
  // and not an empty list.
  EXPECT_TRUE(FAILED(Get(object_.get(), u"UsedTextures", &value)));
  ASSERT_EQ(Get(object_.get(), u"LeoIDs", &value), S_OK);
  EXPECT_TRUE(value.IntegersOf().empty());
}

TEST_F(M3DDescrTest, SaveVolumeToSafearrayGivesTheVolumeStream) {
  CModel3DDescr document;
  // The CR LF and the missing final line break would reveal any line-ending conversion or padding
  // on the way out.
  const std::string text = kSatHeader + "body\r\nEnd-of-ACIS-data";
  SetGeometry(document, text);
  Load(document);
  Var volume;
  ASSERT_EQ(Call(object_.get(), u"SaveVolumeToSafearray", {}, &volume), S_OK);
  // Compared as a string built from all the bytes, so the length has to match as well as the
  // content.
  std::vector<uint8_t> bytes = ByteArrayElements(volume);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
}

// The descriptor is new and empty, which makes some of these answers telling: with a valid pointer
// SaveVolumeToSafearray would give STG_E_CANTSAVE, so E_POINTER shows that the argument is checked
// first.
TEST_F(M3DDescrTest, NullOutPointersAreRefused) {
  EXPECT_EQ(table_->get_LEODescrs(nullptr), E_POINTER);
  EXPECT_EQ(table_->get_TextureDescrs(nullptr), E_POINTER);
  EXPECT_EQ(table_->get_Previews(nullptr), E_POINTER);
  EXPECT_EQ(table_->get_Version(nullptr), E_POINTER);
  EXPECT_EQ(table_->get_Size(nullptr), E_POINTER);
  EXPECT_EQ(table_->get_Attributes(nullptr), E_POINTER);
  EXPECT_EQ(table_->get_GeometryType(nullptr), E_POINTER);
  EXPECT_EQ(table_->get_UsedTextures(nullptr), E_POINTER);
  EXPECT_EQ(table_->get_LeoIDs(nullptr), E_POINTER);
  EXPECT_EQ(table_->SaveVolumeToSafearray(nullptr), E_POINTER);
  EXPECT_EQ(table_->SaveSafeArray(nullptr), E_POINTER);
  EXPECT_EQ(table_->AddLEODescr(nullptr), E_POINTER);
  EXPECT_EQ(table_->AddTextureDescr(nullptr), E_POINTER);
  EXPECT_EQ(table_->AddPreview(nullptr), E_POINTER);
  // An Add that cannot hand over its new child must not leave one in the list, where the host
  // would not know of it.
  EXPECT_EQ(CountOf(object_.get(), u"LEODescrs"), 0);
  EXPECT_EQ(CountOf(object_.get(), u"TextureDescrs"), 0);
  EXPECT_EQ(CountOf(object_.get(), u"Previews"), 0);
}

}  // namespace
