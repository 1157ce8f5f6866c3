// Which failures end a document's load or save. Content that cannot be
// read or stored for its own sake (a damaged record, a member the format
// cannot hold) is left out and the operation goes on; a failure of the
// medium (full, a write or read fault, any I/O error) or of memory ends it,
// since what follows is lost as well: a save fails whole, and a load fails
// whole and leaves the document as it was.
#pragma once

#include "platform/com/hresult.h"
#include "platform/com/objidl.h"

inline bool IsMediumOrMemoryFailure(HRESULT hr) {
  switch (hr) {
    case E_OUTOFMEMORY:
    case STG_E_INSUFFICIENTMEMORY:
    case HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY):
    case STG_E_MEDIUMFULL:
    case STG_E_WRITEFAULT:
    case STG_E_READFAULT:
    case HRESULT_FROM_WIN32(ERROR_WRITE_FAULT):
    case HRESULT_FROM_WIN32(ERROR_READ_FAULT):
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

inline bool EndsSave(HRESULT hr) { return IsMediumOrMemoryFailure(hr); }
inline bool EndsLoad(HRESULT hr) { return IsMediumOrMemoryFailure(hr); }
