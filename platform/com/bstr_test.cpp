/*
 * Checks the BSTR functions through their exported interface: where the length prefix sits, how
 * units and bytes are counted, what null and empty input give, and how reallocation replaces a
 * string. Strings go back through SysFreeString, since a BSTR points past the start of its heap
 * block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com/oleauto.h"

TEST(Bstr, LayoutHasByteLengthPrefixAndTerminator) {
  BSTR text = SysAllocString(u"abc");
  ASSERT_NE(text, nullptr);
  uint32_t prefix;
  // The prefix counts bytes without the terminator: three 2-byte units give 6.
  std::memcpy(&prefix, reinterpret_cast<char*>(text) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(text[3], 0);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(SysStringByteLen(text), 6u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(text) % 8, 0u);
  SysFreeString(text);
}

TEST(Bstr, LengthComesFromThePrefixNotTheTerminator) {
  const OLECHAR withZero[] = {u'a', 0, u'b'};
  BSTR text = SysAllocStringLen(withZero, 3);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(std::u16string(text, 3), std::u16string(withZero, 3));
  SysFreeString(text);

  BSTR blank = SysAllocStringLen(nullptr, 4);  // room for 4 units, zeroed
  EXPECT_EQ(SysStringLen(blank), 4u);
  EXPECT_EQ(blank[0], 0);
  EXPECT_EQ(blank[4], 0);
  SysFreeString(blank);

  BSTR bytes = SysAllocStringByteLen("xyz", 3);
  EXPECT_EQ(SysStringByteLen(bytes), 3u);
  // Three bytes hold one whole unit (3 / 2 = 1); the odd byte shows only in the byte length.
  EXPECT_EQ(SysStringLen(bytes), 1u);
  EXPECT_EQ(std::memcmp(bytes, "xyz\0", 4), 0);
  SysFreeString(bytes);
}

TEST(Bstr, NullAndEmpty) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
  // A length whose byte count cannot be represented is refused.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

TEST(Bstr, ReAllocReplacesEvenFromItsOwnText) {
  BSTR text = SysAllocString(u"hello world");
  // The new text starts inside the string being replaced, so the copy has to be made before the
  // old block is freed.
  ASSERT_TRUE(SysReAllocString(&text, text + 6));
  EXPECT_EQ(std::u16string(text), u"world");
  EXPECT_EQ(SysStringLen(text), 5u);

  ASSERT_TRUE(SysReAllocStringLen(&text, nullptr, 3));  // keeps what fits
  EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"wor");
  ASSERT_TRUE(SysReAllocStringLen(&text, u"longer", 6));
  EXPECT_EQ(std::u16string(text), u"longer");
  // Null text counts as success and leaves null behind, so nothing remains to free.
  ASSERT_TRUE(SysReAllocString(&text, nullptr));
  EXPECT_EQ(text, nullptr);
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}
