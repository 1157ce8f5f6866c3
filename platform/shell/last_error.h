// The calling thread's last error code, as the Win32 functions of the
// platform leave it on failure.
#pragma once

#include "platform/com/types.h"

PLATFORM_API DWORD GetLastError();
PLATFORM_API void SetLastError(DWORD error);
