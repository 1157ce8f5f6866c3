// The counting archive: it counts exactly what a real store writes.

#include "storage/size_archive.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "storage/mem_archive.h"

namespace {

TEST(SizeArchive, CountsWhatAStoreWrites) {
  const std::function<void(CArchiveBase&)> stores[] = {
      [](CArchiveBase&) {},
      [](CArchiveBase& a) { a.WriteInt32(int32_t{7}); },
      [](CArchiveBase& a) {
        a.WriteInt8(true);
        a.WriteInt16(uint16_t{3});
        a.WriteDouble(1.5);
        a.WriteFloat(2.5f);
        a.WriteGuid(GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
        a.WriteString(u"model");
        a.WriteRaw("abc", 3);
      },
  };
  for (const auto& store : stores) {
    CSizeArchive sizer;
    store(sizer);
    // A buffer far larger than needed: its position after the same store is
    // what that store really wrote.
    std::vector<uint8_t> buffer(4096);
    CMemArchive archive(buffer.data(), uint32_t(buffer.size()), ArchiveMode::Store);
    store(archive);
    EXPECT_EQ(sizer.BytesCounted(), archive.GetPosition());
    EXPECT_EQ(sizer.GetLength(), archive.GetPosition());
  }
}

TEST(SizeArchive, RewritingWithinWhatWasCountedAddsNothing) {
  CSizeArchive sizer;
  sizer.WriteInt32(int32_t{1});
  sizer.WriteInt32(int32_t{2});
  EXPECT_EQ(sizer.SetPosition(0), 0u);
  sizer.WriteInt32(int32_t{3});
  EXPECT_EQ(sizer.BytesCounted(), 8u);
  EXPECT_EQ(sizer.GetPosition(), 4u);
  EXPECT_EQ(sizer.SetPosition(9), 0u);  // past what was counted
  EXPECT_EQ(sizer.GetPosition(), 4u);
}

}  // namespace
