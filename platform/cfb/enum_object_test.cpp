#include "platform/cfb/enum_object.h"

#include <gtest/gtest.h>

#include "platform/cfb/cfb_test_support.h"
#include "platform/memory/hglobal_lockbytes.h"

namespace vantrel::cfb {
namespace {

using namespace testing;

std::u16string NextName(IEnumSTATSTG* elements) {
  STATSTG stat{};
  if (elements->Next(1, &stat, nullptr) != S_OK) return u"<end>";
  std::u16string name(stat.pwcsName);
  CoTaskMemFree(stat.pwcsName);
  return name;
}

// The walk goes on after the name it gave last, also when that element has
// been destroyed, renamed or replaced in the meantime.
TEST(StorageEnumerator, GoesOnAfterTheLastNameWhateverBecameOfItsElement) {
  ComPtr<ILockBytes> bytes;
  ComPtr<IStorage> root;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
  ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), kCreate, 0, root.put()), S_OK);
  for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e", u"f"}) ASSERT_EQ(WriteStream(root.get(), name, {}), S_OK);
  ComPtr<IEnumSTATSTG> elements;
  ASSERT_EQ(root->EnumElements(0, nullptr, 0, elements.put()), S_OK);

  EXPECT_EQ(NextName(elements.get()), u"a");
  EXPECT_EQ(NextName(elements.get()), u"b");
  ASSERT_EQ(root->DestroyElement(u"b"), S_OK);
  EXPECT_EQ(NextName(elements.get()), u"c");
  // Renamed to a later name: the walk still goes on after "c", and meets it again.
  ASSERT_EQ(root->RenameElement(u"c", u"g"), S_OK);
  EXPECT_EQ(NextName(elements.get()), u"d");
  // Destroyed, and its entry taken by a new element of an earlier name.
  ASSERT_EQ(root->DestroyElement(u"d"), S_OK);
  ASSERT_EQ(WriteStream(root.get(), u"B", {}), S_OK);
  EXPECT_EQ(NextName(elements.get()), u"e");
  // Renamed in case only: the same place in the order.
  ASSERT_EQ(root->RenameElement(u"e", u"E"), S_OK);
  EXPECT_EQ(NextName(elements.get()), u"f");
  EXPECT_EQ(NextName(elements.get()), u"g");
  EXPECT_EQ(NextName(elements.get()), u"<end>");
}

}  // namespace
}  // namespace vantrel::cfb
