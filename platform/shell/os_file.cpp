/*
 * Converts POSIX times to FILETIME and errno values to Win32 codes; only ENOENT needs a look at
 * the disk.
 */
#include "platform/shell/os_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/com/hresult.h"

FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  constexpr int64_t kTicksFrom1601To1970 = 116444736000000000;
  // The division drops what is below a tick: 123456789 ns become 1234567 ticks.
  const int64_t ticks = seconds * 10000000 + nanoseconds / 100 + kTicksFrom1601To1970;
  // Clamped while still signed, as a negative count would turn into a huge unsigned one.
  const auto value = static_cast<uint64_t>(std::max<int64_t>(ticks, 0));
  return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

namespace {

bool FolderExists(const std::string& osPath) {
  const size_t slash = osPath.find_last_of('/');
  // A bare name lies in the working folder. A slash at index 0 means the root, for which substr
  // would give an empty path.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : osPath.substr(0, slash);
  struct stat info;
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

DWORD Win32ErrorFromErrno(int error, const std::string& osPath) {
  switch (error) {
    case ENOENT: return FolderExists(osPath) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_OUTOFMEMORY;
    case EXDEV: return ERROR_NOT_SUPPORTED;
    default: return ERROR_INVALID_FUNCTION;
  }
}
