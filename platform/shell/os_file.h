// What the OS says about files, in the system's terms: file times as
// FILETIME and the errno of a failed file operation as a Win32 error code.
// Every layer that touches OS files converts through these two.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/types.h"

// A POSIX time (seconds and nanoseconds since 1970) as a FILETIME: 100 ns
// ticks since 1601. Times before 1601 become 0.
FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);

// The Win32 error for the errno of a failed operation on `osPath`. A missing
// file is ERROR_FILE_NOT_FOUND when its folder exists, else
// ERROR_PATH_NOT_FOUND; ENOMEM is ERROR_OUTOFMEMORY (E_OUTOFMEMORY through
// HRESULT_FROM_WIN32); an errno without a counterpart is ERROR_INVALID_FUNCTION.
DWORD Win32ErrorFromErrno(int error, const std::string& osPath);
