/*
 * Lists the entries of one folder that match a wildcard pattern. FindFirstFileW does all the
 * reading: it splits the path, lists, filters, sorts and describes the entries, and keeps them in
 * a Search whose address is the handle. FindNextFileW steps through that snapshot, so later
 * changes in the folder do not show, and FindClose frees it. A mutex guards the set of live
 * searches.
 */
#include "platform/shell/find_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/utf.h"
#include "platform/shell/folder_listing.h"
#include "platform/shell/last_error.h"
#include "platform/shell/os_file.h"
#include "platform/shell/os_path.h"
#include "platform/shell/text_case.h"
#include "platform/shell/wildcard.h"

namespace {

// Entries are in their final order and never empty once the search is registered; next is the
// index of the entry to hand out next.
struct Search {
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
};

// Live searches; a handle not in this set is refused, never dereferenced.
std::mutex searches_mutex;
std::unordered_set<Search*> searches;

FILETIME ToFileTime(const statx_timestamp& time) { return FileTimeFromUnix(time.tv_sec, time.tv_nsec); }

// Answers false for an entry to leave out: a name too long for cFileName with its terminator, or
// one statx cannot read, such as a file removed since the listing. For a working link the data is
// the target's.
bool Describe(const std::string& os_path, const std::u16string& name, WIN32_FIND_DATAW& data) {
  if (name.size() >= MAX_PATH) return false;
  struct statx info;
  const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  bool linked_only = false;
  if (statx(AT_FDCWD, os_path.c_str(), 0, mask, &info) != 0) {
    // A link whose target is gone is still listed, as the link itself.
    if (statx(AT_FDCWD, os_path.c_str(), AT_SYMLINK_NOFOLLOW, mask, &info) != 0) return false;
    linked_only = true;
  }
  // Zeroing also supplies the name's terminator, which the copy below does not write, and the size
  // of 0 for folders.
  data = {};
  if (S_ISDIR(info.stx_mode)) data.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
  else data.dwFileAttributes |= FILE_ATTRIBUTE_ARCHIVE;
  if (!(info.stx_mode & S_IWUSR)) data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  if (name.size() > 1 && name[0] == u'.' && name != u"..") data.dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
  if (linked_only) data.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  // Not every file system records a creation time; stx_mask tells whether it was filled in, and
  // the modification time stands in otherwise.
  data.ftCreationTime = ToFileTime((info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime);
  data.ftLastAccessTime = ToFileTime(info.stx_atime);
  data.ftLastWriteTime = ToFileTime(info.stx_mtime);
  if (!S_ISDIR(info.stx_mode)) {
    // A file of 5 GiB, 0x140000000 bytes, gives 1 in the high half and 0x40000000 in the low half.
    data.nFileSizeHigh = static_cast<DWORD>(info.stx_size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(info.stx_size);
  }
  name.copy(data.cFileName, name.size());
  return true;
}

HANDLE FailSearch(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

bool IsDotEntry(const std::u16string& name) { return name == u"." || name == u".."; }

}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
  if (!pattern || !data) return FailSearch(ERROR_INVALID_PARAMETER);
  const std::u16string_view path(pattern);
  const size_t last_separator = path.find_last_of(u"\\/");
  size_t name_start = last_separator == std::u16string_view::npos ? 0 : last_separator + 1;
  if (name_start == 0 && path.size() >= 2 && path[1] == u':') name_start = 2;  // "C:name"
  // The folder keeps its separator, so "\*.txt" searches the root and not the current folder,
  // which an empty folder part means.
  const std::u16string_view folder = path.substr(0, name_start);
  const std::u16string_view name_pattern = path.substr(name_start);
  if (HasWildcard(folder)) return FailSearch(ERROR_INVALID_NAME);
  if (name_pattern.empty()) return FailSearch(ERROR_FILE_NOT_FOUND);

  const std::string os_folder = folder.empty() ? std::string(".") : ResolvePathForOs(folder);
  struct stat folder_info;
  if (stat(os_folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode)) {
    return FailSearch(ERROR_PATH_NOT_FOUND);
  }

  std::vector<std::pair<std::u16string, std::string>> names;  // UTF-16 name, OS name
  std::vector<std::string> listed = ListOsFolder(os_folder);
  struct stat root_info;
  // Device and inode identify the root however the path spells it; the root lists no "." or "..".
  const bool at_root = stat("/", &root_info) == 0 && root_info.st_ino == folder_info.st_ino &&
                       root_info.st_dev == folder_info.st_dev;
  if (!at_root) {
    listed.emplace_back(".");
    listed.emplace_back("..");
  }
  // The OS name is kept beside the UTF-16 one because ill-formed UTF-8 is replaced in conversion
  // and could not be turned back into the real file name.
  for (std::string& os_name : listed) {
    std::u16string name = FromUtf8(os_name);
    if (MatchesWildcard(name, name_pattern)) names.emplace_back(std::move(name), std::move(os_name));
  }
  // Dot entries come first, then names without regard to case. The OS name breaks ties, so "A.txt"
  // comes before "a.txt" whatever order the folder gave.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    if (IsDotEntry(a.first) != IsDotEntry(b.first)) return IsDotEntry(a.first);
    if (LessIgnoringCase(a.first, b.first)) return true;
    if (LessIgnoringCase(b.first, a.first)) return false;
    return a.second < b.second;
  });

  auto search = std::make_unique<Search>();
  const std::string prefix = os_folder.back() == '/' ? os_folder : os_folder + '/';
  for (const auto& [name, os_name] : names) {
    WIN32_FIND_DATAW entry;
    if (Describe(prefix + os_name, name, entry)) search->entries.push_back(entry);
  }
  if (search->entries.empty()) return FailSearch(ERROR_FILE_NOT_FOUND);
  *data = search->entries[0];
  search->next = 1;
  std::lock_guard lock(searches_mutex);
  Search* handle = search.release();
  searches.insert(handle);
  return handle;
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
  // Held until the entry is copied, so that FindClose on another thread cannot free the search
  // meanwhile.
  std::lock_guard lock(searches_mutex);
  auto* search = static_cast<Search*>(handle);
  if (!searches.count(search)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The position stays at the end, so further calls give the same answer.
  if (search->next >= search->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *data = search->entries[search->next++];
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  auto* search = static_cast<Search*>(handle);
  {
    std::lock_guard lock(searches_mutex);
    // Only one caller can erase a handle, so a second close is refused. Once it is out of the set
    // no FindNextFileW can reach it, and it can be deleted outside the lock.
    if (!searches.erase(search)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  delete search;
  return TRUE;
}
