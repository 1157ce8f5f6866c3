// Allocation fault injection for tests. A test executable that links this
// library gets its own global operator new (every form: plain, array,
// nothrow, aligned) and, in most builds, its own malloc, calloc and realloc,
// so that the n-th allocation after arming fails: operator new throws
// std::bad_alloc, the nothrow forms and the C functions answer null. Only
// that one allocation fails; later ones succeed again. Unarmed, every call
// passes straight on to the allocator that would have served it (the C
// library's, or the sanitizer's), so leak and misuse checks keep working.
//
// The C functions take part in plain and AddressSanitizer builds, so that
// the allocations of the codecs (libjpeg, libtiff, zlib, pugixml) fail too;
// under ThreadSanitizer only operator new does (CAllocationFailsToo()).
// Counting is process-wide: arm only while one thread allocates.
#pragma once

#include <functional>

#include "platform/com/types.h"

namespace vantrel::testing {

// Arms the countdown: the n-th allocation from now fails (1 is the next).
void FailNthAllocation(unsigned long n);
// Disarms; answers whether the armed allocation was reached and failed.
bool DisarmAllocationFault();
// Whether malloc, calloc and realloc fail too in this build.
bool CAllocationFailsToo();

// While one lives, the C functions are neither failed nor counted, only
// operator new: for a library that cannot survive a failing malloc (libtiff
// 4.5 dereferences the null of a failed realloc while it reads a directory).
class OnlyOperatorNewFails {
 public:
  OnlyOperatorNewFails();
  ~OnlyOperatorNewFails();
  OnlyOperatorNewFails(const OnlyOperatorNewFails&) = delete;
  OnlyOperatorNewFails& operator=(const OnlyOperatorNewFails&) = delete;
};

// One run of an operation with one allocation failing.
struct AllocationRun {
  unsigned long failing;  // the allocation that was to fail, counted from 1
  bool injected;          // false: the operation finished before it
  HRESULT result;         // what the operation answered
};

// Runs `operation` with its first allocation failing, then its second, and
// so on, until a run finishes without reaching the failing allocation.
// `prepare` runs before each run and `check` after it, both unarmed; check
// states the contract with gtest assertions. In a sanitizer build the runs
// are checked for leaks after the last one, or after each one when the
// environment sets VANTREL_LEAK_CHECK_EACH_RUN=1 (which names the failing
// allocation that leaked). Stops at the first run after
// which the test has a failure, naming the failing allocation. Answers the
// number of allocations of the run that finished.
unsigned long ForEveryAllocation(const std::function<HRESULT()>& operation,
                                 const std::function<void(const AllocationRun&)>& check,
                                 const std::function<void()>& prepare = {});

// The contract every entry point keeps: a run without failure succeeds; a
// run with one answers S_OK or E_OUTOFMEMORY (STG_E_INSUFFICIENTMEMORY where
// structured storage reports it and the caller passes it on).
void ExpectOutOfMemoryOrSuccess(const AllocationRun& run);

}  // namespace vantrel::testing
