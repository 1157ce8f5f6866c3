/*
 * Runs archive bodies through StreamTransfer over streams that misbehave on purpose. ShortStream
 * pairs data with a stated size that may exceed it and records the largest read asked of it.
 * FailingStream wraps another stream, counts its calls and can fail a chosen one. The failure
 * tests first run cleanly to count the calls, then repeat the work once per call with that call
 * failing.
 */
#include "model/stream_transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "model/attribute_store.h"
#include "model/document_test_support.h"
#include "model/light_emitting_obj_data.h"
#include "model/preview_data.h"
#include "model/sat_volume.h"
#include "model/texture_data.h"
#include "model/transformation_data.h"
#include "testing/failing_lock_bytes.h"
#include "testing/short_stream.h"

namespace {

using vantrel::testing::FailingStream;
using vantrel::testing::IoOperation;
using vantrel::testing::ShortStream;

TEST(StreamTransfer, StatedSizeBeyondTheDataFailsWithoutAHugeBuffer) {
  ShortStream stream("700 0 1 0 ACIS text", 0xFFFFFF00u);
  GeometryBytes bytes;
  // The stated size is just under 4 GiB while 19 bytes exist; the 64 KiB limit on a single read
  // shows that no request was sized by the statement alone.
  HRESULT hr = StreamTransfer(&stream, ArchiveMode::Load, [&](CArchiveBase& a) { SerializeVolume(a, bytes); });
  EXPECT_EQ(hr, STG_E_DOCFILECORRUPT);
  EXPECT_LE(stream.largestRead, 64u * 1024);

  // The same text under its true size loads, so the failure above comes from the stated size and
  // not from the text.
  ShortStream exact("700 0 1 0 ACIS text", 19);
  hr = StreamTransfer(&exact, ArchiveMode::Load, [&](CArchiveBase& a) { SerializeVolume(a, bytes); });
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(bytes.size(), 19u + 18u);
}

TEST(StreamTransfer, StatedSizeBackedByDataIsReadIntoOneBlockOfThatSize) {
  // From the start and from a position inside the stream: the block holds
  // exactly the bytes left, asked of the stream in one read.
  std::string data(300000, '\0');
  // i * 7 alone repeats every 256 bytes; the shifted term adds one per 512, so bytes 0 and 512 are
  // 0 and 1 and a block read from the wrong place shows up.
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
    // A vector grown by appending usually keeps spare room; equal capacity and size point to one
    // allocation, 298766 bytes from position 1234.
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

// Every member stream meets a stream that fails at its N-th write or read,
// for every N: the transfer answers the stream's failure.
TEST(StreamTransfer, EveryMemberAnswersAStreamFailureAtAnyCall) {
  AttributeStore attributes = {{u"Version", u"00020000"}, {u"Name", std::u16string(300, u'n')}};
  GeometryBytes geometry(5000, 0x41);
  std::memcpy(geometry.data(), "PvoHuddleGeom", 13);  // not a SAT text, which is checked
  CLightEmittingObjData leo;
  for (const char16_t* name : {u"a", u"b"}) leo.AddRecord()->Name = name;
  TransformationData transformation;
  RotateParamsBlock rotate;
  TextureParams params;
  params.Name = u"wood";
  std::vector<uint8_t> bitmap = doctest::Bmp(90, 90);
  // One body serves both directions, as the archive's mode decides, and captures its object by
  // reference. A load overwrites that object, so a member's stores must come before its loads.
  const struct {
    const char* name;
    std::function<void(CArchiveBase&)> body;
  } members[] = {
      {"Attributes", [&](CArchiveBase& a) { SerializeAttributes(a, attributes); }},
      {"SATVolume", [&](CArchiveBase& a) { SerializeVolume(a, geometry); }},
      {"LightEmittingObjData", [&](CArchiveBase& a) { leo.Serialize(a, kVersion2); }},
      {"TransformationData", [&](CArchiveBase& a) { SerializeTransformation(a, transformation); }},
      {"RotateParams", [&](CArchiveBase& a) { SerializeRotateParams(a, rotate); }},
      {"Params", [&](CArchiveBase& a) { SerializeTextureParams(a, params); }},
      {"Bitmap", [&](CArchiveBase& a) { a.IsLoading() ? void(bitmap = ReadToEnd(a)) : WriteBlock(a, bitmap); }},
  };
  for (const auto& member : members) {
    SCOPED_TRACE(member.name);
    ComPtr<IStream> written = ComPtr<IStream>::Adopt(doctest::StreamOver({}));
    ComPtr<FailingStream> counting = FailingStream::Create(written.get(), IoOperation::kWrite);
    ASSERT_EQ(StreamTransfer(counting.get(), ArchiveMode::Store, member.body), S_OK);
    const unsigned writes = counting->Calls(IoOperation::kWrite);
    // With no calls counted the loop below would not run and the test would pass without checking
    // anything.
    EXPECT_GT(writes, 0u);
    for (unsigned n = 1; n <= writes; ++n) {
      // A fresh target for each try leaves the complete copy in written untouched for the read
      // half.
      ComPtr<IStream> target = ComPtr<IStream>::Adopt(doctest::StreamOver({}));
      ComPtr<FailingStream> failing = FailingStream::Create(target.get(), IoOperation::kWrite, n, STG_E_MEDIUMFULL);
      EXPECT_EQ(StreamTransfer(failing.get(), ArchiveMode::Store, member.body), STG_E_MEDIUMFULL) << "write " << n;
    }

    auto fromStart = [&](IoOperation operation, unsigned failAt) {
      LARGE_INTEGER start{};
      // Storing and loading move the position, so each try starts with a rewind. The new wrapper
      // counts afresh, and failAt 0 lets all calls through.
      written->Seek(start, STREAM_SEEK_SET, nullptr);
      return FailingStream::Create(written.get(), operation, failAt, STG_E_READFAULT);
    };
    counting = fromStart(IoOperation::kRead, 0);
    ASSERT_EQ(StreamTransfer(counting.get(), ArchiveMode::Load, member.body), S_OK);
    const unsigned reads = counting->Calls(IoOperation::kRead);
    EXPECT_GT(reads, 0u);
    for (unsigned n = 1; n <= reads; ++n) {
      ComPtr<FailingStream> failing = fromStart(IoOperation::kRead, n);
      // STG_E_READFAULT differs from the STG_E_DOCFILECORRUPT that data ending early gives, so a
      // failing medium is not mistaken for damaged data.
      EXPECT_EQ(StreamTransfer(failing.get(), ArchiveMode::Load, member.body), STG_E_READFAULT) << "read " << n;
    }
  }
}

TEST(StreamTransfer, APreviewStreamThatFailsToReadAddsNothingAndSaysWhy) {
  ComPtr<IStream> picture = ComPtr<IStream>::Adopt(doctest::StreamOver(doctest::Bmp(20, 10)));
  CPreviewDataHolder holder;
  CPreviewData* added = nullptr;
  ComPtr<FailingStream> counting = FailingStream::Create(picture.get(), IoOperation::kRead);
  ASSERT_EQ(holder.AddPreviewFromStream(counting.get(), &added), S_OK);
  ASSERT_NE(added, nullptr);
  const unsigned reads = counting->Calls(IoOperation::kRead);
  for (unsigned n = 1; n <= reads; ++n) {
    ComPtr<FailingStream> failing = FailingStream::Create(picture.get(), IoOperation::kRead, n, STG_E_READFAULT);
    EXPECT_EQ(holder.AddPreviewFromStream(failing.get(), &added), STG_E_READFAULT) << "read " << n;
    // When n is 1, added still points at the first preview before the call, so null here shows
    // that a failure clears the output.
    EXPECT_EQ(added, nullptr);
  }
  EXPECT_EQ(holder.GetPreviewCount(), 1u);
}

}  // namespace
