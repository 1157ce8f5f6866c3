// The text form of a hive file: regedit export syntax, version 5.00, in UTF-8.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CLASSES_ROOT\AppID\Vantrel.DLL]
//   @="default value"
//   "AppID"="{190E1424-F07F-4F65-917F-86CC90E07548}"
//   "Count"=dword:0000002a
//   "Blob"=hex:01,02,03
//   "Other"=hex(b):2a,00,00,00,00,00,00,00
//
// Strings use \\ and \" as escapes. Values that a quoted string or dword: cannot
// show exactly (a REG_SZ without its terminator, with control characters...) are
// written as hex(<type>): so that every value reads back byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/key_tree.h"

namespace vantrel::registry {

struct HiveTextError {
  size_t line = 0;  // 1-based
  std::string message;
};

// Reads the text of the hive whose root key is rootName (e.g.
// "HKEY_LOCAL_MACHINE") into root, which must be empty. Accepts UTF-8 with or
// without a byte-order mark and UTF-16LE with a byte-order mark. Every section
// must lie inside rootName. Answers false with the line and reason on error.
bool ParseHiveText(std::string_view text, std::u16string_view rootName, Key* root, HiveTextError* error);

// The text of the hive: every key (empty ones included) depth-first in name
// order, values in creation order.
std::string FormatHiveText(const Key& root, std::u16string_view rootName);

// Whether a key or value name can be stored: names may not contain line breaks
// or unpaired surrogates, which the text form cannot hold.
bool IsStorableName(std::u16string_view name);

}  // namespace vantrel::registry
