// Structured-storage codes (STG_E_*) for the errno of a failed file
// operation, shared by the file-backed streams and lock-bytes objects.
#pragma once

#include <string>

#include "platform/com/hresult.h"

namespace vantrel::memory {

// STG_E_FILENOTFOUND, STG_E_PATHNOTFOUND, STG_E_ACCESSDENIED, ... for an
// open, create or rename of `osPath`; STG_E_UNKNOWN for the rest.
HRESULT StorageErrorFromErrno(int error, const std::string& osPath);

// A failed write, sync or resize: STG_E_MEDIUMFULL when the disk, the quota
// or the file size limit is reached, else STG_E_WRITEFAULT.
HRESULT StorageWriteError(int error);

}  // namespace vantrel::memory
