/*
 * Checks the Base64 encoder and decoder against each other for inputs of zero to six bytes, then
 * the decoder alone on loosely written and malformed text.
 */
#include "platform/xml/base64.h"

#include <gtest/gtest.h>

namespace {

using vantrel::xml::DecodeBase64;
using vantrel::xml::EncodeBase64;

TEST(Base64, EncodesEveryTailLengthAndDecodesItBack) {
  const std::string samples[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
  const std::string encoded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  for (size_t i = 0; i < std::size(samples); ++i) {
    const auto* data = reinterpret_cast<const uint8_t*>(samples[i].data());
    EXPECT_EQ(EncodeBase64(data, samples[i].size()), encoded[i]);
    std::vector<uint8_t> back;
    ASSERT_TRUE(DecodeBase64(encoded[i], &back));
    EXPECT_EQ(std::string(back.begin(), back.end()), samples[i]);
  }
}

TEST(Base64, AcceptsWhiteSpaceAndMissingPaddingRefusesOtherFaults) {
  std::vector<uint8_t> out;
  ASSERT_TRUE(DecodeBase64(" Zm9v\r\n\tYmE= \n", &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "fooba");
  ASSERT_TRUE(DecodeBase64("Zm9vYg", &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "foob");
  // "Z" and "Zm9vY" leave a single digit over, "=" and "Zm9v=" pad a group that has not begun,
  // "Zm=9" and "Zg==Zg==" go on after padding, and the rest hold foreign characters.
  for (const char* bad : {"Z", "Zm9vY", "Zm=9", "Zm9v=", "=", "Zm*v", "Zg==Zg==", "Zm9v\x01"})
    EXPECT_FALSE(DecodeBase64(bad, &out)) << bad;
}

}  // namespace
