/*
 * Takes UTF-16 paths apart and puts them together as plain text; only PathFileExistsW looks at the
 * disk. RootLength marks the leading part that Canonicalize and PathRemoveFileSpecW must leave
 * whole. PathCombineW builds its result aside and checks the length before copying it out, while
 * the functions that cut, rename or change case work directly in the caller's buffer. The two that
 * change an extension rely on PathFindExtensionW returning a position they can write to.
 */
#include "platform/shell/path_functions.h"

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/guarded_call.h"
#include "platform/com/hresult.h"
#include "platform/shell/last_error.h"
#include "platform/shell/os_path.h"
#include "platform/shell/text_case.h"
#include "platform/shell/wildcard.h"

namespace {

constexpr DWORD kErrorFilenameExceedsRange = 206;

size_t Length(LPCWSTR text) {
  size_t length = 0;
  while (text[length]) ++length;
  return length;
}

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool HasDrive(std::u16string_view path) { return path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':'; }

// Length of the part of a path that ".." never climbs above: "C:\", "C:",
// "\", "\\server\share\", with a "\\?\" prefix in front.
size_t RootLength(std::u16string_view path) {
  size_t i = 0;
  if (path.size() >= 4 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]) && path[2] == u'?' &&
      IsPathSeparator(path[3])) {
    i = 4;
  }
  // `C:\a` has a root of 3 characters, `C:a` one of 2.
  if (HasDrive(path.substr(i))) {
    i += 2;
    if (i < path.size() && IsPathSeparator(path[i])) ++i;
    return i;
  }
  // Applies only without the `\\?\` prefix, where i is still 0.
  if (i == 0 && path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
    i = 2;
    // One round steps over the server, the next over the share, each with the separator behind it:
    // `\\s\h\x` gives 6. A shorter path stops at its end.
    for (int part = 0; part < 2; ++part) {
      while (i < path.size() && !IsPathSeparator(path[i])) ++i;
      if (i < path.size()) ++i;
    }
    return i;
  }
  if (i < path.size() && IsPathSeparator(path[i])) ++i;
  return i;
}

// A drive alone is enough, so `C:x` counts as absolute although no separator follows.
bool IsAbsolute(std::u16string_view path) { return HasDrive(path) || (!path.empty() && IsPathSeparator(path[0])); }

// The separator a path already uses: its last one, `\` when it has none.
char16_t SeparatorOf(std::u16string_view path) {
  const size_t last = path.find_last_of(u"\\/");
  return last == std::u16string_view::npos ? u'\\' : path[last];
}

// Removes "." components and folds ".." into the component before it; ".."
// at the root is dropped, leading ".." of a relative path is kept.
std::u16string Canonicalize(std::u16string_view path) {
  const size_t root = RootLength(path);
  struct Component {
    char16_t separator;  // the one written before it, unless it comes first
    std::u16string_view name;
  };
  // Used as a stack that ".." pops. The names are views into path, which must stay alive until the
  // result is built.
  std::vector<Component> kept;
  char16_t pending = 0;  // the last separator since the previous component
  size_t i = root;
  while (i < path.size()) {
    if (IsPathSeparator(path[i])) {
      // In a run of separators the last one wins, so `a\/b` becomes `a/b`.
      pending = path[i++];
      continue;
    }
    const size_t start = i;
    while (i < path.size() && !IsPathSeparator(path[i])) ++i;
    const std::u16string_view name = path.substr(start, i - start);
    const char16_t separator = pending ? pending : SeparatorOf(path);
    pending = 0;
    if (name == u".") continue;
    if (name == u"..") {
      // A kept ".." cannot be cancelled by another. In `a\..\..\b` the first ".." removes `a`, the
      // second finds nothing and is kept, giving `..\b`.
      if (!kept.empty() && kept.back().name != u"..") {
        kept.pop_back();
        continue;
      }
      if (root > 0) continue;
    }
    kept.push_back({separator, name});
  }
  std::u16string out(path.substr(0, root));
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out += kept[k].separator;
    out.append(kept[k].name);
  }
  // Keeps a trailing separator, but only behind a component: `C:\.\` becomes `C:\`, whose
  // separator belongs to the root.
  if (!kept.empty() && pending) out += pending;
  return out;
}

}  // namespace

BOOL PathMatchSpecW(LPCWSTR file, LPCWSTR spec) {
  if (!file || !spec) return FALSE;
  const std::u16string_view name(file);
  std::u16string_view patterns(spec);
  for (;;) {
    // Without a further ';' this is npos, and substr then takes the whole rest as the last
    // pattern.
    const size_t end = patterns.find(u';');
    std::u16string_view pattern = patterns.substr(0, end);
    while (!pattern.empty() && pattern.front() == u' ') pattern.remove_prefix(1);
    if (MatchesWildcard(name, pattern)) return TRUE;
    if (end == std::u16string_view::npos) return FALSE;
    patterns.remove_prefix(end + 1);
  }
}

// A path that cannot be looked at for want of memory answers FALSE with
// ERROR_NOT_ENOUGH_MEMORY as the last error, not ERROR_FILE_NOT_FOUND.
BOOL PathFileExistsW(LPCWSTR path) {
  std::string osPath;
  if (path && *path && FAILED(GuardAllocation([&] { osPath = ResolvePathForOs(path); }))) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  struct stat info;
  // Null and empty paths skip the lookup and count as missing. stat follows links, so a link
  // without its target counts as missing too.
  if (path && *path && stat(osPath.c_str(), &info) == 0) return TRUE;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

LPWSTR PathCombineW(LPWSTR dest, LPCWSTR folder, LPCWSTR file) {
  if (!dest) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!folder && !file) {
    dest[0] = 0;
    return nullptr;
  }
  // dest may be one of the inputs: build the result aside first.
  const std::u16string_view dir = folder ? std::u16string_view(folder, Length(folder)) : std::u16string_view();
  const std::u16string_view name = file ? std::u16string_view(file, Length(file)) : std::u16string_view();
  std::u16string joined;
  if (IsAbsolute(name)) {
    // True for one leading separator, as in `\root.bmp`, but not for `\\server`. With the folder
    // `C:\Maps` the result is `C:\root.bmp`.
    const bool from_root = !HasDrive(name) && !(name.size() > 1 && IsPathSeparator(name[1]));
    if (from_root && HasDrive(dir)) joined.assign(dir.substr(0, 2));
    joined.append(name);
  } else if (dir.empty() || name.empty()) {
    // With one side empty the other is taken alone, without an added separator.
    joined.assign(dir.empty() ? name : dir);
  } else {
    joined.assign(dir);
    if (!IsPathSeparator(dir.back())) joined += SeparatorOf(dir);
    joined.append(name);
  }
  // The length is judged after folding, so a long join that ".." shortens enough still fits.
  const std::u16string result = Canonicalize(joined);
  if (result.size() >= MAX_PATH) {
    dest[0] = 0;
    SetLastError(kErrorFilenameExceedsRange);
    return nullptr;
  }
  result.copy(dest, result.size());
  // copy writes no terminator. The check above leaves room for it: at most 259 characters and this
  // one.
  dest[result.size()] = 0;
  return dest;
}

LPWSTR PathFindFileNameW(LPCWSTR path) {
  if (!path) return nullptr;
  size_t end = Length(path);
  while (end > 0 && IsPathSeparator(path[end - 1])) --end;
  size_t start = 0;
  for (size_t i = 0; i < end; ++i) {
    // A drive colon ends a component too, so `C:x` gives `x`.
    if (IsPathSeparator(path[i]) || path[i] == u':') start = i + 1;
  }
  // For `C:\` nothing is left behind the colon once the separator is trimmed, so the whole path is
  // returned. Trimming moves only end, which is why `C:\a\` gives `a\`.
  return const_cast<LPWSTR>(start < end ? path + start : path);
}

LPWSTR PathFindExtensionW(LPCWSTR path) {
  if (!path) return nullptr;
  LPCWSTR dot = nullptr;
  LPCWSTR p = path;
  for (; *p; ++p) {
    // A separator or blank discards the dot seen so far: `a.b\c` and `a. b` have no extension, `a
    // b.txt` still has one.
    if (IsPathSeparator(*p) || *p == u' ') {
      dot = nullptr;
    } else if (*p == u'.') {
      dot = p;
    }
  }
  // Without an extension this is the terminator, which lets PathRenameExtensionW append at the
  // same place.
  return const_cast<LPWSTR>(dot ? dot : p);
}

BOOL PathRemoveFileSpecW(LPWSTR path) {
  if (!path) return FALSE;
  const std::u16string_view view(path, Length(path));
  const size_t root = RootLength(view);
  if (view.size() <= root) return FALSE;
  size_t cut = view.find_last_of(u"\\/");
  // For `C:\a.txt` the last separator is at 2, inside the root of 3; cutting there would leave
  // `C:`.
  if (cut == std::u16string_view::npos || cut < root) cut = root;
  path[cut] = 0;
  return TRUE;
}

BOOL PathRenameExtensionW(LPWSTR path, LPCWSTR extension) {
  if (!path || !extension) return FALSE;
  LPWSTR at = PathFindExtensionW(path);
  const size_t stem = static_cast<size_t>(at - path);
  const size_t length = Length(extension);
  // Tested before anything is written, so a refusal leaves the path whole. A stem of 255 takes 4
  // more characters, not 5.
  if (stem + length >= MAX_PATH) return FALSE;
  // Runs through index length to copy the terminator as well.
  for (size_t i = 0; i <= length; ++i) at[i] = extension[i];
  return TRUE;
}

void PathRemoveExtensionW(LPWSTR path) {
  if (path) *PathFindExtensionW(path) = 0;
}

BOOL PathMakePrettyW(LPWSTR path) {
  if (!path) return FALSE;
  // The whole path is checked before the second loop changes anything.
  for (LPCWSTR p = path; *p; ++p) {
    if (UpcaseUnit(*p) != *p) return FALSE;  // a lower-case letter: leave the path as it is
  }
  for (LPWSTR p = path; *p; ++p) *p = DowncaseUnit(*p);
  return TRUE;
}
