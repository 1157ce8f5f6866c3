/*
 * Checks the code page conversions through their public calls. Decoding and encoding tables are
 * compared with Python's codecs, a second implementation beside iconv, while sizes, flags and
 * errors are compared with fixed values. ToWide and ToBytes carry most cases by asking for the
 * size and then converting. Cases about strict encoding, short buffers or errors call the
 * functions directly, and read the last error before another conversion can change it. The Python
 * comparisons need /usr/bin/python3.
 */
#include "platform/shell/code_page.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/shell/last_error.h"
#include "testing/test_support.h"

namespace {

using vantrel::testing::RunCommand;

// A conversion that fails gives size 0, and the second call then answers 0 as well, so no
// expectation here fails. The caller sees an empty string and must compare it.
std::u16string ToWide(UINT code_page, const std::string& bytes, DWORD flags = 0) {
  const int size = MultiByteToWideChar(code_page, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(size, u'\0');
  EXPECT_EQ(MultiByteToWideChar(code_page, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), size),
            size);
  return out;
}

// Works like ToWide, with flags fixed at 0. Both calls write used_default, so it must be null for
// CP_UTF8, which refuses it.
std::string ToBytes(UINT code_page, const std::u16string& text, BOOL* used_default = nullptr,
                    const char* default_char = nullptr) {
  const int size = WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       default_char, used_default);
  std::string out(size, '\0');
  EXPECT_EQ(WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                                default_char, used_default),
            size);
  return out;
}

// Code point of each byte 0..255 in a single-byte code page as Python's codec
// reads it, -1 where the codec defines none.
std::vector<int> PythonByteTable(const std::string& codec) {
  std::string output;
  // The script sits in double quotes on the command line, so its Python strings use single quotes.
  // One number per byte, in order, makes the table index the byte value.
  const std::string script = "import sys\nfor b in range(256):\n  try: print(ord(bytes([b]).decode('" + codec +
                             "')))\n  except UnicodeDecodeError: print(-1)\n";
  EXPECT_EQ(RunCommand("/usr/bin/python3 -c \"" + script + "\"", &output), 0);
  std::vector<int> table;
  std::istringstream lines(output);
  // Reading stops at the first thing that is no number, so a broken run gives a short table, which
  // the caller's check for 256 entries catches.
  for (int value; lines >> value;) table.push_back(value);
  return table;
}

TEST(CodePage, SingleBytePagesAgreeWithPythonCodecs) {
  for (const auto& [code_page, codec] : {std::pair<UINT, std::string>{1252, "cp1252"}, {1251, "cp1251"},
                                         {850, "cp850"}}) {
    const std::vector<int> expected = PythonByteTable(codec);
    ASSERT_EQ(expected.size(), 256u) << codec;
    for (int byte = 1; byte < 256; ++byte) {
      const std::string one(1, static_cast<char>(byte));
      const std::u16string wide = ToWide(code_page, one);
      ASSERT_EQ(wide.size(), 1u);
      // In cp1252 Python defines no character for byte 0x81, so the table holds -1 and the other
      // branch expects U+0081. That branch relies on the gaps of these pages lying in 0x80..0x9F;
      // a gap elsewhere would decode to U+FFFD.
      if (expected[byte] >= 0) {
        EXPECT_EQ(int(wide[0]), expected[byte]) << codec << " byte " << byte;
      } else {
        // Undefined bytes stand for the C1 control of the same value, both ways.
        EXPECT_EQ(int(wide[0]), byte) << codec;
        EXPECT_EQ(MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, one.data(), 1, nullptr, 0), 0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
      }
      // For a gap this exercises the encoder's own C1 test: iconv refuses U+0081, and without that
      // test the result would be '?' instead of byte 0x81.
      EXPECT_EQ(ToBytes(code_page, wide), one) << codec << " byte " << byte;
    }
  }
}

TEST(CodePage, AnsiCodePageIsWindows1252ByDefault) {
  // GetACP keeps its first answer for the whole process, so other settings are tested through
  // AnsiCodePageFromSetting instead.
  EXPECT_EQ(GetACP(), 1252u);  // the test environment leaves VANTREL_ANSI_CODEPAGE unset
  EXPECT_EQ(ToWide(CP_ACP, "\x80 caf\xE9"), u"\u20AC caf\u00E9");
  EXPECT_EQ(ToBytes(CP_ACP, u"\u20AC caf\u00E9"), "\x80 caf\xE9");
}

TEST(CodePage, SettingNamesTheAnsiCodePage) {
  // The refused values fail at different checks: "12x" has text after the number, "-1" would be
  // accepted by strtoul but does not start with a digit, "99999" is above 65535, and "12345" is in
  // range but has no converter.
  const std::pair<const char*, UINT> cases[] = {
      {nullptr, 1252}, {"", 1252},   {"1251", 1251}, {"932", 932},   {"65001", 65001},
      {"abc", 1252},   {"12x", 1252}, {"-1", 1252},   {"99999", 1252}, {"12345", 1252},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(AnsiCodePageFromSetting(value), expected) << (value ? value : "(unset)");
  }
}

TEST(CodePage, DoubleBytePageAgreesWithPython) {
  std::string python;
  ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write('\\u65e5\\u672c\\uff71 a'"
                       ".encode('cp932'))\"",
                       &python),
            0);
  // The text mixes widths: two kanji of two bytes each, then a half-width katakana, a space and a
  // letter of one byte each, so five characters make seven bytes.
  EXPECT_EQ(ToBytes(932, u"\u65E5\u672C\uFF71 a"), python);
  EXPECT_EQ(ToWide(932, python), u"\u65E5\u672C\uFF71 a");
  // A lead byte with nothing after it does not convert.
  EXPECT_EQ(ToWide(932, "a\x93"), u"a\uFFFD");
}

TEST(CodePage, SizeQueryAndShortBuffers) {
  const char* text = "abc";
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 4);  // the terminator counts
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 3, nullptr, 0), 3);
  char16_t wide[4] = {u'#', u'#', u'#', u'#'};
  // Clearing the last error first keeps a leftover value from satisfying the check below.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(wide[3], u'#');
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 4), 4);
  EXPECT_EQ(std::u16string(wide), u"abc");

  char bytes[3] = {'#', '#', '#'};
  // U+00E9 takes two bytes in UTF-8, and the terminator makes three.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, bytes, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The size is checked before anything is copied, so even the first byte keeps its mark.
  EXPECT_EQ(bytes[0], '#');
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, bytes, 3, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(bytes), "\xC3\xA9");
}

TEST(CodePage, InvalidArgumentsFail) {
  char16_t wide[8];
  char bytes[8];
  BOOL used = FALSE;
  struct Case {
    const char* what;
    int result;
  };
  // The calls run while the table is built, each overwriting the last error of the one before.
  // Only the results can be compared afterwards, so the error checks below make their calls again.
  const Case cases[] = {
      {"null text", MultiByteToWideChar(CP_ACP, 0, nullptr, 3, wide, 8)},
      {"zero length", MultiByteToWideChar(CP_ACP, 0, "a", 0, wide, 8)},
      {"length below -1", MultiByteToWideChar(CP_ACP, 0, "a", -2, wide, 8)},
      {"null output with a size", MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 8)},
      {"unknown code page", MultiByteToWideChar(12345, 0, "a", 1, wide, 8)},
      {"UTF-16 is no multi-byte page", MultiByteToWideChar(1200, 0, "a", 1, wide, 8)},
      {"default char with UTF-8", WideCharToMultiByte(CP_UTF8, 0, u"a", 1, bytes, 8, "?", nullptr)},
      {"used flag with UTF-8", WideCharToMultiByte(CP_UTF8, 0, u"a", 1, bytes, 8, nullptr, &used)},
      {"negative output size", WideCharToMultiByte(CP_ACP, 0, u"a", 1, bytes, -1, nullptr, nullptr)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, 0) << c.what;
  }
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(12345, 0, "a", 1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // UTF-8 accepts no flag but MB_ERR_INVALID_CHARS; the same MB_PRECOMPOSED is allowed for pages
  // that go through iconv.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  EXPECT_FALSE(IsValidCodePage(12345));
  EXPECT_TRUE(IsValidCodePage(1252));
  EXPECT_TRUE(IsValidCodePage(CP_UTF8));
}

TEST(CodePage, Utf8IllFormedInputIsReplacedOrRefused) {
  // Only the lead byte 0xC3 is replaced, since 0x28 is a plain '('. The literal is split so that
  // "b" is not read as a further hex digit.
  EXPECT_EQ(ToWide(CP_UTF8, "a\xC3\x28" "b"), u"a\uFFFD(b");
  // Strict decoding compares a round trip: these three bytes come back as five, because U+FFFD
  // takes three bytes in UTF-8.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC3\x28", 3, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(ToWide(CP_UTF8, "\xEF\xBF\xBD", MB_ERR_INVALID_CHARS), u"\uFFFD");  // a real U+FFFD is fine

  const std::u16string lone = {u'x', char16_t(0xD800)};
  EXPECT_EQ(ToBytes(CP_UTF8, lone), "x\xEF\xBF\xBD");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), 2, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(ToBytes(CP_UTF8, u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(CodePage, UnmappableCharactersTakeTheDefaultCharacter) {
  BOOL used = FALSE;
  EXPECT_EQ(ToBytes(1252, u"\u20AC\u0100\U0001F600!", &used), "\x80?" "?!");  // a surrogate pair is one character
  EXPECT_TRUE(used);
  // The flag is still TRUE from the call above, so this shows that a clean conversion resets it.
  EXPECT_EQ(ToBytes(1252, u"plain", &used), "plain");
  EXPECT_FALSE(used);
  EXPECT_EQ(ToBytes(1252, u"\u0100", &used, "*"), "*");
  EXPECT_TRUE(used);
}

}  // namespace
