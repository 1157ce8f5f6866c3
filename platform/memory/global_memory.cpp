// Global memory blocks. Every block keeps its exact size for GlobalSize and a
// larger capacity, so repeated growth (a stream written value by value) costs
// amortised constant time. Handles are checked against a process-wide table,
// so a stale or foreign handle fails instead of corrupting memory.
#include "platform/memory/global_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/com/guarded_call.h"
#include "platform/memory/global_block.h"

namespace vantrel::memory {
namespace {

constexpr uint32_t kMaxLocks = 0xFF;  // the lock count is the low byte of GlobalFlags

struct Registry {
  std::mutex mutex;
  std::unordered_map<const void*, GlobalBlock*> byHandle;
  std::unordered_map<const void*, GlobalBlock*> movableByData;  // for GlobalHandle
};

// Never destroyed: blocks may be freed by static destructors of other modules.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

size_t GrownCapacity(size_t current, size_t needed) {
  const size_t geometric = current + current / 2;
  return std::max({needed, geometric, size_t{64}});
}

// Sets the size within the capacity; only bytes that were ever in use need
// zeroing, the rest of the allocation is still zero.
void SetSizeInPlace(GlobalBlock& block, size_t bytes) {
  if (bytes > block.size && block.dirtyEnd > block.size)
    std::memset(block.data + block.size, 0, std::min(bytes, block.dirtyEnd) - block.size);
  block.size = bytes;
  block.dirtyEnd = std::max(block.dirtyEnd, bytes);
}

// Moves the bytes to a new zeroed allocation of `capacity` bytes (zeroed
// lazily by the system for large sizes, so a big SetSize costs no memset);
// keeps the tables in step. Caller holds the registry mutex.
bool Reallocate(Registry& registry, GlobalBlock& block, size_t capacity) {
  auto* data = static_cast<std::byte*>(std::calloc(std::max<size_t>(capacity, 1), 1));
  if (!data) return false;
  // A movable block is found by its bytes in one table, a fixed one by its
  // handle (its bytes) in the other. The new entry comes first: when it
  // cannot be made, the block stays as it was.
  auto& table = block.movable() ? registry.movableByData : registry.byHandle;
  if (FAILED(GuardAllocation([&] { table.emplace(data, &block); }))) {
    std::free(data);
    return false;
  }
  const size_t keep = std::min(block.size, capacity);
  if (keep) std::memcpy(data, block.data, keep);
  if (block.data) table.erase(block.data);
  std::free(block.data);
  block.data = data;
  block.capacity = capacity;
  block.dirtyEnd = keep;
  return true;
}

bool Resize(Registry& registry, GlobalBlock& block, size_t bytes, bool mayMove) {
  if (bytes > block.capacity) {
    if (!mayMove) return false;
    if (!Reallocate(registry, block, GrownCapacity(block.capacity, bytes))) return false;
  } else if (bytes < block.capacity / 4 && mayMove && block.capacity > 4096) {
    block.size = std::min(block.size, bytes);
    Reallocate(registry, block, bytes);  // give back most of a block that shrank a lot; failure keeps it
  }
  SetSizeInPlace(block, bytes);
  return true;
}

GlobalBlock* Find(Registry& registry, HGLOBAL handle) {
  if (!handle) return nullptr;
  const auto found = registry.byHandle.find(handle);
  return found == registry.byHandle.end() ? nullptr : found->second;
}

}  // namespace

bool GlobalBlock::movable() const { return (flags & GMEM_MOVEABLE) != 0; }

HGLOBAL GlobalBlock::handle() const { return movable() ? const_cast<GlobalBlock*>(this) : static_cast<void*>(data); }

GlobalBlock* FindGlobalBlock(HGLOBAL handle) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return Find(registry, handle);
}

bool ResizeGlobalBlock(GlobalBlock& block, size_t bytes) {
  // Growth within the capacity touches no table: the common case of a stream
  // written value by value takes no lock.
  if (bytes >= block.size && bytes <= block.capacity) {
    SetSizeInPlace(block, bytes);
    return true;
  }
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return Resize(registry, block, bytes, true);
}

}  // namespace vantrel::memory

using vantrel::memory::GlobalBlock;
using vantrel::memory::Registry;
using vantrel::memory::TheRegistry;

PLATFORM_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  auto* block = new (std::nothrow) GlobalBlock;
  if (!block) return nullptr;
  block->flags = flags & (GMEM_MOVEABLE | GMEM_DISCARDABLE | GMEM_SHARE | GMEM_NOCOMPACT | GMEM_NODISCARD);
  // A movable block of size 0 has no bytes yet; a fixed one is a distinct pointer.
  if (bytes > 0 || !block->movable()) {
    block->data = static_cast<std::byte*>(std::calloc(std::max<size_t>(bytes, 1), 1));
    if (!block->data) {
      delete block;
      return nullptr;
    }
    block->size = bytes;
    block->capacity = std::max<size_t>(bytes, 1);
    block->dirtyEnd = bytes;
  }
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const HRESULT registered = GuardAllocation([&] {
    registry.byHandle.emplace(block->handle(), block);
    if (block->movable() && block->data) registry.movableByData.emplace(block->data, block);
  });
  if (FAILED(registered)) {
    registry.byHandle.erase(block->handle());
    std::free(block->data);
    delete block;
    return nullptr;
  }
  return block->handle();
}

PLATFORM_API HGLOBAL GlobalReAlloc(HGLOBAL handle, SIZE_T bytes, UINT flags) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  GlobalBlock* block = vantrel::memory::Find(registry, handle);
  if (!block) return nullptr;
  if (flags & GMEM_MODIFY) {
    // Only the discardable attribute of a movable block can change.
    if (block->movable())
      block->flags = (block->flags & ~GMEM_DISCARDABLE) | (flags & GMEM_DISCARDABLE);
    return handle;
  }
  if (block->movable() && bytes == 0) {
    // Back to the "discarded" state: the handle stays, the bytes go.
    if (block->locks) return nullptr;
    if (block->data) registry.movableByData.erase(block->data);
    std::free(block->data);
    block->data = nullptr;
    block->size = block->capacity = block->dirtyEnd = 0;
    return handle;
  }
  // A locked movable block, or a fixed block, moves only when the caller allows it.
  const bool mayMove = (flags & GMEM_MOVEABLE) || (block->movable() && block->locks == 0);
  if (!vantrel::memory::Resize(registry, *block, bytes, mayMove)) return nullptr;
  return block->handle();
}

PLATFORM_API void* GlobalLock(HGLOBAL handle) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  GlobalBlock* block = vantrel::memory::Find(registry, handle);
  if (!block) return nullptr;
  if (!block->movable()) return block->data;
  if (block->size == 0 || block->locks >= vantrel::memory::kMaxLocks) return nullptr;
  ++block->locks;
  return block->data;
}

PLATFORM_API BOOL GlobalUnlock(HGLOBAL handle) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  GlobalBlock* block = vantrel::memory::Find(registry, handle);
  if (!block || !block->movable() || block->locks == 0) return FALSE;
  --block->locks;
  return block->locks != 0 ? TRUE : FALSE;
}

PLATFORM_API SIZE_T GlobalSize(HGLOBAL handle) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  GlobalBlock* block = vantrel::memory::Find(registry, handle);
  return block ? block->size : 0;
}

PLATFORM_API UINT GlobalFlags(HGLOBAL handle) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  GlobalBlock* block = vantrel::memory::Find(registry, handle);
  if (!block) return GMEM_INVALID_HANDLE;
  UINT result = block->locks & GMEM_LOCKCOUNT;
  if (block->flags & GMEM_DISCARDABLE) result |= GMEM_DISCARDABLE;
  if (block->movable() && !block->data) result |= GMEM_DISCARDED;
  return result;
}

PLATFORM_API HGLOBAL GlobalFree(HGLOBAL handle) {
  if (!handle) return nullptr;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  GlobalBlock* block = vantrel::memory::Find(registry, handle);
  if (!block) return handle;
  registry.byHandle.erase(handle);
  if (block->movable() && block->data) registry.movableByData.erase(block->data);
  std::free(block->data);
  delete block;
  return nullptr;
}

PLATFORM_API HGLOBAL GlobalHandle(const void* memory) {
  if (!memory) return nullptr;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const auto movable = registry.movableByData.find(memory);
  if (movable != registry.movableByData.end()) return movable->second->handle();
  GlobalBlock* fixed = vantrel::memory::Find(registry, const_cast<void*>(memory));
  return fixed && !fixed->movable() ? fixed->handle() : nullptr;
}
