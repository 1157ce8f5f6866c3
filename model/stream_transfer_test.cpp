#include "model/stream_transfer.h"

#include <gtest/gtest.h>


#include "model/sat_volume.h"
#include "testing/short_stream.h"

namespace {

using vantrel::testing::ShortStream;

TEST(StreamTransfer, StatedSizeBeyondTheDataFailsWithoutAHugeBuffer) {
  ShortStream stream("700 0 1 0 ACIS text", 0xFFFFFF00u);
  GeometryBytes bytes;
  HRESULT hr = StreamTransfer(&stream, ArchiveMode::Load, [&](CArchiveBase& a) { SerializeVolume(a, bytes); });
  EXPECT_EQ(hr, STG_E_DOCFILECORRUPT);
  EXPECT_LE(stream.largestRead, 64u * 1024);

  ShortStream exact("700 0 1 0 ACIS text", 19);
  hr = StreamTransfer(&exact, ArchiveMode::Load, [&](CArchiveBase& a) { SerializeVolume(a, bytes); });
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(bytes.size(), 19u + 18u);
}

TEST(StreamTransfer, StatedSizeBackedByDataIsReadIntoOneBlockOfThatSize) {
  // From the start and from a position inside the stream: the block holds
  // exactly the bytes left, asked of the stream in one read.
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + (i >> 9));
  for (uint32_t start : {0u, 1234u}) {
    ShortStream stream(data, data.size());
    std::vector<uint8_t> bytes;
    HRESULT hr = StreamTransfer(&stream, ArchiveMode::Load, [&](CArchiveBase& a) {
      a.SetPosition(start);
      bytes = ReadToEnd(a);
      EXPECT_EQ(a.GetPosition(), data.size());
    });
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), data.substr(start));
    EXPECT_EQ(stream.largestRead, data.size() - start);
    EXPECT_EQ(bytes.capacity(), data.size() - start);
  }
}

TEST(StreamTransfer, DataEndingBeforeTheStatedSizeIsReadInBoundedSteps) {
  // 200 KB of data under a stated 1 MB: the read fails at the real end and
  // no request is larger than what was read before it.
  ShortStream stream(std::string(200000, 'x'), 1000000);
  HRESULT hr = StreamTransfer(&stream, ArchiveMode::Load, [&](CArchiveBase& a) { ReadToEnd(a); });
  EXPECT_EQ(hr, STG_E_DOCFILECORRUPT);
  EXPECT_LE(stream.largestRead, 128u * 1024);
}

}  // namespace
