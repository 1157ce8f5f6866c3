// Streams over files, opened with the STGM access, share and create flags.
// Paths are the system's UTF-16 paths; a path that does not exist as spelled
// is found case-insensitively (see platform/shell/os_path.h).
#pragma once

#include "platform/com/objidl.h"

// STGM_CREATE creates the file or empties an existing one; without it the
// file must exist (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), or
// ERROR_PATH_NOT_FOUND when its folder is missing). Share modes hold between
// all opens of the file, in this process and others; a conflict answers
// HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION). STGM_DELETEONRELEASE removes
// the file on the final release. STGM_TRANSACTED and STGM_CONVERT are refused.
PLATFORM_API HRESULT SHCreateStreamOnFileW(const WCHAR* path, DWORD mode, IStream** out);

// As SHCreateStreamOnFileW; with create TRUE and no STGM_CREATE the file must
// not exist yet (HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) if it does).
// attributes and reserved are ignored.
PLATFORM_API HRESULT SHCreateStreamOnFileEx(const WCHAR* path, DWORD mode, DWORD attributes, BOOL create,
                                            IStream* reserved, IStream** out);
