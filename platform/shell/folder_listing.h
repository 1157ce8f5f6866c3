// Reading a folder of the OS, for the case-insensitive lookups of the shell
// layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The names in an OS folder ("." and ".." left out), in no particular
// order; empty when the folder cannot be read. Throws std::bad_alloc when
// memory runs out.
std::vector<std::string> ListOsFolder(const std::string& folder);

// The entry of an OS folder whose name equals `name` ignoring case; the first
// in upper-cased order (then byte order) when several do.
std::optional<std::string> FindEntryIgnoringCase(const std::string& folder, std::u16string_view name);
