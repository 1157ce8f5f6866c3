/*
 * Checks the codec table's order and lookup, then encodes a small picture with each row that can
 * write and lets DecodeImage recognise the result from its bytes.
 */
#include "platform/imaging/codec_table.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/imaging/test_images.h"

namespace vantrel::imaging {
namespace {

TEST(CodecTable, OneRowPerFormatWithTheSignaturelessLast) {
  std::set<ImageFormat> formats;
  bool signatureless = false;
  for (const ImageCodec* codec : ImageCodecs()) {
    ASSERT_NE(codec->decode, nullptr);
    EXPECT_TRUE(formats.insert(codec->format).second) << "format listed twice";
    EXPECT_EQ(FindImageCodec(codec->format), codec);
    // Stays set once a row has no sniff, so any later row with one fails the next check.
    if (!codec->sniff) signatureless = true;
    EXPECT_FALSE(signatureless && codec->sniff) << "a codec with a signature after one without";
  }
  EXPECT_EQ(formats.size(), 6u);
  EXPECT_EQ(FindImageCodec(ImageFormat::Unknown), nullptr);
}

// Each writer's file carries its own row's signature and comes back through
// DecodeImage as that format, at its size.
TEST(CodecTable, WhatEachRowWritesDecodesAsItsFormat) {
  // The largest x term is 6 * 0x251000 = 0xDE6000 and the largest y term 0xCC, so neither carries
  // into another channel.
  const Image source = testing::MakeImage(7, 5, [](uint32_t x, uint32_t y) { return x * 0x251000u + y * 0x33u; });
  size_t writers = 0;
  for (const ImageCodec* codec : ImageCodecs()) {
    if (!codec->encode) continue;
    ++writers;
    // Fresh for each row, because encode appends.
    std::vector<uint8_t> bytes;
    ASSERT_EQ(codec->encode(source, 90, &bytes), S_OK);
    if (codec->sniff) {
      EXPECT_TRUE(codec->sniff(bytes));
      EXPECT_EQ(SniffFormat(bytes), codec->format);
    }
    Image decoded;
    ImageFormat format = ImageFormat::Unknown;
    ASSERT_EQ(DecodeImage(bytes, &decoded, &format), S_OK);
    EXPECT_EQ(format, codec->format);
    // Only the size is compared: JPEG is lossy, so pixels may differ.
    EXPECT_EQ(decoded.width, source.width);
    EXPECT_EQ(decoded.height, source.height);
  }
  EXPECT_EQ(writers, 4u);  // BMP, JPEG, TIFF, Targa
}

}  // namespace
}  // namespace vantrel::imaging
