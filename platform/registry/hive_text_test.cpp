/*
 * Checks the text form of a hive in both directions. Trees built with AddSubkey and SetValue are
 * formatted and compared with exact text, or parsed back and compared with the tree they came
 * from. Other tests feed ParseHiveText hand-made input, well formed or broken, and look at the
 * resulting keys or the reported line and reason. Value data is raw bytes throughout, which
 * Utf16Bytes supplies for strings.
 */
#include "platform/registry/hive_text.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"

namespace vantrel::registry {
namespace {

// Low byte first, as registry strings are stored: u"A" gives 41 00, then 00 00 when the terminator
// is wanted. Passing false builds a REG_SZ that ends without one.
std::vector<uint8_t> Utf16Bytes(std::u16string_view text, bool terminator = true) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(uint8_t(c));
    bytes.push_back(uint8_t(c >> 8));
  }
  if (terminator) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

void ExpectSameTree(const Key& a, const Key& b) {
  EXPECT_EQ(a.name, b.name);
  // The sizes are asserted, not just expected, because the loops step through b by a's count.
  ASSERT_EQ(a.values.size(), b.values.size());
  for (size_t i = 0; i < a.values.size(); ++i) {
    EXPECT_EQ(a.values[i].name, b.values[i].name);
    EXPECT_EQ(a.values[i].type, b.values[i].type);
    EXPECT_EQ(a.values[i].data, b.values[i].data);
  }
  ASSERT_EQ(a.subkeys.size(), b.subkeys.size());
  // Both maps are sorted by folded name, so equal trees meet pair by pair. Serials are not
  // compared.
  for (auto ia = a.subkeys.begin(), ib = b.subkeys.begin(); ia != a.subkeys.end(); ++ia, ++ib)
    ExpectSameTree(*ia->second, *ib->second);
}

// Subkeys come in upper-case code-unit order, as the original sorts them.
TEST(HiveText, WritesTheRegeditExportForm) {
  Key root;
  root.name = u"HKEY_CLASSES_ROOT";
  Key* appId = root.AddSubkey(u"AppID", nullptr);
  // Created first but printed last: 'V' is 0x56 and '{' is 0x7B, so VANTREL.DLL sorts ahead of it
  // in the subkey map.
  Key* app = appId->AddSubkey(u"{190E1424-F07F-4F65-917F-86CC90E07548}", nullptr);
  app->SetValue(u"", REG_SZ, Utf16Bytes(u"Vantrel"));
  Key* dll = appId->AddSubkey(u"Vantrel.DLL", nullptr);
  dll->SetValue(u"AppID", REG_SZ, Utf16Bytes(u"{190E1424-F07F-4F65-917F-86CC90E07548}"));
  dll->SetValue(u"Quote", REG_SZ, Utf16Bytes(u"C:\\dir \"x\""));
  dll->SetValue(u"Count", REG_DWORD, {0x2a, 0, 0, 0});
  dll->SetValue(u"Blob", REG_BINARY, {1, 0xab});
  // REG_QWORD is type 11, hence the hex(b) prefix; its bytes appear in stored order.
  dll->SetValue(u"Big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8});

  EXPECT_EQ(FormatHiveText(root, u"HKEY_CLASSES_ROOT"),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_CLASSES_ROOT]\n"
            "\n"
            "[HKEY_CLASSES_ROOT\\AppID]\n"
            "\n"
            "[HKEY_CLASSES_ROOT\\AppID\\Vantrel.DLL]\n"
            "\"AppID\"=\"{190E1424-F07F-4F65-917F-86CC90E07548}\"\n"
            "\"Quote\"=\"C:\\\\dir \\\"x\\\"\"\n"
            "\"Count\"=dword:0000002a\n"
            "\"Blob\"=hex:01,ab\n"
            "\"Big\"=hex(b):01,02,03,04,05,06,07,08\n"
            "\n"
            "[HKEY_CLASSES_ROOT\\AppID\\{190E1424-F07F-4F65-917F-86CC90E07548}]\n"
            "@=\"Vantrel\"\n"
            "\n");
}

TEST(HiveText, EveryValueReadsBackByteForByte) {
  Key root;
  root.name = u"HKEY_LOCAL_MACHINE";
  Key* key = root.AddSubkey(u"Software", nullptr)->AddSubkey(u"Ünïcode ключ", nullptr);
  key->AddSubkey(u"Empty", nullptr);
  key->SetValue(u"", REG_SZ, Utf16Bytes(u"default"));
  key->SetValue(u"plain", REG_SZ, Utf16Bytes(u"tab\tand € and 𝄞"));
  key->SetValue(u"no terminator", REG_SZ, Utf16Bytes(u"abc", false));
  key->SetValue(u"line break", REG_SZ, Utf16Bytes(u"two\nlines"));
  key->SetValue(u"odd size", REG_SZ, {0x41});
  key->SetValue(u"lone surrogate", REG_SZ, Utf16Bytes(u"\xD800x"));
  key->SetValue(u"expand", REG_EXPAND_SZ, Utf16Bytes(u"%HOME%\\x"));
  // The explicit length 5 keeps the embedded nulls, which would otherwise end the string after
  // "a". Utf16Bytes adds one more null, so the data ends with the empty string that closes a
  // REG_MULTI_SZ.
  key->SetValue(u"multi", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0bc\0", 5)));
  key->SetValue(u"short dword", REG_DWORD, {1, 2});
  key->SetValue(u"empty binary", REG_BINARY, {});
  key->SetValue(u"none", REG_NONE, {});
  key->SetValue(u"custom type", 0x12345, {9});
  std::vector<uint8_t> large(300);
  // The cast wraps modulo 256, so i = 37 gives 259 - 256 = 3. As 7 is odd, the first 256 entries
  // hold each byte value once.
  for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i * 7);
  key->SetValue(u"large \"quoted\" \\ name", REG_BINARY, large);

  std::string text = FormatHiveText(root, u"HKEY_LOCAL_MACHINE");
  // Lengths are counted in UTF-8 bytes. The 300-byte value needs about 900 characters of hex, so
  // it must be split over continuation lines to pass.
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    EXPECT_LE(end - start, 80u) << "long line: " << text.substr(start, end - start);
  }
  Key back;
  back.name = u"HKEY_LOCAL_MACHINE";
  HiveTextError error;
  ASSERT_TRUE(ParseHiveText(text, u"HKEY_LOCAL_MACHINE", &back, &error)) << error.line << ": " << error.message;
  ExpectSameTree(root, back);
}

TEST(HiveText, ReadsHandWrittenAndUtf16Files) {
  // Mixes what an editor may leave behind: a byte-order mark, CRLF, a comment, a lower-case root
  // name, stray spaces, a one-digit byte and a continued hex list.
  std::string text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "; a comment\r\n"
      "[hkey_current_user\\Software\\Deep\\Key]  \r\n"
      "  \"Path\" = \"C:\\Program Files\"\r\n"
      "\"Bytes\"=hex:1,02,\\\r\n"
      "   03\r\n";
  Key root;
  HiveTextError error;
  ASSERT_TRUE(ParseHiveText(text, u"HKEY_CURRENT_USER", &root, &error)) << error.message;
  Key* key = root.FindSubkey(u"SOFTWARE")->FindSubkey(u"deep")->FindSubkey(u"key");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->name, u"Key");
  // The text has a single backslash before 'P', which forms neither of the two escapes, and it is
  // expected to survive as a plain character.
  EXPECT_EQ(key->FindValue(u"path")->data, Utf16Bytes(u"C:\\Program Files"));
  EXPECT_EQ(key->FindValue(u"Bytes")->data, (std::vector<uint8_t>{1, 2, 3}));

  std::u16string wide = u"\uFEFFWindows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\Ä]\r\n@=\"ö\"\r\n";
  std::string utf16;
  // Low byte first turns the leading U+FEFF into FF FE, the UTF-16LE byte-order mark.
  for (char16_t c : wide) utf16 += {char(c & 0xFF), char(c >> 8)};
  Key users;
  ASSERT_TRUE(ParseHiveText(utf16, u"HKEY_USERS", &users, &error)) << error.message;
  EXPECT_EQ(users.FindSubkey(u"ä")->FindValue(u"")->data, Utf16Bytes(u"ö"));
}

TEST(HiveText, NonsenseIsRefusedWithItsLine) {
  const std::string header = "Windows Registry Editor Version 5.00\n";
  struct Case {
    std::string text;
    // Zero means the line is not checked.
    size_t line;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"REGEDIT4\n[HKEY_USERS\\x]\n", 1, "expected"},
      {"", 0, "not a registry hive"},
      {header + "\n\"v\"=\"x\"\n", 3, "before the first"},
      {header + "[HKEY_LOCAL_MACHINE\\x]\n", 2, "outside"},
      {header + "[HKEY_USERS\\x\n", 2, "closing ']'"},
      {header + "[HKEY_USERS\\a\\\\b]\n", 2, "empty name"},
      {header + "[-HKEY_USERS\\x]\n", 2, "deletion"},
      {header + "[HKEY_USERS\\x]\n\"v\"=-\n", 3, "deletion"},
      {header + "[HKEY_USERS\\x]\n\"v\"=\"unterminated\n", 3, "closing '\"'"},
      {header + "[HKEY_USERS\\x]\n\"v\"=dword:123456789\n", 3, "dword"},
      {header + "[HKEY_USERS\\x]\n\"v\"=dword:xyz\n", 3, "dword"},
      {header + "[HKEY_USERS\\x]\n\"v\"=hex:01,zz\n", 3, "hexadecimal byte"},
      {header + "[HKEY_USERS\\x]\n\"v\"=hex:01,02,\\\n", 3, "past the end"},
      {header + "[HKEY_USERS\\x]\n\"v\"=hex(q):01\n", 3, "hexadecimal"},
      {header + "[HKEY_USERS\\x]\n\"v\"=qword:1\n", 3, "unknown value data"},
      {header + "[HKEY_USERS\\x]\n\"v\" \"x\"\n", 3, "'='"},
      {header + "[HKEY_USERS\\x]\njunk\n", 3, "expected a [key]"},
      {header + "[HKEY_USERS\\caf\xE9]\n", 2, "UTF-8"},
  };
  // 300000 levels are far beyond kMaxKeyDepth; the parser has to refuse them, since trees are
  // walked recursively.
  std::string deep = header + "[HKEY_USERS";
  for (int i = 0; i < 300000; ++i) deep += "\\a";
  cases.push_back({deep + "]\n", 2, "deeper than 512 levels"});
  for (const auto& c : cases) {
    Key root;
    HiveTextError error;
    EXPECT_FALSE(ParseHiveText(c.text, u"HKEY_USERS", &root, &error)) << c.text.substr(0, 200);
    if (c.line) {
      EXPECT_EQ(error.line, c.line) << c.text;
    }
    EXPECT_NE(error.message.find(c.reason), std::string::npos) << c.text.substr(0, 200) << " -> " << error.message;
  }
}

}  // namespace
}  // namespace vantrel::registry
