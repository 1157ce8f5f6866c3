// A stream over a global memory block. It reads and writes at its own seek
// position, grows the block on writes past the end (new bytes are zero), and
// keeps GlobalSize of the block equal to the stream size. Not transacted, no
// region locking. Clones share the block and have their own position.
#pragma once

#include "platform/com/objidl.h"

// A null block gets a new empty movable one. With deleteOnRelease the block is
// freed when the stream and all its clones are released; otherwise the caller
// frees it (GetHGlobalFromStream gives it).
PLATFORM_API HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** out);
// The current handle of a stream made by CreateStreamOnHGlobal; E_INVALIDARG
// for any other stream.
PLATFORM_API HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* block);
