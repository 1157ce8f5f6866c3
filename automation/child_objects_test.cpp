// What LEODescr, TextureDescr and Preview share: identity, the module lock,
// the link to parent and record, and the answer of a detached object.
#include <gtest/gtest.h>

#include <utility>

#include "automation/child_test_support.h"
#include "automation/leo_descr.h"
#include "automation/preview.h"
#include "automation/texture_descr.h"
#include "model/model3d_descr.h"

namespace {

using namespace childtest;
using vantrel::testing::Get;
using vantrel::testing::Invoke;

struct LEOChild {
  using Class = CLEODescr;
  static constexpr const IID& kIid = IID_ILEODescr;
  static constexpr size_t kMembers = 14;
  static Class::Record* AddRecord(CModel3DDescr& document) {
    return (document.GetLeoData() ? document.GetLeoData() : document.CreateLeoData())->AddRecord();
  }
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

template <class Child>
class ChildObjectTest : public DispatchTest {
 protected:
  using Class = typename Child::Class;

  void SetUp() override {
    DispatchTest::SetUp();
    ASSERT_EQ(Class::CreateInstance(&child_), S_OK);
    record_ = Child::AddRecord(document_);
    child_->Attach(parent_.get(), record_);
  }
  void TearDown() override {
    if (child_) child_->Release();
  }
  IDispatch* dispatch() const { return child_; }

  CModel3DDescr document_;
  typename Class::Record* record_ = nullptr;
  ComPtr<TestParent> parent_ = TestParent::Make();
  Class* child_ = nullptr;
};

using ChildKinds = ::testing::Types<LEOChild, TextureChild, PreviewChild>;
TYPED_TEST_SUITE(ChildObjectTest, ChildKinds);

TYPED_TEST(ChildObjectTest, AnswersItsInterfacesThroughOnePointerAndHoldsAModuleLock) {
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
  EXPECT_EQ(asUnknown, asDispatch);
  EXPECT_EQ(asUnknown, asOwn);
  EXPECT_EQ(asUnknown, static_cast<IDispatch*>(other));
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(other->QueryInterface(IID_IStaticCollection, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  asUnknown->Release();
  asDispatch->Release();
  asOwn->Release();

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
  this->child_->Detach();
  TypeParam::RemoveRecord(this->document_);
  const std::vector<MemberInfo> members = MembersOf(this->dispatch());
  ASSERT_EQ(members.size(), TypeParam::kMembers);
  for (const MemberInfo& member : members) {
    std::vector<Var> args(member.inputs, Var::I4(0));
    Var result;
    EXPECT_EQ(Invoke(this->dispatch(), member.name, WORD(member.kind), args, result.put()), RPC_E_DISCONNECTED)
        << ToUtf8(member.name) << " kind " << member.kind;
  }
  IDispatch* parent = reinterpret_cast<IDispatch*>(1);
  EXPECT_EQ(this->child_->get_Parent(&parent), RPC_E_DISCONNECTED);
  EXPECT_EQ(parent, nullptr);
  EXPECT_EQ(this->child_->get_Parent(nullptr), RPC_E_DISCONNECTED);
}

}  // namespace
