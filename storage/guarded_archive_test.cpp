#include "storage/guarded_archive.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(GuardArchive, AnswersTheArchiveErrorOrOutOfMemory) {
  EXPECT_EQ(GuardArchive([] {}), S_OK);
  EXPECT_EQ(GuardArchive([] { return S_FALSE; }), S_FALSE);
  EXPECT_EQ(GuardArchive([] { ThrowArchiveError(STG_E_READFAULT); }), STG_E_READFAULT);
  EXPECT_EQ(GuardArchive([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
}

TEST(GuardArchiveDeathTest, AnyOtherExceptionIsNotTurnedIntoAResult) {
  EXPECT_DEATH(GuardArchive([] { throw std::logic_error("fault"); }), "");
}
