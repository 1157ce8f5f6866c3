#include <cstdlib>

#include "platform/com/unknown.h"

// The task allocator is the C heap; a request of 0 bytes still gives a
// distinct block, as callers free whatever they were handed.
PLATFORM_API void* CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }

PLATFORM_API void* CoTaskMemRealloc(void* block, SIZE_T size) {
  if (!block) return CoTaskMemAlloc(size);
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

PLATFORM_API void CoTaskMemFree(void* block) { std::free(block); }
