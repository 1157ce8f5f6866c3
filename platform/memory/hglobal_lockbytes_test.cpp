/*
 * Exercises a lock-bytes object through its interface and checks the outcome on the global block
 * itself with GlobalSize and GlobalLock. The first test lets the object create and own its block
 * and follows that block through growth, shrinking and the final release. The second hands in a
 * block that has to outlive the object.
 */
#include "platform/memory/hglobal_lockbytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/memory/global_memory.h"

namespace {

ULARGE_INTEGER At(uint64_t value) {
  ULARGE_INTEGER result;
  result.QuadPart = value;
  return result;
}

}  // namespace

TEST(HGlobalLockBytes, ReadsAndWritesAtOffsets) {
  ComPtr<ILockBytes> bytes;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
  ULONG done = 0;
  // The block starts empty, so writing 4 bytes at offset 4 makes it 8 bytes long; the write at 0
  // then fills the front without growing it.
  ASSERT_EQ(bytes->WriteAt(At(4), "tail", 4, &done), S_OK);
  EXPECT_EQ(done, 4u);
  ASSERT_EQ(bytes->WriteAt(At(0), "head", 4, &done), S_OK);

  HGLOBAL block = nullptr;
  ASSERT_EQ(GetHGlobalFromILockBytes(bytes.get(), &block), S_OK);
  EXPECT_EQ(GlobalSize(block), 8u);
  EXPECT_EQ(std::memcmp(GlobalLock(block), "headtail", 8), 0);
  GlobalUnlock(block);

  char buffer[8] = {};
  ASSERT_EQ(bytes->ReadAt(At(6), buffer, 8, &done), S_OK);  // short at the end, no error
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(std::string(buffer, 2), "il");
  ASSERT_EQ(bytes->ReadAt(At(100), buffer, 8, &done), S_OK);
  EXPECT_EQ(done, 0u);

  // A write past the end leaves zeros in the gap.
  ASSERT_EQ(bytes->WriteAt(At(10), "!", 1, nullptr), S_OK);
  // The write at 10 made the size 11, so these three bytes are the gap at 8 and 9 and then the new
  // byte.
  ASSERT_EQ(bytes->ReadAt(At(8), buffer, 3, &done), S_OK);
  EXPECT_EQ(std::string(buffer, 3), std::string("\0\0!", 3));

  ASSERT_EQ(bytes->SetSize(At(2)), S_OK);
  // The handle was fetched before the block grew and shrank, so resizing has to leave it valid.
  EXPECT_EQ(GlobalSize(block), 2u);
  STATSTG stat;
  ASSERT_EQ(bytes->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.type, DWORD{STGTY_LOCKBYTES});
  EXPECT_EQ(stat.cbSize.QuadPart, 2u);
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(bytes->Flush(), S_OK);
  EXPECT_EQ(bytes->LockRegion(At(0), At(1), LOCK_EXCLUSIVE), STG_E_INVALIDFUNCTION);

  bytes.reset();
  EXPECT_EQ(GlobalFlags(block), GMEM_INVALID_HANDLE);  // deleted on release
}

TEST(HGlobalLockBytes, OpensAnExistingBlockTheCallerKeeps) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
  std::memcpy(GlobalLock(block), "data", 4);
  GlobalUnlock(block);
  {
    ComPtr<ILockBytes> bytes;
    ASSERT_EQ(CreateILockBytesOnHGlobal(block, FALSE, bytes.put()), S_OK);
    char buffer[4];
    ULONG read = 0;
    ASSERT_EQ(bytes->ReadAt(At(0), buffer, 4, &read), S_OK);
    EXPECT_EQ(std::string(buffer, read), "data");
  }
  EXPECT_EQ(GlobalSize(block), 4u);
  GlobalFree(block);

  ILockBytes* bytes = nullptr;
  EXPECT_EQ(CreateILockBytesOnHGlobal(block, FALSE, &bytes), E_INVALIDARG);  // freed handle
  // Starting from a non-null value shows that the failing call itself clears the output.
  HGLOBAL none = reinterpret_cast<HGLOBAL>(1);
  EXPECT_EQ(GetHGlobalFromILockBytes(nullptr, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
}
