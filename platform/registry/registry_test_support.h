// Shared by the registry tests: a fresh registry folder per test and small
// wrappers over the Reg* calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "testing/test_support.h"

namespace vantrel::registry::testing {

// Points VANTREL_REGISTRY at a new empty folder for the test.
class RegistryTest : public ::testing::Test {
 protected:
  // A folder of its own keeps tests apart and away from the user's real registry. The final 1
  // overwrites a value left by an earlier test, and forked children inherit the setting.
  void SetUp() override {
    folder_ = vantrel::testing::ScratchPath("-registry");
    std::filesystem::create_directories(folder_);
    setenv("VANTREL_REGISTRY", folder_.c_str(), 1);
  }
  std::filesystem::path HivePath(const std::string& root) const { return folder_ / (root + ".reg"); }
  // Returns the file's bytes unchanged, so tests can compare the exact layout.
  std::string HiveText(const std::string& root) const {
    auto bytes = vantrel::testing::ReadFileBytes(HivePath(root));
    return std::string(bytes.begin(), bytes.end());
  }

  std::filesystem::path folder_;
};

// The copy guarantees a terminator, which a string_view need not have, and the size counts it: "x"
// is stored as (1 + 1) * 2 = 4 bytes.
inline LSTATUS SetString(HKEY key, const char16_t* name, std::u16string_view text, DWORD type = REG_SZ) {
  std::u16string data(text);
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
}

inline LSTATUS SetDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The string value, or a <...> note when it cannot be read as REG_SZ.
inline std::u16string GetString(HKEY key, const char16_t* subKey, const char16_t* name) {
  HKEY opened = nullptr;
  LSTATUS error = RegOpenKeyExW(key, subKey, 0, KEY_READ, &opened);
  if (error) return u"<missing key>";
  char16_t buffer[512] = {};
  // Holds back the last unit of the zeroed buffer, so the text ends even if the stored data has no
  // terminator. A value over 1022 bytes reads as "<missing value>".
  DWORD size = sizeof buffer - sizeof(char16_t), type = 0;
  error = RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(opened);
  if (error) return u"<missing value>";
  if (type != REG_SZ) return u"<type>";
  return std::u16string(buffer);
}

// A failure is recorded without stopping the test. The caller owns the returned handle and closes
// it.
inline HKEY Create(HKEY parent, const char16_t* path, REGSAM access = KEY_ALL_ACCESS) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(parent, path, 0, nullptr, 0, access, nullptr, &key, nullptr), ERROR_SUCCESS);
  return key;
}

// False means that the open failed for whatever reason, an unreadable hive included, not only that
// the key is missing.
inline bool KeyExists(HKEY root, const char16_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace vantrel::registry::testing
