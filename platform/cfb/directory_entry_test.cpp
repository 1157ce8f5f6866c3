/*
 * Checks the directory entry codec from three sides: bytes against literal offsets, a round trip
 * through both functions, and the edge cases of empty entries and name lengths. The literal
 * offsets matter because a round trip alone would still pass if writer and reader shared the same
 * wrong layout. The tests start from one sample entry and change what they need.
 */
#include "platform/cfb/directory_entry.h"

#include <gtest/gtest.h>

#include <array>

namespace vantrel::cfb {
namespace {

// Left and right links, times and the other numbers differ from one another, so a swapped or
// misplaced field shows. The size needs more than 32 bits, which lets the version 3 cut be seen.
DirEntry SampleStream() {
  DirEntry e;
  e.name = u"Contents";
  e.type = EntryType::kStream;
  e.color = Color::kRed;
  e.left = 3;
  e.right = 7;
  e.child = kNoEntry;
  e.clsid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  e.stateBits = 0xA5A5A5A5;
  e.createdTime = 0x0123456789ABCDEFull;
  e.modifiedTime = 0x0FEDCBA987654321ull;
  e.start = 42;
  e.size = 0x1'0000'0010ull;
  return e;
}

TEST(DirEntryCodec, StoresEachFieldWhereTheFormatPutsIt) {
  std::array<uint8_t, kEntrySize> bytes;
  SerializeDirEntry(SampleStream(), bytes.data());
  EXPECT_EQ(LoadU16(bytes.data()), u'C');
  EXPECT_EQ(LoadU16(bytes.data() + 2 * 8), 0u);    // terminator
  EXPECT_EQ(LoadU16(bytes.data() + 0x40), 18u);    // 8 units and the terminator
  EXPECT_EQ(bytes[0x42], 2u);
  EXPECT_EQ(bytes[0x43], 0u);
  EXPECT_EQ(LoadU32(bytes.data() + 0x44), 3u);
  EXPECT_EQ(LoadU32(bytes.data() + 0x48), 7u);
  EXPECT_EQ(LoadU32(bytes.data() + 0x4C), kNoEntry);
  EXPECT_EQ(LoadU32(bytes.data() + 0x50), 0x01020304u);
  // The last byte of the GUID, 0x50 + 15, shows that all 16 bytes are stored.
  EXPECT_EQ(bytes[0x5F], 16u);
  EXPECT_EQ(LoadU32(bytes.data() + 0x60), 0xA5A5A5A5u);
  EXPECT_EQ(LoadU64(bytes.data() + 0x64), 0x0123456789ABCDEFull);
  EXPECT_EQ(LoadU64(bytes.data() + 0x6C), 0x0FEDCBA987654321ull);
  EXPECT_EQ(LoadU32(bytes.data() + 0x74), 42u);
  EXPECT_EQ(LoadU64(bytes.data() + 0x78), 0x1'0000'0010ull);
}

TEST(DirEntryCodec, ReadsBackWhatItWrites) {
  const DirEntry written = SampleStream();
  std::array<uint8_t, kEntrySize> bytes;
  SerializeDirEntry(written, bytes.data());
  // The same bytes are parsed under both versions; only the size may differ.
  for (const bool version3 : {false, true}) {
    DirEntry read;
    ASSERT_TRUE(ParseDirEntry(bytes.data(), version3, &read));
    EXPECT_EQ(read.name, written.name);
    EXPECT_EQ(read.type, written.type);
    EXPECT_EQ(read.color, written.color);
    EXPECT_EQ(read.left, written.left);
    EXPECT_EQ(read.right, written.right);
    EXPECT_EQ(read.child, written.child);
    EXPECT_TRUE(IsEqualGUID(read.clsid, written.clsid));
    EXPECT_EQ(read.stateBits, written.stateBits);
    EXPECT_EQ(read.createdTime, written.createdTime);
    EXPECT_EQ(read.modifiedTime, written.modifiedTime);
    EXPECT_EQ(read.start, written.start);
    // A version 3 size keeps its lower half only.
    EXPECT_EQ(read.size, version3 ? 0x10u : written.size);
  }
}

TEST(DirEntryCodec, EmptyEntryAndImpossibleNames) {
  std::array<uint8_t, kEntrySize> bytes;
  // A filler that is neither 0x00 nor 0xFF exposes any byte the serializer leaves unwritten.
  bytes.fill(0xCC);
  // The other fields stay filled in, so the test also proves that an empty entry's old contents
  // are not stored.
  DirEntry empty = SampleStream();
  empty.type = EntryType::kEmpty;
  SerializeDirEntry(empty, bytes.data());
  for (size_t i = 0; i < kEntrySize; ++i) {
    // Three links of 4 bytes each, 0x44 to 0x4F; kNoEntry is all one bits.
    const bool link = i >= 0x44 && i < 0x50;
    EXPECT_EQ(bytes[i], link ? 0xFF : 0x00) << "byte " << i;
  }

  // A name of odd length, or longer than its 64 bytes, is refused.
  SerializeDirEntry(SampleStream(), bytes.data());
  // 17 is within the field but odd; 66 is even but 2 bytes too long. Each value trips just one of
  // the two conditions.
  for (const uint16_t nameBytes : {uint16_t{17}, uint16_t{66}}) {
    StoreU16(bytes.data() + 0x40, nameBytes);
    DirEntry read;
    EXPECT_FALSE(ParseDirEntry(bytes.data(), false, &read)) << nameBytes;
    EXPECT_TRUE(read.name.empty());
  }
  // A 32-unit name fills the field without room for its terminator.
  DirEntry longest = SampleStream();
  // The assignment already cuts the 40 units to the 32 an entry holds, before anything is
  // serialized.
  longest.name = std::u16string(40, u'x');
  SerializeDirEntry(longest, bytes.data());
  // (32 + 1) * 2 = 66 is capped at the 64 bytes of the field.
  EXPECT_EQ(LoadU16(bytes.data() + 0x40), 64u);
  DirEntry read;
  // With no terminator in the field, the parser must stop by the count alone and not run on into
  // the length field.
  ASSERT_TRUE(ParseDirEntry(bytes.data(), false, &read));
  EXPECT_EQ(read.name, std::u16string(32, u'x'));
}

}  // namespace
}  // namespace vantrel::cfb
