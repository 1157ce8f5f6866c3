// Removing and renaming files. Both answer FALSE on failure and leave the
// Win32 error for GetLastError.
#pragma once

#include "platform/com/types.h"

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;

PLATFORM_API BOOL DeleteFileW(LPCWSTR path);
// Renames within one file system; with MOVEFILE_REPLACE_EXISTING an existing
// target is replaced in one step, so readers see the old file or the new one.
PLATFORM_API BOOL MoveFileExW(LPCWSTR existing, LPCWSTR replacement, DWORD flags);
