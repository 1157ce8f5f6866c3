/*
 * Turns errno values into STG_E_* codes, going through the Win32 code for opens and renames and
 * straight from errno for writes.
 */
#include "platform/memory/storage_error.h"

#include <cerrno>

#include "platform/shell/os_file.h"

namespace vantrel::memory {

HRESULT StorageErrorFromErrno(int error, const std::string& osPath) {
  switch (Win32ErrorFromErrno(error, osPath)) {
    case ERROR_FILE_NOT_FOUND: return STG_E_FILENOTFOUND;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILENAME_EXCED_RANGE: return STG_E_PATHNOTFOUND;
    case ERROR_ACCESS_DENIED: return STG_E_ACCESSDENIED;
    case ERROR_FILE_EXISTS: return STG_E_FILEALREADYEXISTS;
    case ERROR_TOO_MANY_OPEN_FILES: return STG_E_TOOMANYOPENFILES;
    case ERROR_DISK_FULL: return STG_E_MEDIUMFULL;
    case ERROR_OUTOFMEMORY: return STG_E_INSUFFICIENTMEMORY;
    default: return STG_E_UNKNOWN;
  }
}

HRESULT StorageWriteError(int error) {
  // EDQUOT and EFBIG share the code of a full disk because no more data fits; EIO, for example,
  // gives STG_E_WRITEFAULT.
  return error == ENOSPC || error == EDQUOT || error == EFBIG ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
}

}  // namespace vantrel::memory
