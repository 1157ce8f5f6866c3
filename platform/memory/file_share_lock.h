// Share modes between open files, as the original platform enforces them:
// an open is refused when its access is denied by a handle already open, or
// when what it denies is already being done by one. Kept with
// open-file-description locks (per open file, across processes) on a few
// bytes far past any real data, so they never meet locks on the contents.
#pragma once

#include "platform/com/types.h"

namespace vantrel::memory {

struct FileShare {
  bool read = false;       // this open reads
  bool write = false;      // this open writes
  bool denyRead = false;   // others may not read
  bool denyWrite = false;  // others may not write
};

// From the STGM access and share bits of a mode.
FileShare ShareFromMode(DWORD mode);

// Registers `share` on the open file `fd`. S_OK, or
// HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) with nothing registered. The
// registration ends when the file is closed. A file opened without read
// access, or on a file system without these locks, is not registered.
HRESULT AcquireFileShare(int fd, const FileShare& share, bool fdReadable);

}  // namespace vantrel::memory
