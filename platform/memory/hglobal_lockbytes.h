// A lock-bytes object over a global memory block: the byte array beneath a
// compound file held in memory. Writes past the end grow the block (new bytes
// are zero); GlobalSize of the block is always the byte array's size.
#pragma once

#include "platform/com/objidl.h"

// A null block gets a new empty movable one. With deleteOnRelease the block is
// freed on the final Release; otherwise the caller frees it.
PLATFORM_API HRESULT CreateILockBytesOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, ILockBytes** out);
// The current handle of an object made by CreateILockBytesOnHGlobal;
// E_INVALIDARG for any other lock-bytes object.
PLATFORM_API HRESULT GetHGlobalFromILockBytes(ILockBytes* bytes, HGLOBAL* block);
