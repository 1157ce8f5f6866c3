#include "testing/allocation_faults.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/com/hresult.h"
#include "platform/com/objidl.h"

namespace {

std::atomic<unsigned long> g_countdown{0};  // allocations until the failing one; 0 disarmed
std::atomic<bool> g_injected{false};
// An integer, not a bool: std::atomic<int>'s members are always inlined, so
// the uninstrumented C functions below stay uninstrumented.
std::atomic<int> g_cFunctionsFail{1};  // see OnlyOperatorNewFails
unsigned long g_armedAt = 0;  // the n of the armed run

// Called where the armed allocation fails: a place for a debugger to stop
// (break InjectedFailure if n == ...).
[[gnu::noinline]] void InjectedFailure(unsigned long n) { asm volatile("" : : "r"(n) : "memory"); }

// Set inside one of our operator new forms while the allocator it passes on
// to runs: that allocator's own calls (libstdc++'s operator new calls
// malloc, its new[] calls new) belong to the allocation already counted.
thread_local int t_nesting = 0;

struct Nested {
  Nested() { ++t_nesting; }
  ~Nested() { --t_nesting; }
  Nested(const Nested&) = delete;
  Nested& operator=(const Nested&) = delete;
};

// The C functions run before AddressSanitizer has set up its shadow memory:
// what they run is not instrumented.
#define VANTREL_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined")))

// Counts one allocation; answers whether it is the one to fail.
VANTREL_UNINSTRUMENTED bool FailsNow() {
  unsigned long left = g_countdown.load(std::memory_order_relaxed);
  if (left == 0 || t_nesting > 0) return false;
  while (left != 0 && !g_countdown.compare_exchange_weak(left, left - 1)) {
  }
  if (left != 1) return false;
  g_injected = true;
  InjectedFailure(g_armedAt);
  return true;
}

// The definition that ours hides (the sanitizer's, else libstdc++'s), looked
// up once per form.
template <class Function>
Function Next(std::atomic<void*>& slot, const char* symbol) {
  void* found = slot.load(std::memory_order_acquire);
  if (!found) {
    found = dlsym(RTLD_NEXT, symbol);
    if (!found) {
      std::fprintf(stderr, "allocation faults: no %s to pass on to\n", symbol);
      std::abort();
    }
    slot.store(found, std::memory_order_release);
  }
  return reinterpret_cast<Function>(found);
}

using Plain = void* (*)(std::size_t);
using Aligned = void* (*)(std::size_t, std::align_val_t);
using PlainNothrow = void* (*)(std::size_t, const std::nothrow_t&) noexcept;
using AlignedNothrow = void* (*)(std::size_t, std::align_val_t, const std::nothrow_t&) noexcept;

std::atomic<void*> g_new, g_newAligned, g_newNothrow, g_newAlignedNothrow;
std::atomic<void*> g_newArray, g_newArrayAligned, g_newArrayNothrow, g_newArrayAlignedNothrow;

}  // namespace

void* operator new(std::size_t size) {
  if (FailsNow()) throw std::bad_alloc();
  Nested nested;
  return Next<Plain>(g_new, "_Znwm")(size);
}
void* operator new[](std::size_t size) {
  if (FailsNow()) throw std::bad_alloc();
  Nested nested;
  return Next<Plain>(g_newArray, "_Znam")(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
  if (FailsNow()) throw std::bad_alloc();
  Nested nested;
  return Next<Aligned>(g_newAligned, "_ZnwmSt11align_val_t")(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  if (FailsNow()) throw std::bad_alloc();
  Nested nested;
  return Next<Aligned>(g_newArrayAligned, "_ZnamSt11align_val_t")(size, align);
}
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  if (FailsNow()) return nullptr;
  Nested nested;
  return Next<PlainNothrow>(g_newNothrow, "_ZnwmRKSt9nothrow_t")(size, tag);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  if (FailsNow()) return nullptr;
  Nested nested;
  return Next<PlainNothrow>(g_newArrayNothrow, "_ZnamRKSt9nothrow_t")(size, tag);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
  if (FailsNow()) return nullptr;
  Nested nested;
  return Next<AlignedNothrow>(g_newAlignedNothrow, "_ZnwmSt11align_val_tRKSt9nothrow_t")(size, align, tag);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
  if (FailsNow()) return nullptr;
  Nested nested;
  return Next<AlignedNothrow>(g_newArrayAlignedNothrow, "_ZnamSt11align_val_tRKSt9nothrow_t")(size, align, tag);
}

#if VANTREL_FAIL_C_ALLOCATION
// The C functions pass on by name, not through dlsym, which itself
// allocates: to AddressSanitizer's allocator when it is linked (its
// functions are found at link time), else to the C library's.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
[[gnu::weak]] void* __interceptor_malloc(std::size_t);
[[gnu::weak]] void* __interceptor_calloc(std::size_t, std::size_t);
[[gnu::weak]] void* __interceptor_realloc(void*, std::size_t);

VANTREL_UNINSTRUMENTED void* malloc(std::size_t size) noexcept {
  if (g_cFunctionsFail.load(std::memory_order_relaxed) != 0 && FailsNow()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __interceptor_malloc ? __interceptor_malloc(size) : __libc_malloc(size);
}

VANTREL_UNINSTRUMENTED void* calloc(std::size_t count, std::size_t size) noexcept {
  if (g_cFunctionsFail.load(std::memory_order_relaxed) != 0 && FailsNow()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __interceptor_calloc ? __interceptor_calloc(count, size) : __libc_calloc(count, size);
}

// realloc(p, 0) frees p; it is never failed, so no caller mistakes a
// failure for the block being freed.
VANTREL_UNINSTRUMENTED void* realloc(void* block, std::size_t size) noexcept {
  if (size != 0 && g_cFunctionsFail.load(std::memory_order_relaxed) != 0 && FailsNow()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __interceptor_realloc ? __interceptor_realloc(block, size) : __libc_realloc(block, size);
}
}
#endif

namespace vantrel::testing {

namespace {
// Whether memory has become unreachable (LeakSanitizer prints where it was
// allocated); false in builds without it.
bool LeakedSoFar() {
#if defined(__SANITIZE_ADDRESS__)
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

// Failed assertions of the running test so far.
int FailedParts() {
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed() ? 1 : 0;
  return failed;
}
}  // namespace

void FailNthAllocation(unsigned long n) {
  g_injected = false;
  g_armedAt = n;
  g_countdown = n;
}

bool DisarmAllocationFault() {
  g_countdown = 0;
  return g_injected.exchange(false);
}

bool CAllocationFailsToo() { return VANTREL_FAIL_C_ALLOCATION != 0 && g_cFunctionsFail != 0; }

OnlyOperatorNewFails::OnlyOperatorNewFails() { g_cFunctionsFail = 0; }
OnlyOperatorNewFails::~OnlyOperatorNewFails() { g_cFunctionsFail = 1; }

unsigned long ForEveryAllocation(const std::function<HRESULT()>& operation,
                                 const std::function<void(const AllocationRun&)>& check,
                                 const std::function<void()>& prepare) {
  // Far beyond any fixture of the tests; a run that never finishes is a fault.
  constexpr unsigned long kMostAllocations = 2'000'000;
  const int failedBefore = FailedParts();
  // A leak check takes tens of milliseconds: by default it runs once, after
  // the last run; VANTREL_LEAK_CHECK_EACH_RUN=1 runs it after every run, to
  // find the failing allocation that leaks.
  const char* each = std::getenv("VANTREL_LEAK_CHECK_EACH_RUN");
  const bool leakCheckEachRun = each && *each == '1';
  for (unsigned long n = 1; n <= kMostAllocations; ++n) {
    if (prepare) prepare();
    FailNthAllocation(n);
    HRESULT result = E_UNEXPECTED;
    try {
      result = operation();
    } catch (const std::bad_alloc&) {
      DisarmAllocationFault();
      ADD_FAILURE() << "std::bad_alloc escaped the operation with allocation " << n << " failing";
      return n;
    }
    const AllocationRun run{n, DisarmAllocationFault(), result};
    {
      SCOPED_TRACE("allocation " + std::to_string(n) + (run.injected ? " failed" : " not reached"));
      check(run);
      if (leakCheckEachRun) {
        EXPECT_FALSE(LeakedSoFar()) << "memory leaked";
      }
    }
    if (FailedParts() > failedBefore) {
      ADD_FAILURE() << "the contract broke with allocation " << n << " failing";
      return n;
    }
    if (!run.injected) {
      EXPECT_FALSE(LeakedSoFar()) << "memory leaked in the runs (VANTREL_LEAK_CHECK_EACH_RUN=1 tells which)";
      return n - 1;
    }
  }
  ADD_FAILURE() << "the operation still allocates after " << kMostAllocations << " allocations";
  return kMostAllocations;
}

void ExpectOutOfMemoryOrSuccess(const AllocationRun& run) {
  if (run.injected) {
    EXPECT_TRUE(run.result == S_OK || run.result == E_OUTOFMEMORY || run.result == STG_E_INSUFFICIENTMEMORY)
        << "answered 0x" << std::hex << run.result;
  } else {
    EXPECT_EQ(run.result, S_OK);
  }
}

}  // namespace vantrel::testing
