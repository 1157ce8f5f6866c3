// The STATSTG record of a directory entry, as storages, streams and
// enumerators hand it out.
#pragma once

#include "platform/cfb/directory.h"
#include "platform/com/objidl.h"

namespace vantrel::cfb {

// The name is allocated with CoTaskMemAlloc unless flags hold
// STATFLAG_NONAME; STG_E_INSUFFICIENTMEMORY when that fails.
HRESULT FillElementStat(const DirEntry& entry, DWORD flags, STATSTG* stat);

// STG_E_INVALIDFLAG unless flags is STATFLAG_DEFAULT or STATFLAG_NONAME.
inline HRESULT CheckStatFlags(DWORD flags) {
  return flags == STATFLAG_DEFAULT || flags == STATFLAG_NONAME ? S_OK : STG_E_INVALIDFLAG;
}

FILETIME ToFileTime(uint64_t value);
uint64_t FromFileTime(const FILETIME& time);

}  // namespace vantrel::cfb
