// Turning the system's paths into paths of the OS.
//
// System paths are UTF-16 with `\` or `/` as separators. The original file
// system ignores case; this one does not. So a component that does not exist
// as spelled is looked up case-insensitively in its folder, and the spelling
// found on disk is used (the first in upper-cased name order when several
// differ only in case). Lookup stops at the first component that does not
// exist in any spelling; that component and the rest are kept as spelled, so
// a path of a new file in an existing folder resolves the folder.
//
// A drive prefix ("C:") names the root of this file system: "C:\Maps" is
// "/Maps", and "C:maps" is the relative "maps". A "\\?\" prefix is ignored.
// "." and ".." are passed to the OS unchanged.
#pragma once

#include <string>
#include <string_view>

// The UTF-8 OS path for a system path, `/`-separated; "" for "".
std::string ResolvePathForOs(std::u16string_view path);

// The same path in the system's own form: prefix and separators as given,
// each resolved component in its spelling on disk.
std::u16string ResolvePathSpelling(std::u16string_view path);

inline bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
