/*
 * Checks the registry calls within one process, mostly through their return codes and output
 * parameters. Each test gets an empty registry folder from the fixture, builds the keys it needs
 * through Create and SetString, and then queries, enumerates or deletes them. Several tests also
 * compare the hive file's text, because the stored form is part of what is promised. One test
 * feeds that text to ParseHiveText directly, which checks the writer and the parser against each
 * other.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/registry/hive_text.h"
#include "platform/registry/registry_test_support.h"

namespace vantrel::registry::testing {
namespace {

using RegistryApi = RegistryTest;

TEST_F(RegistryApi, NamesAreCaseInsensitiveAndKeepTheirCreationCase) {
  DWORD disposition = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvane\\Palvio 2.0\\Global", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetDword(key, u"CombineTriangles", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, u"COMBINETRIANGLES", 0), ERROR_SUCCESS);  // same value, first spelling kept
  RegCloseKey(key);

  // Differs from the created path in case and ends with a backslash; both must still lead to the
  // existing key.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\corvane\\PALVIO 2.0\\global\\", 0, nullptr, 0, KEY_READ,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  // Starts at 7 so that reading 0 proves the query filled it in and that the second SetDword
  // replaced the 1.
  DWORD value = 7, size = sizeof value, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"combinetriangles", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 0u);
  char16_t name[64];
  DWORD nameLength = 64;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"CombineTriangles");
  RegCloseKey(key);

  // The key line is directly followed by the single value in its first spelling, so neither the
  // second SetDword nor the second create changed the stored names.
  EXPECT_NE(HiveText("HKEY_LOCAL_MACHINE")
                .find("[HKEY_LOCAL_MACHINE\\Software\\Corvane\\Palvio 2.0\\Global]\n"
                      "\"CombineTriangles\"=dword:00000000\n"),
            std::string::npos)
      << HiveText("HKEY_LOCAL_MACHINE");
}

TEST_F(RegistryApi, QueryAnswersSizesTypesAndMissingEntries) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Test");
  ASSERT_EQ(SetString(key, nullptr, u"default text"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key, u"Expand", u"%HOME%", REG_EXPAND_SZ), ERROR_SUCCESS);
  uint64_t quad = 0x0102030405060708;
  ASSERT_EQ(RegSetValueExW(key, u"Quad", 0, REG_QWORD, reinterpret_cast<BYTE*>(&quad), 8), ERROR_SUCCESS);
  // The literal adds its own terminator after the written one: 3 + 1 + 3 + 1 + 1 = 9 units, or 18
  // bytes. That is the double zero that ends a REG_MULTI_SZ list.
  const char16_t multi[] = u"one\0two\0";
  ASSERT_EQ(RegSetValueExW(key, u"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi),
            ERROR_SUCCESS);
  // A value may have no data at all; null data is accepted here together with size 0.
  ASSERT_EQ(RegSetValueExW(key, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  // An empty name and a null name both mean the key's default value, which was set with nullptr
  // above. Null data turns the call into a size query: 12 characters and the terminator make 26
  // bytes.
  ASSERT_EQ(RegQueryValueExW(key, u"", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, sizeof(u"default text"));
  BYTE small[4];
  // Four bytes are too few for the 26 stored. The call must fail and still report the full size,
  // so that a caller can allocate and try again.
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof(u"default text"));
  uint64_t quadBack = 0;
  size = 8;
  ASSERT_EQ(RegQueryValueExW(key, u"quad", nullptr, &type, reinterpret_cast<BYTE*>(&quadBack), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_QWORD);
  EXPECT_EQ(quadBack, quad);
  char16_t multiBack[16];
  size = sizeof multiBack;
  ASSERT_EQ(RegQueryValueExW(key, u"Multi", nullptr, &type, reinterpret_cast<BYTE*>(multiBack), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  EXPECT_EQ(size, sizeof multi);
  EXPECT_EQ(std::memcmp(multiBack, multi, sizeof multi), 0);
  // Starts at 99 so that the 0 must come from the call.
  size = 99;
  EXPECT_EQ(RegQueryValueExW(key, u"Empty", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);

  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key, u"Missing"), ERROR_FILE_NOT_FOUND);
  // A data buffer without a size is refused, since the call could not know how much fits.
  EXPECT_EQ(RegQueryValueExW(key, u"Quad", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
  HKEY other = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Missing", 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(other, nullptr);
  // A subkey path is relative to the given key, so a leading backslash is an error of its own and
  // not a missing key.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"\\Software", 0, KEY_READ, &other), ERROR_BAD_PATHNAME);

  ASSERT_EQ(RegDeleteValueW(key, u"EXPAND"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, u"Expand", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistryApi, ReadOnlyHandlesRefuseWrites) {
  // Created as {X} and opened below as {x}, so the open also depends on case-insensitive lookup.
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"CLSID\\{X}"));
  HKEY readOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
  EXPECT_EQ(SetString(readOnly, u"v", u"x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(readOnly, u"v"), ERROR_ACCESS_DENIED);
  HKEY created = nullptr;
  // The right is checked on the parent handle: asking for KEY_ALL_ACCESS on the new key does not
  // help when readOnly may not create subkeys.
  EXPECT_EQ(RegCreateKeyExW(readOnly, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExW(readOnly, u"{x}", 0, nullptr, 0, KEY_READ, nullptr, &created, nullptr), ERROR_SUCCESS)
      << "opening an existing key through RegCreateKeyExW needs no write right";
  RegCloseKey(created);
  EXPECT_EQ(RegDeleteTreeW(readOnly, nullptr), ERROR_ACCESS_DENIED);

  HKEY writeOnly = nullptr;
  // A second handle to the same key with only the right to set values. Rights belong to the
  // handle, so this one writes where readOnly could not, and is refused queries and enumeration.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_SET_VALUE, &writeOnly), ERROR_SUCCESS);
  EXPECT_EQ(SetString(writeOnly, u"v", u"x"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(writeOnly, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  char16_t name[8];
  DWORD length = 8;
  EXPECT_EQ(RegEnumKeyExW(writeOnly, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(writeOnly);
  RegCloseKey(readOnly);
}

TEST_F(RegistryApi, KeysNestAtMost512LevelsDeep) {
  std::u16string path = u"Deep";
  // "Deep" is level 1 and the loop adds 510 more, so key sits at level 511. Its child "512" is the
  // last level allowed; the hive root is not counted.
  for (int i = 1; i < 511; ++i) path += u"\\k";
  HKEY key = Create(HKEY_CURRENT_USER, path.c_str());
  HKEY child = nullptr;
  ASSERT_EQ(RegCreateKeyExW(key, u"512", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), ERROR_SUCCESS);
  RegCloseKey(child);
  // "512" already exists, so the refusal concerns only the new level 513.
  EXPECT_EQ(RegCreateKeyExW(key, u"512\\513", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, (path + u"\\512").c_str())) << "the deepest key reads back from the file";
}

TEST_F(RegistryApi, HandlesOfDeletedKeysAndClosedHandles) {
  HKEY parent = Create(HKEY_CURRENT_USER, u"Software\\Gone");
  HKEY child = Create(parent, u"Child");
  // RegDeleteKeyW does not remove a key that has subkeys; RegDeleteTreeW below does.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Gone"), ERROR_ACCESS_DENIED) << "it has a subkey";
  // The child handle stays open while its key is deleted. It then answers ERROR_KEY_DELETED, which
  // differs from the ERROR_INVALID_HANDLE of a closed handle.
  ASSERT_EQ(RegDeleteKeyW(parent, u"Child"), ERROR_SUCCESS);
  EXPECT_EQ(SetString(child, u"v", u"x"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExW(child, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);

  // A key of the same name created again is a different key for the old handle.
  HKEY again = Create(parent, u"Child");
  EXPECT_EQ(SetString(child, u"v", u"x"), ERROR_KEY_DELETED);
  EXPECT_EQ(SetString(again, u"v", u"x"), ERROR_SUCCESS);

  // Removes the key with the new Child under it although handles to both are open, and leaves the
  // parent key Software in place.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Gone"), ERROR_SUCCESS);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Gone"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software"));
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Gone"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED) << "a hive root stays";

  // A handle must be closed even when its key is gone, and that close succeeds. Only the second
  // close finds the handle invalid.
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(child), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetString(child, u"v", u"x"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(nullptr, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
  // Closing a predefined root succeeds and has no lasting effect; other tests go on using the same
  // constant.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  RegCloseKey(again);
  RegCloseKey(parent);
}

TEST_F(RegistryApi, EnumerationAndKeyInformation) {
  HKEY key = Create(HKEY_USERS, u"Enum");
  // Created out of order, so the sorted result below cannot be creation order.
  for (const char16_t* name : {u"beta", u"Alpha", u"gamma"}) RegCloseKey(Create(key, name));
  // "second" is set before "first value": values must come back in creation order, where sorting
  // would swap them.
  ASSERT_EQ(SetString(key, u"second", u"2"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key, u"first value", u"1"), ERROR_SUCCESS);

  std::vector<std::u16string> names;
  char16_t name[16];
  DWORD length;
  for (DWORD i = 0;; ++i) {
    // The length is both input and output: buffer room going in, name length without terminator
    // coming out. It has to be reset before each call, or the next name would see the previous
    // length as its room.
    length = 16;
    LSTATUS error = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(error, ERROR_SUCCESS);
    EXPECT_EQ(length, std::u16string(name).size());
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
  length = 5;  // "Alpha" needs room for its terminator too
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  // Exactly enough for "2" and its terminator, two units of 2 bytes each.
  BYTE data[4];
  DWORD size = sizeof data, type = 0;
  length = 16;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"second");
  // Two bytes are too few for the 4 stored, so the call fails but reports the size needed.
  size = 2;
  length = 16;
  EXPECT_EQ(RegEnumValueW(key, 1, name, &length, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  length = 16;
  EXPECT_EQ(RegEnumValueW(key, 2, name, &length, nullptr, &type, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxName, &maxData,
                             nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  // Name lengths leave out the terminator: 5 for "Alpha" or "gamma", 11 for "first value". Data
  // lengths are stored bytes, so the one-character strings count 4 with their terminator.
  EXPECT_EQ(maxSubKey, 5u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxName, 11u);
  EXPECT_EQ(maxData, 4u);
  // FILETIME counts 100 ns steps from 1601 and its low half wraps after about seven minutes, so a
  // real current time has a nonzero high half.
  EXPECT_GT(written.dwHighDateTime, 0u);

  // With a null subkey the call empties the key itself but keeps it, so the same handle still
  // works afterwards.
  ASSERT_EQ(RegDeleteTreeW(key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys + values, 0u);
  EXPECT_TRUE(KeyExists(HKEY_USERS, u"Enum"));
  RegCloseKey(key);
}

TEST_F(RegistryApi, EachHiveIsItsOwnReadableFile) {
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS}) {
    HKEY key = Create(root, u"Marker");
    SetString(key, u"Where", u"here");
    RegCloseKey(key);
  }
  for (const char* name : {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"}) {
    // Compares the whole file: header, the root's own section, then Marker with its value, with a
    // blank line after each part. Any change to the layout the writer produces shows up here.
    EXPECT_EQ(HiveText(name), std::string("Windows Registry Editor Version 5.00\n\n[") + name + "]\n\n[" + name +
                                  "\\Marker]\n\"Where\"=\"here\"\n\n");
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ / "HKEY_CLASSES_ROOT.reg.tmp-0"));
}

TEST_F(RegistryApi, FolderFallsBackToTheXdgConfigurationFolder) {
  auto config = vantrel::testing::ScratchPath("-config");
  // Copied into a string because the pointer from getenv may not survive the setenv below.
  std::string saved = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  // SetUp set this variable and it takes precedence, so it has to go before the fallback is used.
  // The next test's SetUp sets it again.
  unsetenv("VANTREL_REGISTRY");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // The folder has to be worked out from the environment as it is now, even if this process has
  // already used another one.
  HKEY key = Create(HKEY_CURRENT_USER, u"Fallback");
  RegCloseKey(key);
  setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  EXPECT_TRUE(std::filesystem::exists(config / "vantrel/registry/HKEY_CURRENT_USER.reg"));
}

TEST_F(RegistryApi, NamesTheTextFormCannotHoldAreRefused) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Names");
  HKEY bad = nullptr;
  // The hive file is made of lines, so a line break inside a name would split its entry.
  EXPECT_EQ(RegCreateKeyExW(key, u"two\nlines", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &bad, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetString(key, u"two\r\nlines", u"x"), ERROR_INVALID_PARAMETER);
  // Quotes and backslashes can be stored because the writer puts a backslash before each; the
  // bracket needs none inside a quoted name.
  EXPECT_EQ(SetString(key, u"quote \" and ] and \\", u"x"), ERROR_SUCCESS);
  RegCloseKey(Create(key, u"[brackets] and \"quotes\""));
  RegCloseKey(key);
  EXPECT_NE(HiveText("HKEY_CURRENT_USER").find("\"quote \\\" and ] and \\\\\"=\"x\""), std::string::npos);
  // Parses the file without the registry calls, so the result cannot come from anything they hold
  // in memory.
  Key reread;
  HiveTextError error;
  ASSERT_TRUE(ParseHiveText(HiveText("HKEY_CURRENT_USER"), u"HKEY_CURRENT_USER", &reread, &error)) << error.message;
  // Looked up in lower case although the key was created as "Names"; parsed keys compare names
  // without case too.
  ASSERT_NE(reread.FindSubkey(u"names"), nullptr);
  EXPECT_NE(reread.FindSubkey(u"names")->FindSubkey(u"[brackets] and \"quotes\""), nullptr);
}

}  // namespace
}  // namespace vantrel::registry::testing
