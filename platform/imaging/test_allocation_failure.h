// For a test program that fails its allocations one by one: its own
// operator new, which throws std::bad_alloc at the allocation chosen, and
// FailEachAllocationInTurn, which runs an operation with its first, second,
// ... allocation failing. Include it in one source file of the program only:
// it defines the program's operator new and delete. Sanitizer builds keep
// their own allocator, and the operation then runs once, unfailed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "platform/com/hresult.h"

// Sanitizers bring their own allocator, which stays in place.
#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_TEST_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_TEST_OWN_ALLOCATOR 0
#endif
#endif
#ifndef VANTREL_TEST_OWN_ALLOCATOR
#define VANTREL_TEST_OWN_ALLOCATOR 1
#endif

namespace vantrel::testing {

// Allocations still to succeed before one fails; -1: none fails.
inline thread_local long allocationsBeforeFailure = -1;

inline constexpr bool kCanFailAllocations = VANTREL_TEST_OWN_ALLOCATOR;

// The value of `make`, made with no allocation failing: test scaffolding
// inside an operation.
template <class Make>
auto Unfailed(Make make) {
  const long before = allocationsBeforeFailure;
  allocationsBeforeFailure = -1;
  auto value = make();
  allocationsBeforeFailure = before;
  return value;
}

// Runs the operation with its first, second, ... allocation failing until it
// runs through without reaching the failing one; then it must succeed. Each
// failed run must answer a memory failure or success, and no exception may
// leave it.
// `alsoAccepted` is one more answer a failed run may give (an operation
// whose step reports any failure as E_FAIL, say).
template <class Operation>
void FailEachAllocationInTurn(const char* what, Operation operation, HRESULT alsoAccepted = S_OK) {
  SCOPED_TRACE(what);
  for (long n = 0; n < 100000; ++n) {
    allocationsBeforeFailure = kCanFailAllocations ? n : -1;
    const HRESULT hr = operation();
    const bool failed = kCanFailAllocations && allocationsBeforeFailure < 0;
    allocationsBeforeFailure = -1;
    if (!failed) {
      EXPECT_EQ(hr, S_OK) << "without a failing allocation";
      return;
    }
    // The file layer answers memory failures as the system error.
    EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY) || hr == alsoAccepted ||
                SUCCEEDED(hr))
        << "allocation " << n << ": 0x" << std::hex << hr;
  }
  ADD_FAILURE() << "the operation never ran through";
}

}  // namespace vantrel::testing

#if VANTREL_TEST_OWN_ALLOCATOR
// The blocks come from malloc, so free is their delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  long& before = vantrel::testing::allocationsBeforeFailure;
  if (before == 0) {
    before = -1;
    throw std::bad_alloc();
  }
  if (before > 0) --before;
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop
#endif
