// Writing a whole file atomically: the bytes go to a new file beside it,
// which is synced and renamed over the old one (see FileDisposition::kReplace
// in file_lockbytes.h for links, mode, owner and refusals), so a failed or
// killed write leaves the old file as it was.
#pragma once

#include <cstddef>

#include "platform/com/objidl.h"

// Answers S_OK, or the failure as HRESULT_FROM_WIN32 of the system error
// (ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ...).
PLATFORM_API HRESULT WriteFileReplacing(const WCHAR* path, const void* bytes, size_t count);
