// What LEODescr, TextureDescr and Preview share: identity, the module lock,
// the link to parent and record, and the answer of a detached object.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "automation/child_test_support.h"
#include "automation/leo_descr.h"
#include "automation/preview.h"
#include "automation/texture_descr.h"
#include "model/model3d_descr.h"
#include "model/picture_binding.h"
#include "platform/imaging/olectl.h"

namespace {

using namespace childtest;
using vantrel::testing::Call;
using vantrel::testing::Get;
using vantrel::testing::Invoke;

// Tells the typed tests how to handle one kind of child: its class, its interface id, its member
// count and how its record enters and leaves a document. LEO records sit in a container that may
// not exist yet, so AddRecord creates it on first use and reuses it later.
struct LEOChild {
  using Class = CLEODescr;
  static constexpr const IID& kIid = IID_ILEODescr;
  // Must equal the number of entries MembersOf finds in the type information. A change to the
  // interface's members fails the detached-object test until this count follows.
  static constexpr size_t kMembers = 14;
  static Class::Record* AddRecord(CModel3DDescr& document) {
    return (document.GetLeoData() ? document.GetLeoData() : document.CreateLeoData())->AddRecord();
  }
  // Index 0 is the fixture's record, because SetUp adds exactly one to a fresh document.
  static void RemoveRecord(CModel3DDescr& document) { document.GetLeoData()->RemoveRecord(0); }
};

struct TextureChild {
  using Class = CTextureDescr;
  static constexpr const IID& kIid = IID_ITextureDescr;
  static constexpr size_t kMembers = 37;
  static Class::Record* AddRecord(CModel3DDescr& document) { return document.AddTexture(); }
  static void RemoveRecord(CModel3DDescr& document) { document.RemoveTexture(0); }
};

struct PreviewChild {
  using Class = CPreview;
  static constexpr const IID& kIid = IID_IPreview;
  static constexpr size_t kMembers = 6;
  static Class::Record* AddRecord(CModel3DDescr& document) { return document.AddPreview(); }
  static void RemoveRecord(CModel3DDescr& document) { document.RemovePreview(0); }
};

// Gives each test one attached child with its own document, record and parent. The document owns
// the record, and the child is only linked to it, so the two can be separated in either test or
// teardown.
template <class Child>
class ChildObjectTest : public DispatchTest {
 protected:
  using Class = typename Child::Class;

  void SetUp() override {
    DispatchTest::SetUp();
    // The reference from CreateInstance belongs to the fixture. A test that releases the child
    // itself must set child_ to null, or TearDown would release it a second time.
    ASSERT_EQ(Class::CreateInstance(&child_), S_OK);
    record_ = Child::AddRecord(document_);
    child_->Attach(parent_.get(), record_);
  }
  void TearDown() override {
    if (child_) child_->Release();
  }
  IDispatch* dispatch() const { return child_; }

  // Members are destroyed after TearDown has run, so the document and its record outlive the
  // fixture's reference to the child.
  CModel3DDescr document_;
  typename Class::Record* record_ = nullptr;
  ComPtr<TestParent> parent_ = TestParent::Make();
  Class* child_ = nullptr;
};

using ChildKinds = ::testing::Types<LEOChild, TextureChild, PreviewChild>;
// Each test body below runs once per kind. Fixture members need this-> there, because the base
// class depends on the type parameter.
TYPED_TEST_SUITE(ChildObjectTest, ChildKinds);

TYPED_TEST(ChildObjectTest, AnswersItsInterfacesThroughOnePointerAndHoldsAModuleLock) {
  // Counted as a difference, since the child made in SetUp already exists at this point.
  const LONG locks = GetModule().GetLockCount();
  typename TypeParam::Class* other = nullptr;
  ASSERT_EQ(TypeParam::Class::CreateInstance(&other), S_OK);
  EXPECT_EQ(GetModule().GetLockCount(), locks + 1);

  IUnknown* asUnknown = nullptr;
  IUnknown* asDispatch = nullptr;
  IUnknown* asOwn = nullptr;
  ASSERT_EQ(other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&asUnknown)), S_OK);
  ASSERT_EQ(other->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&asDispatch)), S_OK);
  ASSERT_EQ(other->QueryInterface(TypeParam::kIid, reinterpret_cast<void**>(&asOwn)), S_OK);
  // COM identity: whichever interface is asked for, the same address must come back, also when
  // seen as the class's IDispatch base.
  EXPECT_EQ(asUnknown, asDispatch);
  EXPECT_EQ(asUnknown, asOwn);
  EXPECT_EQ(asUnknown, static_cast<IDispatch*>(other));
  // Starting from a non-null value proves that the failed query itself cleared the pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(other->QueryInterface(IID_IStaticCollection, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  asUnknown->Release();
  asDispatch->Release();
  asOwn->Release();

  // The three queried references are already returned, so this gives up the one from creation; the
  // object must die here and drop its module lock.
  EXPECT_EQ(other->Release(), 0u);
  EXPECT_EQ(GetModule().GetLockCount(), locks);
  EXPECT_EQ(TypeParam::Class::CreateInstance(nullptr), E_POINTER);
}

TYPED_TEST(ChildObjectTest, ParentIsHandedOutWithAReferenceButNeverHeld) {
  const ULONG before = this->parent_->References();
  Var parent;
  ASSERT_EQ(Get(this->dispatch(), u"Parent", &parent), S_OK);
  ASSERT_EQ(parent->vt, VT_DISPATCH);
  EXPECT_EQ(parent->pdispVal, static_cast<IDispatch*>(this->parent_.get()));
  EXPECT_EQ(this->parent_->References(), before + 1);
  // Emptying the Var releases the reference it received, which brings the count from before + 1
  // back to before.
  parent.put();
  EXPECT_EQ(this->parent_->References(), before);

  IDispatch* direct = nullptr;
  ASSERT_EQ(this->child_->get_Parent(&direct), S_OK);
  EXPECT_EQ(direct, static_cast<IDispatch*>(this->parent_.get()));
  direct->Release();
  EXPECT_EQ(this->child_->get_Parent(nullptr), E_POINTER);

  // Attaching took no reference: releasing the child leaves the parent's count.
  std::exchange(this->child_, nullptr)->Release();
  EXPECT_EQ(this->parent_->References(), before);
}

// Every member the type information lists, called late-bound after the
// record was detached and freed (the sanitizer build catches any touch).
TYPED_TEST(ChildObjectTest, DetachedObjectAnswersDisconnectedFromEveryMember) {
  // Detaching has to come before the removal: the child would otherwise keep a link to a freed
  // record.
  this->child_->Detach();
  TypeParam::RemoveRecord(this->document_);
  const std::vector<MemberInfo> members = MembersOf(this->dispatch());
  ASSERT_EQ(members.size(), TypeParam::kMembers);
  for (const MemberInfo& member : members) {
    // Zeros will do for every input, as the expected answer does not depend on the values; a
    // member without inputs gets an empty list.
    std::vector<Var> args(member.inputs, Var::I4(0));
    Var result;
    EXPECT_EQ(Invoke(this->dispatch(), member.name, WORD(member.kind), args, result.put()), RPC_E_DISCONNECTED)
        << ToUtf8(member.name) << " kind " << member.kind;
  }
  // The non-null start shows that the output is cleared even though the call fails. With a null
  // output the lost link wins: a detached child answers RPC_E_DISCONNECTED where an attached one
  // answers E_POINTER.
  IDispatch* parent = reinterpret_cast<IDispatch*>(1);
  EXPECT_EQ(this->child_->get_Parent(&parent), RPC_E_DISCONNECTED);
  EXPECT_EQ(parent, nullptr);
  EXPECT_EQ(this->child_->get_Parent(nullptr), RPC_E_DISCONNECTED);
}

// ------------------------------------------------- the picture of textures and previews

template <class Child>
class PictureChildTest : public ChildObjectTest<Child> {
 protected:
  // A reference to the record's own vector, so a test can plant or compare picture bytes without
  // going through an import.
  std::vector<uint8_t>& bytes() { return this->record_->GetPictureBytes(); }
};

using PictureKinds = ::testing::Types<TextureChild, PreviewChild>;
// The derived fixture inherits SetUp, so these kinds also start with an attached child and a new
// record.
TYPED_TEST_SUITE(PictureChildTest, PictureKinds);

TYPED_TEST(PictureChildTest, WithoutPictureBytesThereIsNeitherPictureNorByteArray) {
  // The value 7 stands for a caller's earlier content: a failed save must not clear it.
  Var untouched = Var::I4(7);
  EXPECT_EQ(this->child_->SavePictureToSafearray(untouched.get()), E_FAIL);
  EXPECT_EQ(untouched->vt, VT_I4);
  Var result;
  EXPECT_EQ(Call(this->dispatch(), u"SavePictureToSafearray", {}, &result), E_FAIL);

  IPictureDisp* picture = reinterpret_cast<IPictureDisp*>(1);
  EXPECT_TRUE(FAILED(this->child_->get_Picture(&picture)));
  EXPECT_EQ(picture, nullptr);
  // Bytes are present now but cannot be decoded, so the failure comes from loading; the record
  // must keep them unchanged.
  this->bytes() = {'n', 'o', 'p', 'e'};  // no picture file either
  EXPECT_TRUE(FAILED(Get(this->dispatch(), u"Picture", &result)));
  EXPECT_EQ(this->bytes(), std::vector<uint8_t>({'n', 'o', 'p', 'e'}));

  // The stored bytes are still undecodable here, so E_POINTER also shows that the output pointer
  // is checked before the picture is loaded.
  EXPECT_EQ(this->child_->get_Picture(nullptr), E_POINTER);
  EXPECT_EQ(this->child_->SavePictureToSafearray(nullptr), E_POINTER);
}

TYPED_TEST(PictureChildTest, StoredBytesComeBackAsAByteArrayAndAsNewPictureObjects) {
  this->bytes() = BmpFile(5, 3, 0, 0, 255);
  Var array;
  ASSERT_EQ(Call(this->dispatch(), u"SavePictureToSafearray", {}, &array), S_OK);
  EXPECT_EQ(BytesOf(*array), this->bytes());

  Var first, second;
  ASSERT_EQ(Get(this->dispatch(), u"Picture", &first), S_OK);
  ASSERT_EQ(Get(this->dispatch(), u"Picture", &second), S_OK);
  ASSERT_EQ(first->vt, VT_DISPATCH);
  ASSERT_EQ(second->vt, VT_DISPATCH);
  EXPECT_NE(first->pdispVal, second->pdispVal);  // a new object on every call
  // Each object is checked on its own: the size shows that the bytes were decoded, and the file
  // form must equal the stored bytes exactly. Unequal sides, 5 by 3, would reveal swapped width
  // and height.
  for (const Var* shown : {&first, &second}) {
    ComPtr<IPicture> picture;
    ASSERT_EQ((*shown)->pdispVal->QueryInterface(IID_IPicture, picture.put_void()), S_OK);
    int32_t width = 0, height = 0;
    ASSERT_EQ(PicturePixelSize(picture.get(), &width, &height), S_OK);
    EXPECT_EQ(width, 5);
    EXPECT_EQ(height, 3);
    std::vector<uint8_t> fileForm;
    ASSERT_EQ(PictureFileForm(picture.get(), &fileForm), S_OK);
    EXPECT_EQ(fileForm, this->bytes());
  }
}

TYPED_TEST(PictureChildTest, ExportWritesTheStoredPictureInTheFormatOfTheExtension) {
  this->bytes() = BmpFile(6, 4, 30, 60, 90);
  // Only the leading bytes are compared, which is enough to tell which writer ran without fixing
  // the rest of its output.
  const struct {
    const char* extension;
    std::vector<uint8_t> magic;
  } formats[] = {
      {".bmp", {'B', 'M'}},
      {".jpg", {0xFF, 0xD8}},
      {".tif", {'I', 'I', 42, 0}},
  };
  for (const auto& format : formats) {
    const auto path = vantrel::testing::ScratchPath(format.extension);
    ASSERT_EQ(Call(this->dispatch(), u"ExportFile", {Var::Str(FromUtf8(path.string()))}), S_OK) << format.extension;
    ASSERT_TRUE(std::filesystem::exists(path)) << format.extension;
    std::vector<uint8_t> head = vantrel::testing::ReadFileBytes(path);
    // Cuts the file to the length of the expected start, for example 2 bytes for .bmp and 4 for
    // .tif, so the vectors can be compared whole.
    head.resize(format.magic.size());
    EXPECT_EQ(head, format.magic) << format.extension;
  }
  const auto bmp = vantrel::testing::ScratchPath(".bmp");
  // The same export through the interface pointer instead of Invoke, then loaded again to show
  // that the file holds the full 6 by 4 picture and not just a correct start.
  ASSERT_EQ(this->child_->ExportFile(Bstr(FromUtf8(bmp.string())).p), S_OK);
  ComPtr<IPicture> exported;
  ASSERT_EQ(LoadPictureFromPath(FromUtf8(bmp.string()).c_str(), exported.put()), S_OK);
  int32_t width = 0, height = 0;
  ASSERT_EQ(PicturePixelSize(exported.get(), &width, &height), S_OK);
  EXPECT_EQ(width, 6);
  EXPECT_EQ(height, 4);

  // An extension no writer serves writes nothing.
  const auto png = vantrel::testing::ScratchPath(".png");
  // The stored picture is valid and was exported above, so this failure is due to the extension
  // alone.
  EXPECT_EQ(this->child_->ExportFile(Bstr(FromUtf8(png.string())).p), HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE));
  EXPECT_FALSE(std::filesystem::exists(png));
  // An empty name and a null one are refused alike, the first late-bound and the second by a
  // direct call.
  EXPECT_EQ(Call(this->dispatch(), u"ExportFile", {Var::Str(u"")}), E_INVALIDARG);
  EXPECT_EQ(this->child_->ExportFile(nullptr), E_INVALIDARG);
}

}  // namespace
