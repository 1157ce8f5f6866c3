// Which failures end a document's save. A member that cannot be written for
// its own sake (its data cannot be stored) is left out and the save goes on;
// a failure of the medium (full, a write or read fault, any I/O error) or of
// memory fails the whole save, since everything after it is lost as well.
#pragma once

#include "platform/com/hresult.h"
#include "platform/com/objidl.h"

inline bool EndsSave(HRESULT hr) {
  switch (hr) {
    case E_OUTOFMEMORY:
    case STG_E_INSUFFICIENTMEMORY:
    case STG_E_MEDIUMFULL:
    case STG_E_WRITEFAULT:
    case STG_E_READFAULT:
    case STG_E_UNKNOWN:
    case STG_E_REVERTED:
    case STG_E_CANTSAVE:
    case STG_E_DISKISWRITEPROTECTED:
    case STG_E_ACCESSDENIED:
    case STG_E_TOOMANYOPENFILES:
    case HRESULT_FROM_WIN32(ERROR_DISK_FULL):
      return true;
    default:
      return false;
  }
}
