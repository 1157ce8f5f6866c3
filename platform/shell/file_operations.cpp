/*
 * Deletes and renames files by resolving each path to an OS path and calling unlink or rename. A
 * failure turns errno into a Win32 error, stored as the last error, and answers FALSE.
 */
#include "platform/shell/file_operations.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/com/hresult.h"
#include "platform/shell/last_error.h"
#include "platform/shell/os_file.h"
#include "platform/shell/os_path.h"

namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL DeleteFileW(LPCWSTR path) {
  if (!path || !*path) return Fail(ERROR_PATH_NOT_FOUND);
  const std::string osPath = ResolvePathForOs(path);
  struct stat info;
  // lstat does not follow links, so a link to a folder is not refused here and unlink removes the
  // link itself.
  if (lstat(osPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (unlink(osPath.c_str()) != 0) return Fail(Win32ErrorFromErrno(errno, osPath));
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR replacement, DWORD flags) {
  if (!existing || !*existing || !replacement || !*replacement) return Fail(ERROR_PATH_NOT_FOUND);
  const std::string from = ResolvePathForOs(existing);
  const std::string to = ResolvePathForOs(replacement);
  struct stat info;
  // rename replaces an existing file unasked, so without the flag the target is looked up first;
  // lstat also finds a link whose target is gone.
  if (!(flags & MOVEFILE_REPLACE_EXISTING) && lstat(to.c_str(), &info) == 0) return Fail(ERROR_ALREADY_EXISTS);
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    // Only a folder can stand in the way of a rename: the target exists.
    const int error = errno;
    return Fail(error == EEXIST || error == ENOTEMPTY ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(error, from));
  }
  return TRUE;
}
