// One global memory block shared by a stream and its clones, or held by a
// lock-bytes object; the last holder frees it when it was asked to.
#pragma once

#include <memory>

#include "platform/com/hresult.h"
#include "platform/memory/global_block.h"

namespace vantrel::memory {

class SharedGlobal {
 public:
  SharedGlobal(GlobalBlock* block, bool deleteOnRelease) : block_(block), deleteOnRelease_(deleteOnRelease) {}
  ~SharedGlobal();
  SharedGlobal(const SharedGlobal&) = delete;
  SharedGlobal& operator=(const SharedGlobal&) = delete;

  GlobalBlock& block() const { return *block_; }

 private:
  GlobalBlock* block_;
  bool deleteOnRelease_;
};

// The shared holder of `handle`; a null handle gets a new empty movable block.
// E_INVALIDARG for a handle that is not a live block, E_OUTOFMEMORY when
// memory runs out.
HRESULT ShareGlobal(HGLOBAL handle, bool deleteOnRelease, std::shared_ptr<SharedGlobal>* out);

}  // namespace vantrel::memory
