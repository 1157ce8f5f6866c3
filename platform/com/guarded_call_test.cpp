/*
 * Checks which outcomes of a body GuardAllocation passes on, which it converts and which end the
 * process.
 */
#include "platform/com/guarded_call.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(GuardAllocation, AnswersTheBodysResultOrOutOfMemory) {
  EXPECT_EQ(GuardAllocation([] {}), S_OK);
  EXPECT_EQ(GuardAllocation([] { return E_INVALIDARG; }), E_INVALIDARG);
  EXPECT_EQ(GuardAllocation([] { return S_FALSE; }), S_FALSE);
  EXPECT_EQ(GuardAllocation([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
}

TEST(GuardAllocationDeathTest, AnyOtherExceptionIsNotTurnedIntoAResult) {
  // No handler matches and the function is noexcept, so std::terminate runs; the empty pattern
  // accepts whatever is printed.
  EXPECT_DEATH(GuardAllocation([]() -> HRESULT { throw std::runtime_error("fault"); }), "");
}
