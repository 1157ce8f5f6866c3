/*
 * Checks both conversions against exact bytes and code units, for valid text of each encoded
 * length and for the number of U+FFFD that ill-formed input yields.
 */
#include "platform/com/utf.h"

#include <gtest/gtest.h>

TEST(Utf, RoundTripsEveryPlane) {
  // Covers UTF-8 lengths from one to four bytes; the four-byte character is a surrogate pair in
  // UTF-16.
  const std::u16string text = u"a\u00e9\u20ac\U0001F600z";
  const std::string utf8 = ToUtf8(text);
  EXPECT_EQ(utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
  EXPECT_EQ(FromUtf8(utf8), text);
  EXPECT_EQ(ToUtf8(u""), "");
}

TEST(Utf, LoneSurrogatesBecomeReplacement) {
  const std::u16string high_alone = {u'a', char16_t(0xD800), u'b'};
  const std::u16string low_alone = {char16_t(0xDC00)};
  const std::u16string high_at_end = {u'x', char16_t(0xDBFF)};
  EXPECT_EQ(ToUtf8(high_alone), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(ToUtf8(low_alone), "\xEF\xBF\xBD");
  EXPECT_EQ(ToUtf8(high_at_end), "x\xEF\xBF\xBD");
}

TEST(Utf, IllFormedUtf8IsReplacedPerMaximalPrefix) {
  struct Case {
    const char* input;
    std::u16string expected;
  };
  // After E0 the byte 80 is out of range, so E0, 80 and AF are replaced one by one. E2 82 is a
  // valid beginning and gives a single U+FFFD.
  const Case cases[] = {
      {"\x80", u"\uFFFD"},                          // stray continuation
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                // overlong two-byte form
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},      // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},      // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", u"\uFFFD"},                      // truncated at the end
      {"\xE2\x82" "A", u"\uFFFDA"},                 // truncated before ASCII
      {"\xF0\x9F\x98", u"\uFFFD"},                  // truncated four-byte form
      {"\xFF" "b", u"\uFFFDb"},
  };
  for (const Case& c : cases) EXPECT_EQ(FromUtf8(c.input), c.expected) << c.input;
}
