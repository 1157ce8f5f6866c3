/*
 * Ties the life of a global memory block to a shared_ptr: ShareGlobal finds or allocates the block
 * and wraps it, and the destructor frees the handle if asked to.
 */
#include "platform/memory/shared_global.h"

#include <new>

#include "platform/com/guarded_call.h"
#include "platform/memory/global_memory.h"

namespace vantrel::memory {

SharedGlobal::~SharedGlobal() {
  if (deleteOnRelease_) GlobalFree(block_->handle());
}

HRESULT ShareGlobal(HGLOBAL handle, bool deleteOnRelease, std::shared_ptr<SharedGlobal>* out) {
  const bool allocated = handle == nullptr;
  if (allocated) {
    handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_NODISCARD | GMEM_SHARE, 0);
    if (!handle) return E_OUTOFMEMORY;
  }
  GlobalBlock* block = FindGlobalBlock(handle);
  if (!block) return E_INVALIDARG;
  const HRESULT hr = GuardAllocation([&] { *out = std::make_shared<SharedGlobal>(block, deleteOnRelease); });
  // Only a block allocated here is freed on failure; a handle passed in stays with the caller.
  if (FAILED(hr) && allocated) GlobalFree(handle);
  return hr;
}

}  // namespace vantrel::memory
