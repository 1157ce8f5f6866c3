/*
 * Runs small registration scripts and checks the keys, values and errors they leave behind. Each
 * script goes through RunRegistrationScript, or RunRegistrationScriptBytes for raw bytes, where
 * the flag true registers and false unregisters; the Reg* calls then read the result back. The
 * unregister tests depend on order: they register a script, add keys or values the script does not
 * name, and only then run it again with false. Failures are judged by the HRESULT together with
 * the line, column and message in RegistrarError, with lines and columns counted from 1.
 */
#include "platform/registry/registrar.h"

#include <gtest/gtest.h>

#include "platform/com/utf.h"
#include "platform/registry/registry_test_support.h"

namespace vantrel::registry::testing {
namespace {

using Registrar = RegistryTest;

// Folds every failure into 0xDEAD, whether the key does not open, the value is missing or its type
// is not REG_DWORD. A test can then compare a single number, and a value of the right bits but the
// wrong type still fails it.
DWORD GetDword(HKEY root, const char16_t* path, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key)) return 0xDEAD;
  DWORD value = 0, size = sizeof value, type = 0;
  // The size goes in as the buffer's capacity of 4 bytes and comes back as the size of the stored
  // data.
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return status || type != REG_DWORD ? 0xDEAD : value;
}

// Reads a value's raw bytes together with its type, for the forms that are neither a plain string
// nor a DWORD. When the key does not open, the result is empty and type keeps whatever the caller
// put there.
std::vector<uint8_t> GetBytes(HKEY root, const char16_t* path, const char16_t* name, DWORD* type) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key)) return {};
  std::vector<uint8_t> data(256);
  DWORD size = 256;
  RegQueryValueExW(key, name, nullptr, type, data.data(), &size);
  RegCloseKey(key);
  // The buffer starts at 256 bytes and is cut to the size the query reports, so that comparisons
  // also check the stored length.
  data.resize(size);
  return data;
}

TEST_F(Registrar, RegisterWritesKeysAndValuesOfEveryForm) {
  // Covers each value type letter along with the quoting rules: a doubled single quote inside
  // quotes stands for one quote, and %% stands for one percent sign. The second root uses its long
  // name in lower case and puts a whole block on one line, so neither case nor line breaks may
  // matter.
  const char16_t* script =
      u"HKCR\n"
      u"{\n"
      u"  Top.Key = s 'top default'\n"
      u"  {\n"
      u"    'name with spaces' = s 'it''s here'\n"
      u"    val Number = d '42'\n"
      u"    val Hex = d '0x1F'\n"
      u"    val Negative = d '-1'\n"
      u"    val Expand = e '%%HOME%%\\bin'\n"
      u"    val Bytes = b '00FFa5'\n"
      u"    val List = m 'one\\0two'\n"
      u"    Empty\n"
      u"  }\n"
      u"}\n"
      u"hkey_local_machine { Software { val 'Quoted Value' = s unquoted } }\n";
  RegistrarError error;
  ASSERT_EQ(RunRegistrationScript(script, {}, true, &error), S_OK) << error.message;
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Top.Key", nullptr), u"top default");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Top.Key\\name with spaces", nullptr), u"it's here");
  EXPECT_EQ(GetDword(HKEY_CLASSES_ROOT, u"Top.Key", u"Number"), 42u);
  EXPECT_EQ(GetDword(HKEY_CLASSES_ROOT, u"Top.Key", u"Hex"), 0x1Fu);
  // A negative decimal is stored as its 32-bit two's complement, so -1 reads back as 0xFFFFFFFF.
  EXPECT_EQ(GetDword(HKEY_CLASSES_ROOT, u"Top.Key", u"Negative"), 0xFFFFFFFFu);
  DWORD type = 0;
  auto expand = GetBytes(HKEY_CLASSES_ROOT, u"Top.Key", u"Expand", &type);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  // Building the string from a bare pointer stops at the first zero, so this relies on the
  // terminator being stored with the data.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(expand.data())), u"%HOME%\\bin");
  EXPECT_EQ(GetBytes(HKEY_CLASSES_ROOT, u"Top.Key", u"Bytes", &type), (std::vector<uint8_t>{0x00, 0xFF, 0xA5}));
  EXPECT_EQ(type, REG_BINARY);
  auto list = GetBytes(HKEY_CLASSES_ROOT, u"Top.Key", u"List", &type);
  EXPECT_EQ(type, REG_MULTI_SZ);
  // A list holds zeros between its strings, so the length is passed explicitly as bytes divided by
  // two. The script's one\0two becomes 3 + 1 + 3 characters plus two closing zeros, 9 in all.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(list.data()), list.size() / 2),
            std::u16string(u"one\0two\0\0", 9));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Top.Key\\Empty"));
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, u"Software", u"Quoted Value"), u"unquoted");
}

TEST_F(Registrar, ReplacementsAreSubstitutedIntoTheTextAsRead) {
  const std::u16string rawPath = u"/opt/it's my lib/libvantrel.so";
  std::u16string doubled;
  // Doubles each single quote so that the path survives inside a quoted token: it's becomes it''s,
  // which the parser reads back as it's. Replacements are inserted before tokens are read, so an
  // undoubled quote would end the token.
  for (char16_t c : rawPath) {
    doubled.push_back(c);
    if (c == u'\'') doubled.push_back(c);
  }
  RegistrarReplacements replacements = {
      {u"Module", doubled}, {u"Module_Raw", rawPath}, {u"APPID", u"{190E1424-F07F-4F65-917F-86CC90E07548}"},
      {u"Percent", u"50%TEXT%"}};
  // The script spells %MODULE% and %appid% in another case than the replacement names, so lookup
  // has to ignore case.
  const char16_t* script =
      u"HKCR {\n"
      u"  Server = s '%MODULE%' { val AppID = s '%appid%' }\n"
      u"  '%Module_Raw%-key'\n"
      u"  Literal = s '100%% %PERCENT%'\n"
      u"}\n";
  RegistrarError error;
  ASSERT_EQ(RunRegistrationScript(script, replacements, true, &error), S_OK) << error.message;
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Server", nullptr), rawPath);
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Server", u"AppID"), u"{190E1424-F07F-4F65-917F-86CC90E07548}");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Literal", nullptr), u"100% 50%TEXT%") << "values are not expanded again";
  // The raw path's single quote ends the quoted name early: the rest is a separate token.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"/opt/it's my lib/libvantrel.so-key"));

  EXPECT_EQ(RunRegistrationScript(u"HKCR {\n  Key = s '%Missing%'\n}", replacements, true, &error),
            DISP_E_EXCEPTION);
  EXPECT_EQ(error.line, 2u);
  // Column 12 is the opening percent sign of %Missing%, not the start of the quoted value at
  // column 11.
  EXPECT_EQ(error.column, 12u);
  EXPECT_NE(error.message.find("%Missing%"), std::string::npos) << error.message;
}

TEST_F(Registrar, UnregisterRemovesWhatTheScriptNamesExceptNoRemoveKeys) {
  const char16_t* script =
      u"HKCR {\n"
      u"  NoRemove Shared {\n"
      u"    val Added = s 'x'\n"
      u"    NoRemove val Lasting = d '7'\n"
      u"    Mine = s 'm' { Sub }\n"
      u"    ForceRemove Rebuilt { Fresh }\n"
      u"    NoRemove Nested { Leaf }\n"
      u"  }\n"
      u"  Own { NoRemove Inner }\n"
      u"  Delete Obsolete\n"
      u"}\n";
  // Sets the scene before registering: a foreign value and key under Shared that must survive, a
  // stale subkey that ForceRemove must clear, and an Obsolete key with a child that Delete must
  // remove whole.
  HKEY shared = Create(HKEY_CLASSES_ROOT, u"Shared");
  SetString(shared, u"Foreign", u"kept");
  RegCloseKey(Create(shared, u"ForeignKey"));
  RegCloseKey(Create(shared, u"Rebuilt\\Stale"));
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"Obsolete\\Child"));
  RegCloseKey(shared);

  ASSERT_EQ(RunRegistrationScript(script, {}, true, nullptr), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Shared\\Rebuilt\\Stale")) << "ForceRemove rebuilds the key";
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Shared\\Rebuilt\\Fresh"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Obsolete")) << "Delete removes the key when registering";
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Own\\Inner"));

  // Registering has just deleted Obsolete, so it is created again to show that the unregister run
  // leaves it alone.
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"Obsolete"));
  ASSERT_EQ(RunRegistrationScript(script, {}, false, nullptr), S_OK);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Shared"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Shared\\ForeignKey"));
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Shared", u"Foreign"), u"kept");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"Shared", u"Added"), u"<missing value>");
  EXPECT_EQ(GetDword(HKEY_CLASSES_ROOT, u"Shared", u"Lasting"), 7u) << "a NoRemove value stays";
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Shared\\Mine"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Shared\\Rebuilt"));
  // NoRemove protects only the key that carries it: Nested stays, while its unmarked child Leaf
  // goes.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Shared\\Nested"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Shared\\Nested\\Leaf"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Own")) << "a removable key goes with all its subkeys";
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Obsolete")) << "Delete does nothing when unregistering";

  EXPECT_EQ(RunRegistrationScript(script, {}, false, nullptr), S_OK) << "unregistering again finds nothing to do";
}

// Unregistering removes a named key only once nothing the script does not
// name is left below it: keys and values another program added stay, and so
// do the keys that lead to them.
TEST_F(Registrar, UnregisterKeepsWhatOtherProgramsAddedBelowNamedKeys) {
  const char16_t* script =
      u"HKCR {\n"
      u"  NoRemove CLSID {\n"
      u"    ForceRemove {X} = s 'ours' {\n"
      u"      InprocServer32 = s 'lib.so' { val ThreadingModel = s 'Apartment' }\n"
      u"      Programmable\n"
      u"    }\n"
      u"    ForceRemove {Y} = s 'ours' { InprocServer32 = s 'lib.so' }\n"
      u"    {Z} { Inner }\n"
      u"  }\n"
      u"}\n";
  ASSERT_EQ(RunRegistrationScript(script, {}, true, nullptr), S_OK);
  // Foreign content is planted at two depths: a key two levels below {X}, and a value directly in
  // {Z}. {Y} gets none and serves as the control that is removed completely.
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"CLSID\\{X}\\InprocServer32\\Foreign"));
  HKEY z = Create(HKEY_CLASSES_ROOT, u"CLSID\\{Z}");
  SetString(z, u"Other", u"theirs");
  RegCloseKey(z);

  ASSERT_EQ(RunRegistrationScript(script, {}, false, nullptr), S_OK);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{X}\\InprocServer32\\Foreign"));
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"CLSID\\{X}\\InprocServer32", u"ThreadingModel"), u"<missing value>");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{X}\\Programmable"));
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, u"CLSID\\{Z}", u"Other"), u"theirs");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{Z}\\Inner"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{Y}"));

  // Once the other program's key is gone, nothing keeps ours.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{X}\\InprocServer32\\Foreign"), ERROR_SUCCESS);
  // This run starts from a half-removed state, in which values such as ThreadingModel are already
  // gone. Missing items must not stop it from removing the keys that remain.
  ASSERT_EQ(RunRegistrationScript(script, {}, false, nullptr), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{X}"));
}

TEST_F(Registrar, SyntaxErrorsFailBeforeAnythingIsWritten) {
  struct Case {
    const char16_t* script;
    size_t line, column;
    const char* reason;
  } cases[] = {
      {u"HKCR { Good = s 'x' }\nHKXX { }", 2, 1, "root key"},
      {u"HKCR { Good = s 'x' }\nHKCC { }", 2, 1, "root key"},
      {u"HKCR Good", 1, 6, "'{'"},
      {u"HKCR { Good = s 'x'  \n ", 1, 20, "'}', found the end"},
      {u"HKCR { Parent\\Child }", 1, 8, "'\\'"},
      {u"HKCR { NoRemove A { ForceRemove 'B\\C' } }", 1, 33, "'\\'"},
      {u"HKCR { Good = s 'x }", 1, 17, "closing quote"},
      {u"HKCR {\n  Good = q 'x'\n}", 2, 10, "value type"},
      {u"HKCR {\n  Good = s\n}", 3, 1, "value after the type"},
      {u"HKCR { Good = d 'twelve' }", 1, 17, "number"},
      {u"HKCR { Good = d '4294967296' }", 1, 17, "number"},
      {u"HKCR { Good = b 'ABC' }", 1, 17, "hexadecimal"},
      {u"HKCR { val Name s 'x' }", 1, 17, "'='"},
      {u"HKCR { val Name = s 'x' { } }", 1, 25, "key name"},
      {u"HKCR { NoRemove { } }", 1, 17, "key name"},
      {u"HKCR { '' }", 1, 8, "empty"},
      {u"HKCR { Delete }", 1, 15, "key name"},
      {u"HKCR { A = s '50%' }", 1, 17, "closing '%'"},
  };
  for (const auto& c : cases) {
    // A fresh error for each case keeps a position from an earlier case from passing for this one.
    RegistrarError error;
    EXPECT_EQ(RunRegistrationScript(c.script, {}, true, &error), DISP_E_EXCEPTION) << ToUtf8(c.script);
    EXPECT_EQ(error.line, c.line) << ToUtf8(c.script) << ": " << error.message;
    EXPECT_EQ(error.column, c.column) << ToUtf8(c.script) << ": " << error.message;
    EXPECT_NE(error.message.find(c.reason), std::string::npos) << ToUtf8(c.script) << ": " << error.message;
  }
  // Several scripts open with a well-formed Good entry, so an empty folder shows that parsing ends
  // before the first write.
  EXPECT_TRUE(std::filesystem::is_empty(folder_)) << "no hive was written";
  EXPECT_EQ(RunRegistrationScript(u"  \n ", {}, true, nullptr), S_OK) << "an empty script does nothing";
}

TEST_F(Registrar, RegistryFailuresStopTheRunWithTheirCode) {
  const std::string damaged = "not a hive\n";
  vantrel::testing::WriteFileBytes(HivePath("HKEY_LOCAL_MACHINE"),
                                   std::vector<uint8_t>(damaged.begin(), damaged.end()));
  RegistrarError error;
  EXPECT_EQ(RunRegistrationScript(u"HKCR { First }\nHKLM {\n  Second\n}\nHKCR { Third }", {}, true, &error),
            HRESULT_FROM_WIN32(ERROR_BADDB));
  EXPECT_EQ(error.line, 3u);
  EXPECT_EQ(error.column, 3u);
  EXPECT_NE(error.message.find("HKEY_LOCAL_MACHINE.reg:1"), std::string::npos) << error.message;
  // Nothing is rolled back: First, applied before the failure, stays, and Third after it is never
  // reached.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"First"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Third"));
}

TEST_F(Registrar, ScriptBytesMayBeUtf8OrUtf16) {
  // EF BB BF is the UTF-8 byte order mark; C3 BC and C3 9F are ü and ß, so the name read back must
  // be Grüß.
  std::string utf8 = "\xEF\xBB\xBFHKCU { 'Gr\xC3\xBC\xC3\x9F' = s 'x' }";
  ASSERT_EQ(RunRegistrationScriptBytes(utf8.data(), utf8.size(), {}, true, nullptr), S_OK);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Grüß"));
  std::u16string wide = u"\uFEFFHKCU { Wide = s 'y' }";
  std::vector<uint8_t> bytes;
  // Writes each unit low byte first, so the mark U+FEFF becomes FF FE, the sign of little-endian
  // UTF-16.
  for (char16_t c : wide) bytes.insert(bytes.end(), {uint8_t(c), uint8_t(c >> 8)});
  ASSERT_EQ(RunRegistrationScriptBytes(bytes.data(), bytes.size(), {}, true, nullptr), S_OK);
  EXPECT_EQ(GetString(HKEY_CURRENT_USER, u"Wide", nullptr), u"y");
}

}  // namespace
}  // namespace vantrel::registry::testing
