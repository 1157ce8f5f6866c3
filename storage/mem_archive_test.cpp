// The memory archive: bounded transfers at the end of its buffer, its
// position rules, and borrowed and owned buffers.

#include "storage/mem_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Runs one case per value type, each with a buffer that is one byte short of the value once the
// first byte has been consumed.
TEST(MemArchive, FixedWidthReadThatDoesNotFitLeavesTargetAndPosition) {
  struct Case {
    const char* name;
    uint32_t width;
    std::function<bool(CArchiveBase&)> readLeavesTarget;  // reads; answers whether the target kept its value
  } cases[] = {
      {"char", 1,
       [](CArchiveBase& a) {
         char v = 'q';
         a.ReadInt8(v);
         return v == 'q';
       }},
      {"bool", 1,
       [](CArchiveBase& a) {
         // Starts as true, so that a refused read has to carry the old value through the temporary
         // byte in ReadInt8.
         bool v = true;
         a.ReadInt8(v);
         return v;
       }},
      {"int16", 2,
       [](CArchiveBase& a) {
         int16_t v = 5;
         a.ReadInt16(v);
         return v == 5;
       }},
      {"uint32", 4,
       [](CArchiveBase& a) {
         uint32_t v = 5;
         a.ReadInt32(v);
         return v == 5;
       }},
      {"int32", 4,
       [](CArchiveBase& a) {
         int32_t v = 5;
         a.ReadInt32(v);
         return v == 5;
       }},
      {"float", 4,
       [](CArchiveBase& a) {
         float v = 5;
         a.ReadFloat(v);
         return v == 5;
       }},
      {"double", 8,
       [](CArchiveBase& a) {
         double v = 5;
         a.ReadDouble(v);
         return v == 5;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte to consume plus width - 1 to leave over: width 4 gives 4 bytes with 3 remaining,
    // width 1 gives 1 byte with none remaining. The 0xEE filling would show up in the target if
    // part of it were copied.
    Bytes bytes(1 + c.width - 1, 0xEE);
    CMemArchive archive(bytes.data(), static_cast<uint32_t>(bytes.size()), ArchiveMode::Load);
    uint8_t first;
    archive.ReadRaw(&first, 1);  // width - 1 bytes remain
    EXPECT_TRUE(c.readLeavesTarget(archive));
    // Still 1, the position after the single raw byte, so the refused read consumed nothing.
    EXPECT_EQ(archive.GetPosition(), 1u);
  }
}

TEST(MemArchive, FixedWidthReadsCopyTheStoredBits) {
  // Least significant byte first: offsets 0 to 3 form 0x7FC00000, offsets 4 and 5 form 0x1234, and
  // offset 6 holds the bool.
  Bytes bytes = {0x00, 0x00, 0xC0, 0x7F, 0x34, 0x12, 0x01};  // a quiet NaN pattern, then 0x1234, then 1
  CMemArchive archive(bytes.data(), static_cast<uint32_t>(bytes.size()), ArchiveMode::Load);
  float f = 0;
  uint16_t u = 0;
  bool b = false;
  archive.ReadFloat(f);
  archive.ReadInt16(u);
  archive.ReadInt8(b);
  uint32_t bits = 0;
  // Compares the bits and not the floats, because a NaN is unequal even to itself.
  std::memcpy(&bits, &f, 4);
  EXPECT_EQ(bits, 0x7FC00000u);
  EXPECT_EQ(u, 0x1234);
  EXPECT_TRUE(b);
  EXPECT_EQ(archive.GetPosition(), 7u);
}

// Transfers other than the fixed-width ones are cut short at the end, not refused.
TEST(MemArchive, OtherWidthsDeliverThePartThatRemains) {
  Bytes bytes = {1, 2, 3, 4, 5, 6};
  CMemArchive archive(bytes.data(), 6, ArchiveMode::Load);
  archive.SetPosition(2);
  GUID guid{};
  archive.ReadGuid(guid);
  // From position 2 only the bytes 3, 4, 5, 6 remain of the 16 a GUID needs. They fill Data1,
  // lowest byte first, and Data2 keeps the zero it was initialised with.
  EXPECT_EQ(guid.Data1, 0x06050403u);
  EXPECT_EQ(guid.Data2, 0);
  EXPECT_EQ(archive.GetPosition(), 6u);

  // Steps back from the end so that three bytes, 4, 5 and 6, are left for a request of eight.
  archive.SetPosition(3);
  uint8_t raw[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(archive.ReadRaw(raw, 8), 3u);
  EXPECT_EQ(raw[2], 6);
  EXPECT_EQ(raw[3], 9);  // the rest of the target is left as it was
  // The previous read stopped at the end, so nothing is left to deliver.
  EXPECT_EQ(archive.ReadRaw(raw, 8), 0u);
}

TEST(MemArchive, WritesPastTheEndAreDropped) {
  Bytes bytes(6, 0);
  CMemArchive archive(bytes.data(), 6, ArchiveMode::Store);
  const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  archive.WriteBytes(eight, 8);
  EXPECT_EQ(archive.GetPosition(), 6u);
  EXPECT_EQ(bytes, (Bytes{1, 2, 3, 4, 5, 6}));
  // With the cursor at the end there is no room at all, so the position does not move.
  archive.WriteDouble(1.0);
  EXPECT_EQ(archive.GetPosition(), 6u);
}

TEST(MemArchive, SetPositionRefusesTheEnd) {
  Bytes bytes(10, 0);
  CMemArchive archive(bytes.data(), 10, ArchiveMode::Load);
  EXPECT_EQ(archive.SetPosition(9), 9u);
  EXPECT_EQ(archive.SetPosition(10), 0u);
  // The position is checked after each refusal, because the answer 0 alone could also mean a move
  // to the start.
  EXPECT_EQ(archive.GetPosition(), 9u);
  // The largest 32-bit offset must be compared as unsigned; taken as -1 it would pass for less
  // than the size.
  EXPECT_EQ(archive.SetPosition(0xFFFFFFFF), 0u);
  EXPECT_EQ(archive.GetPosition(), 9u);
  archive.SetLength(100);
  EXPECT_EQ(archive.GetLength(), 10u);
}

TEST(MemArchive, CloneBorrowsABorrowedBufferAndCopiesAnOwnedOne) {
  Bytes bytes(4, 0);
  CMemArchive borrowed(bytes.data(), 4, ArchiveMode::Store);
  borrowed.WriteInt8('a');
  std::unique_ptr<CArchiveBase> borrowedClone = borrowed.Clone();
  // The clone takes over the cursor, so its 'b' lands behind the 'a' in the same array.
  EXPECT_EQ(borrowedClone->GetPosition(), 1u);
  borrowedClone->WriteInt8('b');
  EXPECT_EQ(bytes, (Bytes{'a', 'b', 0, 0}));

  CMemArchive owned(4, ArchiveMode::Store);
  EXPECT_EQ(owned.GetLength(), 4u);
  owned.WriteInt16(uint16_t{0x0201});
  std::unique_ptr<CArchiveBase> ownedClone = owned.Clone();
  // The clone was made from {1, 2, 0, 0} at position 2, so both archives now write their second
  // half at the same offset but into separate buffers. A shared buffer would show the later 5, 6
  // in both.
  ownedClone->WriteInt16(uint16_t{0x0403});
  owned.WriteInt16(uint16_t{0x0605});
  // Each reads its own copy from the start (the store direction does not
  // matter to a memory buffer).
  ownedClone->SetPosition(0);
  owned.SetPosition(0);
  uint8_t mine[4], theirs[4];
  owned.ReadRaw(mine, 4);
  ownedClone->ReadRaw(theirs, 4);
  EXPECT_EQ(Bytes(mine, mine + 4), (Bytes{1, 2, 5, 6}));
  EXPECT_EQ(Bytes(theirs, theirs + 4), (Bytes{1, 2, 3, 4}));
}

TEST(MemArchive, OwnedBufferStartsZeroed) {
  CMemArchive owned(3, ArchiveMode::Load);
  // Filled with 7 so that the zeros found afterwards must have come from the archive.
  uint8_t raw[3] = {7, 7, 7};
  EXPECT_EQ(owned.ReadRaw(raw, 3), 3u);
  EXPECT_EQ(Bytes(raw, raw + 3), (Bytes{0, 0, 0}));
  // An empty archive is valid: position and size are both 0, and each read delivers nothing.
  CMemArchive empty(0u, ArchiveMode::Load);
  EXPECT_EQ(empty.ReadRaw(raw, 3), 0u);
}

}  // namespace
