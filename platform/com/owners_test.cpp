#include "platform/com/owners.h"

#include <gtest/gtest.h>

#include "platform/com/test_counted_object.h"

namespace {

using vantrel::testing::CountedObject;

TEST(BStr, CopiesMovesAndHandsOverItsString) {
  BStr empty = BStr::Copy(u"");
  ASSERT_TRUE(empty);  // an empty text is a string, not none
  EXPECT_EQ(SysStringLen(empty.get()), 0u);

  BStr text = BStr::Copy(std::u16string_view(u"a\0b", 3));
  ASSERT_TRUE(text);
  EXPECT_EQ(text.str(), std::u16string(u"a\0b", 3));

  BSTR held = text.get();
  BStr moved(std::move(text));
  EXPECT_EQ(moved.get(), held);
  EXPECT_FALSE(text);
  text = std::move(moved);  // and back, by assignment
  EXPECT_EQ(text.get(), held);
  EXPECT_FALSE(moved);

  BSTR released = text.release();
  EXPECT_EQ(released, held);
  EXPECT_FALSE(text);
  SysFreeString(released);

  // put frees what is held (the leak check of the sanitizer build sees it)
  // and gives an empty slot that takes over what is written into it.
  BStr out = BStr::Copy(u"old");
  BSTR* slot = out.put();
  EXPECT_EQ(*slot, nullptr);
  *slot = SysAllocString(u"new");
  EXPECT_EQ(out.str(), u"new");
  out.reset();
  EXPECT_FALSE(out);
  EXPECT_EQ(out.str(), u"");
}

// Puts a new reference on object into v.
void Hold(Variant& v, CountedObject& object) {
  object.AddRef();
  VARIANT* slot = v.put();
  slot->vt = VT_DISPATCH;
  slot->pdispVal = &object;
}

TEST(Variant, ClearsOnPutAssignmentAndDestructionButNotOnMoveOrRelease) {
  CountedObject object;  // one reference: the test's own
  {
    Variant value;
    EXPECT_EQ(value->vt, VT_EMPTY);
    Hold(value, object);
    ASSERT_EQ(object.references, 2u);

    Variant moved(std::move(value));
    EXPECT_EQ(value->vt, VT_EMPTY);
    EXPECT_EQ(moved->pdispVal, &object);
    EXPECT_EQ(object.references, 2u);

    Variant assigned;
    Hold(assigned, object);
    assigned = std::move(moved);  // the value it held is cleared
    EXPECT_EQ(moved->vt, VT_EMPTY);
    EXPECT_EQ(object.references, 2u);

    VARIANT handed;
    assigned.release(&handed);
    EXPECT_EQ(assigned->vt, VT_EMPTY);
    EXPECT_EQ(handed.pdispVal, &object);
    EXPECT_EQ(object.references, 2u);
    VariantClear(&handed);
    EXPECT_EQ(object.references, 1u);

    Hold(value, object);
    EXPECT_EQ(value.put()->vt, VT_EMPTY);  // put on a held value clears it first
    EXPECT_EQ(object.references, 1u);
    Hold(value, object);
  }
  EXPECT_EQ(object.references, 1u);  // the destructor cleared the last one
}

}  // namespace
