// Shared by the tests of the registration scripts: the replacements the
// module defines, and the registry content the scripts must leave.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/com/utf.h"
#include "platform/registry/registrar.h"
#include "platform/registry/registry.h"
#include "testing/test_support.h"

namespace vantrel::resources::testing {

// Reads the registry into a flat map and builds the map a script should leave, so that a test
// compares the two with one equality check. The fixture first points VANTREL_REGISTRY at a folder
// of its own; scripts then write there, and the dump walks HKEY_CLASSES_ROOT recursively. Expected
// content is put together from one part per script, joined by Merge.
inline const std::u16string kAppId = u"{190E1424-F07F-4F65-917F-86CC90E07548}";

struct ClassInfo {
  const char16_t* name;   // M3DDescr
  const char16_t* clsid;  // {...}
  DWORD script;           // resource id
};
// Tests pick entries by index and run the class scripts in this order, so a reordering changes
// what they check.
inline const ClassInfo kClasses[] = {
    {u"M3DDescr", u"{DECC9AB2-3180-4026-BC99-01B3CBF7656C}", 102},
    {u"M4DDescr", u"{17327FF5-30D4-4CD1-9618-4385B630A595}", 103},
};

// Script strings stand in single quotes, where a quote is written twice. A path with "Vantrel's
// lib" therefore becomes "Vantrel''s lib" in Module, while Module_Raw keeps the path as it is.
inline RegistrarReplacements ModuleReplacements(const std::u16string& modulePath) {
  std::u16string doubled;
  for (char16_t c : modulePath) {
    doubled.push_back(c);
    if (c == u'\'') doubled.push_back(c);
  }
  return {{u"APPID", kAppId}, {u"Module", doubled}, {u"Module_Raw", modulePath}};
}

// The keys and values under path, one entry per key ("Key\\Sub") and per
// value ("Key\\Sub|Name" or "Key\\Sub|@" for the default), with string
// values as text and others as "<type n>".
using Dump = std::map<std::u16string, std::u16string>;

// Enters the key itself first, so a key without values still shows up, then its values, then each
// subkey by recursion. The caller keeps ownership of key.
inline void DumpKey(HKEY key, const std::u16string& path, Dump* out) {
  (*out)[path] = u"";
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    // Set afresh on each pass, since the call replaces the buffer capacities with the lengths it
    // found.
    DWORD nameLength = 256, type = 0, size = 0;
    BYTE data[2048];
    size = sizeof data;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    // size counts bytes including the terminator: "Vantrel" arrives as 16 bytes, and 16 / 2 - 1
    // gives its 7 units.
    std::u16string text = type == REG_SZ ? std::u16string(reinterpret_cast<const char16_t*>(data), size / 2 - 1)
                                         : u"<type " + FromUtf8(std::to_string(type)) + u">";
    (*out)[path + u"|" + (nameLength ? std::u16string(name) : u"@")] = text;
  }
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD nameLength = 256;
    if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) {
      (*out)[path + u"\\" + name] = u"<cannot open>";
      continue;
    }
    // Below the root the path is still empty, so top-level names get no leading backslash.
    DumpKey(child, path.empty() ? std::u16string(name) : path + u"\\" + name, out);
    RegCloseKey(child);
  }
}

// Everything in HKEY_CLASSES_ROOT; the root itself is left out.
inline Dump DumpClassesRoot() {
  Dump dump;
  DumpKey(HKEY_CLASSES_ROOT, u"", &dump);
  // DumpKey enters the root under the empty path; values set directly on the root would remain, as
  // "|Name".
  dump.erase(u"");
  return dump;
}

// What script 101 writes.
inline Dump ExpectedAppId() {
  return {{u"AppID", u""},
          {u"AppID\\" + kAppId, u""},
          {u"AppID\\" + kAppId + u"|@", u"Vantrel"},
          {u"AppID\\Vantrel.DLL", u""},
          {u"AppID\\Vantrel.DLL|AppID", kAppId}};
}

// What the script of one class writes.
inline Dump ExpectedClass(const ClassInfo& c, const std::u16string& modulePath) {
  // For M3DDescr this gives "Palvio.M3DDescr" and "Palvio M3DDescr Class"; the versioned id below
  // adds ".1".
  std::u16string name = c.name, progId = u"Palvio." + name, description = u"Palvio " + name + u" Class";
  std::u16string key = u"CLSID\\" + std::u16string(c.clsid);
  return {{progId + u".1", u""},
          {progId + u".1|@", description},
          {progId + u".1\\CLSID", u""},
          {progId + u".1\\CLSID|@", c.clsid},
          {progId, u""},
          {progId + u"|@", description},
          {progId + u"\\CLSID", u""},
          {progId + u"\\CLSID|@", c.clsid},
          {progId + u"\\CurVer", u""},
          {progId + u"\\CurVer|@", progId + u".1"},
          {u"CLSID", u""},
          {key, u""},
          {key + u"|@", description},
          {key + u"|AppID", kAppId},
          {key + u"\\ProgID", u""},
          {key + u"\\ProgID|@", progId + u".1"},
          {key + u"\\VersionIndependentProgID", u""},
          {key + u"\\VersionIndependentProgID|@", progId},
          {key + u"\\Programmable", u""},
          {key + u"\\InprocServer32", u""},
          {key + u"\\InprocServer32|@", modulePath},
          {key + u"\\InprocServer32|ThreadingModel", u"Apartment"},
          {key + u"\\TypeLib", u""},
          {key + u"\\TypeLib|@", u"{C677CBA8-9719-4639-8D74-2B7FD0055390}"}};
}

// On a duplicate key the entry of a wins. Both classes list "CLSID" with the same empty text, so
// the order of merging does not matter for them.
inline Dump Merge(Dump a, const Dump& b) {
  a.insert(b.begin(), b.end());
  return a;
}

inline std::string Describe(const Dump& dump) {
  std::string text;
  for (const auto& [key, value] : dump) text += ToUtf8(key) + " = " + ToUtf8(value) + "\n";
  return text;
}

// A fresh registry folder for each test.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = vantrel::testing::ScratchPath("-registry");
    std::filesystem::create_directories(folder_);
    // The last argument replaces the value a previous test left in this process; child processes
    // forked by a test inherit the setting.
    setenv("VANTREL_REGISTRY", folder_.c_str(), 1);
  }
  std::filesystem::path folder_;
};

}  // namespace vantrel::resources::testing
