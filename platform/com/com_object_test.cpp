/*
 * Runs QueryInterface and the reference counting of both interface tables on small test classes.
 * TwoFaced carries its own count and reports its destruction through a flag, which shows exactly
 * which Release deletes it. CountedOnOwner has no count and forwards to an owner, so references
 * taken through it show up in the owner's count.
 */
#include "platform/com/com_object.h"

#include <gtest/gtest.h>

namespace {

// The IIDs are template arguments bound by reference, so they need static storage; constexpr
// objects inside a function would not do without it.
constexpr IID IID_IFirst = {0x6A1D0001, 0x0000, 0x0000, {0x8A, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr IID IID_IFirstAlias = {0x6A1D0002, 0x0000, 0x0000, {0x8A, 0, 0, 0, 0, 0, 0, 0x02}};
constexpr IID IID_ISecond = {0x6A1D0003, 0x0000, 0x0000, {0x8A, 0, 0, 0, 0, 0, 0, 0x03}};
constexpr IID IID_IAbsent = {0x6A1D0004, 0x0000, 0x0000, {0x8A, 0, 0, 0, 0, 0, 0, 0x04}};

struct IFirst : IUnknown {
  virtual int First() = 0;
};
struct ISecond : IUnknown {
  virtual int Second() = 0;
};

// Each row brings its own IUnknown base, so a plain cast of the object to IUnknown would be
// ambiguous; Identity() settles on the first row's.
class TwoFaced final : public ComObjectOf<Answers<IFirst, IID_IFirst, IID_IFirstAlias>, Answers<ISecond, IID_ISecond>> {
 public:
  explicit TwoFaced(bool* destroyed) : destroyed_(destroyed) {}
  int First() override { return 1; }
  int Second() override { return 2; }

 private:
  // Private, so the object can't be put on the stack or deleted by a test; Release reaches it
  // through the virtual destructor of ComObjectOf. The flag must outlive the object.
  ~TwoFaced() override { *destroyed_ = true; }
  bool* destroyed_;
};

TEST(ComObject, AnswersEachRowWithItsInterfaceAndOneIdentity) {
  bool destroyed = false;
  auto* object = new TwoFaced(&destroyed);

  void* first = nullptr;
  void* alias = nullptr;
  void* second = nullptr;
  void* unknown = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IFirst, &first), S_OK);
  ASSERT_EQ(object->QueryInterface(IID_IFirstAlias, &alias), S_OK);
  ASSERT_EQ(object->QueryInterface(IID_ISecond, &second), S_OK);
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(first, alias);
  EXPECT_EQ(static_cast<IFirst*>(first)->First(), 1);
  EXPECT_EQ(static_cast<ISecond*>(second)->Second(), 2);
  EXPECT_EQ(unknown, first);

  // The identity is the same whichever interface it is asked through.
  void* unknownFromSecond = nullptr;
  // The call enters through the second base, but one QueryInterface overrides that of both bases
  // and answers the first row's pointer.
  ASSERT_EQ(static_cast<ISecond*>(second)->QueryInterface(IID_IUnknown, &unknownFromSecond), S_OK);
  EXPECT_EQ(unknownFromSecond, unknown);

  // Starts non-null so that the check below proves a refused query clears it.
  void* absent = &destroyed;
  EXPECT_EQ(object->QueryInterface(IID_IAbsent, &absent), E_NOINTERFACE);
  EXPECT_EQ(absent, nullptr);
  EXPECT_EQ(object->QueryInterface(IID_IFirst, nullptr), E_POINTER);

  // Five references: the creator's and four queries; the last one deletes.
  static_cast<IUnknown*>(unknownFromSecond)->Release();
  static_cast<IUnknown*>(unknown)->Release();
  static_cast<ISecond*>(second)->Release();
  static_cast<IFirst*>(alias)->Release();
  static_cast<IFirst*>(first)->Release();
  EXPECT_FALSE(destroyed);
  // The five successful queries raised the count from 1 to 6 and the five releases above brought
  // it back to 1, so this one deletes.
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_TRUE(destroyed);
}

// A part that counts its references on its owner, as a type info counts on
// its library; it lives on the stack here.
class CountedOnOwner final : public InterfaceTable<Answers<ISecond, IID_ISecond>> {
 public:
  // The owner is borrowed: no reference is taken here, so the count of a new owner stays at 1.
  explicit CountedOnOwner(IUnknown* owner) : owner_(owner) {}
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }
  int Second() override { return 3; }

 private:
  IUnknown* owner_;
};

TEST(ComObject, TableWithoutCountAnswersItsRowsAndCountsOnTheOwner) {
  bool destroyed = false;
  auto* owner = new TwoFaced(&destroyed);
  CountedOnOwner part(owner->Identity());

  void* second = nullptr;
  void* unknown = nullptr;
  ASSERT_EQ(part.QueryInterface(IID_ISecond, &second), S_OK);
  ASSERT_EQ(part.QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(second, static_cast<ISecond*>(&part));
  EXPECT_EQ(unknown, part.Identity());
  EXPECT_EQ(static_cast<ISecond*>(second)->Second(), 3);

  void* absent = &destroyed;
  // The owner answers IID_IFirst, but the part looks only at its own rows.
  EXPECT_EQ(part.QueryInterface(IID_IFirst, &absent), E_NOINTERFACE);
  EXPECT_EQ(absent, nullptr);

  // Each answer took a reference on the owner: three in all with its own.
  EXPECT_EQ(owner->AddRef(), 4u);
  owner->Release();
  static_cast<IUnknown*>(unknown)->Release();
  static_cast<ISecond*>(second)->Release();
  EXPECT_FALSE(destroyed);
  // The two releases through the part took the owner's count from 3 to 1. The part is still in
  // scope afterwards, but its destructor makes no call on the owner.
  EXPECT_EQ(owner->Release(), 0u);
  EXPECT_TRUE(destroyed);
}

}  // namespace
