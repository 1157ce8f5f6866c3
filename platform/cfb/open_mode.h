// The STGM flags that storages and streams accept, and what they allow.
#pragma once

#include "platform/com/objidl.h"

namespace vantrel::cfb {

inline bool CanRead(DWORD mode) { return (mode & STGM_ACCESS_MASK) != STGM_WRITE; }
inline bool CanWrite(DWORD mode) { return (mode & STGM_ACCESS_MASK) != STGM_READ; }

// Modes of a child element (CreateStream, OpenStream, CreateStorage,
// OpenStorage): exclusive sharing, direct mode, no conversion or deletion on
// release; STGM_CREATE only when creating. Else STG_E_INVALIDFLAG.
HRESULT CheckElementMode(DWORD mode, bool creating);

// Modes of a root storage. Transacted and priority modes answer
// STG_E_INVALIDFLAG; creating needs write access, opening takes no create,
// convert or delete-on-release flag.
HRESULT CheckRootMode(DWORD mode, bool creating);

// The access a child asks for must be within its parent's.
inline bool AccessWithin(DWORD child, DWORD parent) {
  return (!CanRead(child) || CanRead(parent)) && (!CanWrite(child) || CanWrite(parent));
}

}  // namespace vantrel::cfb
