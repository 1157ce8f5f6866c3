// A lock-bytes object over a file: the byte array beneath a compound file
// on disk. Errors are the structured-storage codes (STG_E_FILENOTFOUND,
// STG_E_PATHNOTFOUND, STG_E_ACCESSDENIED, STG_E_SHAREVIOLATION,
// STG_E_FILEALREADYEXISTS, STG_E_MEDIUMFULL, ...).
#pragma once

#include <string>

#include "platform/com/objidl.h"

namespace vantrel::memory {

enum class FileDisposition {
  kOpenExisting,  // the file must exist
  kCreateNew,     // the file must not exist; it is created in place
  // The file may exist. The bytes go to a new file beside it (unnamed where
  // the file system allows, else under a short name unique to the writer
  // that the next save of the file removes if a killed save left it), which
  // replaces the target only through FinishFileLockBytes(keep = true); until
  // then the old file stays untouched, and on release without it the new one
  // is removed. Symbolic links are followed: the link stays, its target is
  // replaced. The new file keeps the old one's mode and, where the process
  // may, owner and group. A read-only file (no write bit for its owner, even
  // for root) or one the process may not write: STG_E_ACCESSDENIED.
  kReplace,
  kTemporary,  // a new file with a unique name in the temporary folder, removed on release
};

// `mode` gives the access and share bits (share modes hold between all opens
// of the file, across processes) and STGM_DELETEONRELEASE.
HRESULT OpenFileLockBytes(const WCHAR* path, DWORD mode, FileDisposition disposition, ILockBytes** out);

// For an object opened with kReplace: makes the new file's bytes durable,
// renames it over the target and syncs the folder (keep), or removes the new
// file (!keep); answers the first failure. Later
// calls, and calls on other objects, answer S_OK and do nothing.
HRESULT FinishFileLockBytes(ILockBytes* bytes, bool keep);

// Writes `first` and then `second` to adjacent bytes of the file from
// `offset` in one system call, so that the file system takes the whole range
// at once. Only our own file lock-bytes objects can; any other object
// answers E_NOINTERFACE and nothing is written.
HRESULT WriteFileLockBytesGathered(ILockBytes* bytes, uint64_t offset, const void* first, size_t firstCount,
                                   const void* second, size_t secondCount);
// WriteFileLockBytesGathered works on the object.
bool CanWriteFileLockBytesGathered(ILockBytes* bytes);

}  // namespace vantrel::memory
