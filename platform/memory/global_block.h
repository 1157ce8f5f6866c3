// Inside view of a global memory block, for the streams and lock-bytes
// objects of this folder: they reach the bytes without a handle look-up per
// call. A block's bytes may move whenever it is resized. Like the public
// functions, a block is used by one thread at a time.
#pragma once

#include <cstddef>

#include "platform/com/types.h"

namespace vantrel::memory {

struct GlobalBlock {
  std::byte* data = nullptr;  // null only for a movable block of size 0
  size_t size = 0;            // what GlobalSize reports
  size_t capacity = 0;        // bytes allocated; grows geometrically
  size_t dirtyEnd = 0;        // every byte at or past this offset is zero
  UINT flags = 0;             // GMEM_MOVEABLE, GMEM_DISCARDABLE, ...
  uint32_t locks = 0;         // movable blocks only

  bool movable() const;
  // The handle: the block record itself for movable memory, the bytes for fixed memory.
  HGLOBAL handle() const;
};

// The live block behind a handle, or null.
GlobalBlock* FindGlobalBlock(HGLOBAL handle);

// Sets the block's size; new bytes read as zero. The bytes may move (and the
// handle of a fixed block with them). False when memory runs out.
bool ResizeGlobalBlock(GlobalBlock& block, size_t bytes);

}  // namespace vantrel::memory
