/*
 * Splits a system path into components, finds the spelling of each on disk and joins the result in
 * one of two forms. Layout records only offsets into the caller's text, and ResolveComponents
 * walks down from the first folder with them. ResolvePathForOs then writes UTF-8 names with `/`
 * between them, while ResolvePathSpelling copies the original prefix and separators around the
 * names.
 */
#include "platform/shell/os_path.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "platform/com/utf.h"
#include "platform/shell/folder_listing.h"

namespace {

struct PathLayout {
  bool absolute = false;
  bool trailing_separator = false;
  // Offset and length of each component in the original text.
  std::vector<std::pair<size_t, size_t>> components;
};

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

PathLayout Layout(std::u16string_view path) {
  PathLayout layout;
  size_t pos = 0;
  if (path.size() >= 4 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]) && path[2] == u'?' &&
      IsPathSeparator(path[3])) {
    pos = 4;
  }
  if (path.size() >= pos + 2 && IsDriveLetter(path[pos]) && path[pos + 1] == u':') pos += 2;
  // Decided after the drive is skipped, so `C:\Maps` is absolute and `C:maps` is relative.
  if (pos < path.size() && IsPathSeparator(path[pos])) layout.absolute = true;
  while (pos < path.size()) {
    while (pos < path.size() && IsPathSeparator(path[pos])) ++pos;
    const size_t start = pos;
    while (pos < path.size() && !IsPathSeparator(path[pos])) ++pos;
    if (pos > start) layout.components.emplace_back(start, pos - start);
  }
  // For a bare root such as `C:\` the separator already counts as the root; counting it again
  // would give "//".
  layout.trailing_separator = !path.empty() && IsPathSeparator(path.back()) && !layout.components.empty();
  return layout;
}

bool OsEntryExists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a link whose target is missing still counts as an entry with
  // this spelling.
  return lstat(path.c_str(), &info) == 0;
}

struct ResolvedName {
  std::string os_name;
  bool respelled = false;  // found on disk in another spelling
};

// The OS spelling of each component; lookup ends at the first component that
// exists in no spelling.
std::vector<ResolvedName> ResolveComponents(std::u16string_view path, const PathLayout& layout) {
  std::vector<ResolvedName> resolved;
  // Stays empty or ends in '/', so a name can be appended directly; empty stands for the working
  // folder.
  std::string folder = layout.absolute ? "/" : "";
  bool looking = true;
  for (const auto& [offset, length] : layout.components) {
    const std::u16string_view name = path.substr(offset, length);
    std::string spelled = ToUtf8(name);
    bool respelled = false;
    // The exact spelling is tried first and wins even when another spelling sorts before it.
    if (looking && name != u"." && name != u".." && !OsEntryExists(folder + spelled)) {
      if (std::optional<std::string> found = FindEntryIgnoringCase(folder, name)) {
        spelled = std::move(*found);
        respelled = true;
      } else {
        // Nothing can exist below a missing folder, so the remaining components are taken as
        // spelled without asking the disk.
        looking = false;
      }
    }
    // Must come before the push_back below, which moves spelled away.
    folder += spelled;
    folder += '/';
    resolved.push_back({std::move(spelled), respelled});
  }
  return resolved;
}

}  // namespace

std::string ResolvePathForOs(std::u16string_view path) {
  if (path.empty()) return {};
  const PathLayout layout = Layout(path);
  if (!layout.absolute && layout.components.empty()) return std::string(".");
  const std::vector<ResolvedName> names = ResolveComponents(path, layout);
  std::string out = layout.absolute ? "/" : "";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += '/';
    out += names[i].os_name;
  }
  if (layout.trailing_separator) out += '/';
  return out;
}

std::u16string ResolvePathSpelling(std::u16string_view path) {
  const PathLayout layout = Layout(path);
  const std::vector<ResolvedName> names = ResolveComponents(path, layout);
  std::u16string out;
  // End of the input already written. For `C:\maps\SUB` the first round copies `C:\` and the name
  // and sets this to 7, the second copies `\` from there.
  size_t copied = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const auto [offset, length] = layout.components[i];
    out.append(path.substr(copied, offset - copied));
    // Names that were not respelled come from the input itself and make no round trip through
    // UTF-8.
    if (names[i].respelled) {
      out.append(FromUtf8(names[i].os_name));
    } else {
      out.append(path.substr(offset, length));
    }
    copied = offset + length;
  }
  // Trailing separators, or the whole path when it has no component.
  out.append(path.substr(copied));
  return out;
}
