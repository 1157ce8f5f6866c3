/*
 * Checks GUID text in both directions and the creation of random GUIDs. A fixed sample pins the
 * exact text, round trips show that writing and parsing agree, and a table of malformed texts
 * shows what the parser refuses. The failure cases also check what is left in the output: an
 * undersized buffer stays as it was, while a refused CLSID becomes GUID_NULL.
 */
#include "platform/com/guid.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/com/hresult.h"

namespace {

constexpr GUID kSample = {0x1CB11141, 0x62C6, 0x11D4, {0xA2, 0x54, 0x00, 0x60, 0x08, 0x6E, 0x6D, 0x73}};

// The returned string is built up to the first zero unit, so comparing it also checks that the
// terminator is in place.
std::u16string ToText(const GUID& guid) {
  OLECHAR buffer[39];
  EXPECT_EQ(StringFromGUID2(guid, buffer, 39), 39);
  return buffer;
}

}  // namespace

TEST(Guid, TextFormIsUpperCaseRegistryForm) {
  EXPECT_EQ(ToText(kSample), u"{1CB11141-62C6-11D4-A254-0060086E6D73}");
  EXPECT_EQ(ToText(GUID_NULL), u"{00000000-0000-0000-0000-000000000000}");

  // One unit short of the 39 needed: the 38 characters would fit, but not the terminator. The '#'
  // fill shows that nothing was written.
  OLECHAR small[38];
  std::fill(std::begin(small), std::end(small), u'#');
  EXPECT_EQ(StringFromGUID2(kSample, small, 38), 0);
  EXPECT_EQ(small[0], u'#');
}

TEST(Guid, TextFunctionsGiveTheRegistryFormThatParsesBack) {
  // Bytes from 0x80 up would show a sign extension, and small ones such as 0x01 and 0x0A a lost
  // leading zero.
  const GUID highBits = {0xFEDCBA98, 0xF00D, 0xABCD, {0xFF, 0x01, 0x80, 0x7F, 0x10, 0x0A, 0xA0, 0xEE}};
  for (const GUID& guid : {kSample, GUID_NULL, highBits}) {
    const std::u16string text = GuidText(guid);
    EXPECT_EQ(text, ToText(guid));
    EXPECT_EQ(text.size(), 38u);
    EXPECT_EQ(GuidTextUtf8(guid), std::string(text.begin(), text.end()));
    CLSID back{};
    EXPECT_EQ(CLSIDFromString(text.c_str(), &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, guid));
  }
  EXPECT_EQ(GuidTextUtf8(highBits), "{FEDCBA98-F00D-ABCD-FF01-807F100AA0EE}");
}

TEST(Guid, ParsesRegistryFormOfEitherCase) {
  for (const char16_t* text : {u"{1CB11141-62C6-11D4-A254-0060086E6D73}", u"{1cb11141-62c6-11d4-a254-0060086e6d73}",
                               u"{1Cb11141-62c6-11D4-a254-0060086E6d73}"}) {
    CLSID clsid{};
    IID iid{};
    EXPECT_EQ(CLSIDFromString(text, &clsid), S_OK);
    EXPECT_EQ(IIDFromString(text, &iid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, kSample));
    EXPECT_TRUE(IsEqualGUID(iid, kSample));
  }
}

TEST(Guid, RejectsEveryOtherForm) {
  // The misplaced dash keeps the length at 38, so only the dash check catches it; the blank after
  // the brace passes the length and dash checks and fails as a hex digit.
  const char16_t* bad[] = {
      u"",
      u"1CB11141-62C6-11D4-A254-0060086E6D73",     // no braces
      u"{1CB11141-62C6-11D4-A254-0060086E6D73",    // no closing brace
      u"{1CB11141-62C6-11D4-A254-0060086E6D73} ",  // trailing character
      u"{1CB11141-62C6-11D4-A254-0060086E6D7}",    // one digit short
      u"{1CB11141-62C6-11D4-A2540-060086E6D73}",   // dash misplaced
      u"{1CB11141+62C6-11D4-A254-0060086E6D73}",   // wrong separator
      u"{1CB1114G-62C6-11D4-A254-0060086E6D73}",   // not a hex digit
      u"{ CB11141-62C6-11D4-A254-0060086E6D73}",
      u"Palvio.M3DDescr.1",
  };
  for (const char16_t* text : bad) {
    // Starts as a valid GUID, so the comparison below proves that a refused text overwrites it.
    CLSID clsid = kSample;
    EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
    EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));
    IID iid;
    EXPECT_EQ(IIDFromString(text, &iid), CO_E_CLASSSTRING);
  }
  CLSID clsid;
  EXPECT_EQ(CLSIDFromString(nullptr, &clsid), CO_E_CLASSSTRING);
  // The text is valid here, so the error can only come from the null output.
  EXPECT_EQ(CLSIDFromString(u"{1CB11141-62C6-11D4-A254-0060086E6D73}", nullptr), E_INVALIDARG);
}

TEST(Guid, CreatedGuidsAreRandomVersion4) {
  GUID first, second;
  ASSERT_EQ(CoCreateGuid(&first), S_OK);
  ASSERT_EQ(CoCreateGuid(&second), S_OK);
  // Six of the 128 bits are fixed, which leaves 122 random ones; a chance match is not a practical
  // concern.
  EXPECT_FALSE(IsEqualGUID(first, second));
  for (const GUID& g : {first, second}) {
    // The version is the top four bits of Data3, and the variant the top two bits of Data4[0],
    // which must be 10.
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    const std::u16string text = ToText(g);
    // Index 15 is the first digit of Data3, after the brace, 8 digits, a dash, 4 digits and a
    // dash.
    EXPECT_EQ(text[15], u'4');
    GUID parsed;
    EXPECT_EQ(CLSIDFromString(text.c_str(), &parsed), S_OK);
    EXPECT_TRUE(IsEqualGUID(parsed, g));
  }
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}
