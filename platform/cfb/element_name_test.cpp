#include "platform/cfb/element_name.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/cfb/cfb_test_support.h"
#include "platform/memory/hglobal_lockbytes.h"

namespace vantrel::cfb {
namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

// The units of a name in hexadecimal, for failure messages.
std::string Units(std::u16string_view name) {
  std::string text;
  for (const char16_t unit : name) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X ", static_cast<unsigned>(unit));
    text += hex;
  }
  return text;
}

TEST(ElementNames, CompareByLengthThenByUpperCasedUnits) {
  struct Case {
    std::u16string_view a, b;
    int expected;
  } cases[] = {
      {u"b", u"aa", -1},                        // length first
      {u"abc", u"ABC", 0},                      // ASCII case
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", 0},  // Latin-1 case: "été", "ÉTÉ"
      {u"\u00e9", u"z", 1},                     // É (0xC9) after Z
      {u"\u00ff", u"\u0100", 1},                // ÿ upper-cases to Ÿ (U+0178), after Ā (U+0100)
      {u"\u03c9", u"\u03a9", 0},                // Greek omega
      {u"\u0436", u"\u0416x", -1},              // Cyrillic zhe, shorter
      // Surrogates are compared as they stand: a pair is two units, and the
      // supplementary letters keep their case (U+10428 is not U+10400).
      {u"\U0001F600", u"\U0001F601", -1},
      {u"\U00010428", u"\U00010400", 1},
      {u"\U0001F600", u"ab", 1},  // the pair's high unit D83D after A
      {u"\U0001F600", u"abc", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(CompareElementNames(c.a, c.b)), c.expected) << Units(c.a);
    EXPECT_EQ(Sign(CompareElementNames(c.b, c.a)), -c.expected) << Units(c.a);
  }
}

TEST(ElementNames, AnEntryKeepsTheWholeStoredFieldAndCutsBeyondIt) {
  const std::u16string full(EntryName::kCapacity, u'n');
  EntryName name(full + u"cut");
  EXPECT_EQ(name, full);
  EXPECT_FALSE(name.push_back(u'x'));
  name = u"\U0001F600";
  EXPECT_EQ(name.size(), 2u);
  EXPECT_TRUE(name.push_back(u'x'));
  EXPECT_EQ(name, std::u16string_view(u"\U0001F600x"));
  name.clear();
  EXPECT_TRUE(name.empty());
}

// Names at the 31-unit limit, with surrogate pairs and with non-ASCII
// letters are stored whole, come back in directory order after reopening,
// and are found in any case.
TEST(ElementNames, LongAndNonAsciiNamesSurviveTheFileAndMatchInAnyCase) {
  using namespace testing;
  ComPtr<ILockBytes> bytes;
  ComPtr<IStorage> root;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
  ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), kCreate, 0, root.put()), S_OK);
  const std::u16string longest = std::u16string(29, u'x') + u"\U0001F600";  // 31 units
  const std::u16string names[] = {longest, u"\u00e9t\u00e9", u"\U0001F600", u"zz", u"\u00c0b"};
  for (const std::u16string& name : names) ASSERT_EQ(WriteStream(root.get(), name, {7}), S_OK);
  ComPtr<IStream> stream;
  EXPECT_EQ(root->CreateStream(u"\u00c9T\u00c9", kCreate & ~DWORD{STGM_CREATE}, 0, 0, stream.put()),
            STG_E_FILEALREADYEXISTS);

  root.reset();
  ASSERT_EQ(StgOpenStorageOnILockBytes(bytes.get(), nullptr, kRead, nullptr, 0, root.put()), S_OK);
  EXPECT_EQ(ChildNames(root.get()),
            (std::vector<std::u16string>{u"zz", u"\u00c0b", u"\U0001F600", u"\u00e9t\u00e9", longest}));
  std::vector<uint8_t> got;
  for (const std::u16string_view name : {std::u16string_view(u"\u00c9T\u00c9"), std::u16string_view(u"\u00e0B"),
                                         std::u16string_view(longest)}) {
    EXPECT_EQ(ReadStream(root.get(), std::u16string(name), &got), S_OK) << Units(name);
    EXPECT_EQ(got, std::vector<uint8_t>{7});
  }
}

}  // namespace
}  // namespace vantrel::cfb
