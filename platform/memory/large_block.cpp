/*
 * Serves large working blocks from one pool shared by the whole process, and turns the pool's null
 * on exhaustion into std::bad_alloc.
 */
#include "platform/memory/large_block.h"

#include "platform/memory/large_mapping.h"

namespace vantrel::memory {

namespace {

constinit MappingPool blockMappings({.mapFrom = size_t{2} << 20, .hugePages = true});

}  // namespace

void* AllocateLargeBlock(size_t bytes) {
  size_t size = 0;
  // The rounded size can be dropped, because Release rounds the requested bytes the same way.
  if (void* block = blockMappings.Allocate(bytes, false, &size)) return block;
  throw std::bad_alloc();
}

void FreeLargeBlock(void* block, size_t bytes) { blockMappings.Release(block, bytes); }

}  // namespace vantrel::memory
