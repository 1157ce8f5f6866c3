/*
 * Checks the colour conversions against hand-worked tables, then against each other. The tables
 * cover the primary and mixed hues, both lightness branches and both grey cut-offs, while the
 * round trip sweeps a coarse grid of byte colours. Clamping and luminance are tested on their own.
 */
#include "geometry/color_conversion.h"

#include <gtest/gtest.h>

namespace {

struct ConversionCase {
  ColorTriple input;
  ColorTriple expected;
};

TEST(ColorConversion, RGBToHLS) {
  // The near-grey row has a spread of 0.00009, just under the 0.0001 tolerance, so hue and
  // saturation become 0 while lightness stays the mean of 0.5 and 0.50009.
  const ConversionCase cases[] = {
      {{1, 0, 0}, {360, 0.5, 1}},          // pure red ends at 360, not 0
      {{0, 1, 0}, {120, 0.5, 1}},
      {{0, 0, 1}, {240, 0.5, 1}},
      {{1, 1, 0}, {60, 0.5, 1}},           // green overrides red
      {{0, 1, 1}, {180, 0.5, 1}},          // blue overrides green
      {{1, 0, 1}, {300, 0.5, 1}},
      {{1, 0.5, 0.5}, {360, 0.75, 1}},     // lightness above one half
      {{0.25, 0.5, 0.25}, {120, 0.375, 1.0 / 3}},
      {{0.5, 0.5, 0.5}, {0, 0.5, 0}},      // grey
      {{0.5, 0.50009, 0.5}, {0, 0.500045, 0}},  // within the grey tolerance
      {{2, -1, 0.5}, {330, 0.5, 1}},       // clamped to (1, 0, 0.5) first
  };
  for (const auto& c : cases) {
    ColorTriple color = c.input;
    RGBToHLS(color);
    SCOPED_TRACE(testing::Message() << c.input[0] << " " << c.input[1] << " " << c.input[2]);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(color[k], c.expected[k]) << k;
  }
}

TEST(ColorConversion, HLSToRGB) {
  const ConversionCase cases[] = {
      {{360, 0.5, 1}, {1, 0, 0}},
      {{0, 0.5, 1}, {1, 0, 0}},
      {{120, 0.5, 1}, {0, 1, 0}},
      {{240, 0.5, 1}, {0, 0, 1}},
      {{60, 0.5, 1}, {1, 1, 0}},
      {{30, 0.75, 1}, {1, 0.75, 0.5}},      // lightness above one half, ramp channel
      {{0, 0.3, 0}, {0.3, 0.3, 0.3}},       // no saturation: grey
      {{200, 0.4, 1e-15}, {0.4, 0.4, 0.4}},  // below the saturation tolerance
  };
  for (const auto& c : cases) {
    ColorTriple color = c.input;
    HLSToRGB(color);
    SCOPED_TRACE(testing::Message() << c.input[0] << " " << c.input[1] << " " << c.input[2]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(color[k], c.expected[k], 1e-12) << k;
  }
}

TEST(ColorConversion, RoundTripKeepsChannels) {
  // The steps 51, 17 and 85 all divide 255, so each channel reaches both 0 and 255, and the
  // diagonal contributes exact greys.
  for (int r = 0; r <= 255; r += 51)
    for (int g = 0; g <= 255; g += 17)
      for (int b = 0; b <= 255; b += 85) {
        ColorTriple color = {r / 255.0, g / 255.0, b / 255.0};
        // Both conversions overwrite their argument, so the start value has to be kept for the
        // comparison.
        const ColorTriple original = color;
        RGBToHLS(color);
        HLSToRGB(color);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(color[k], original[k], 1e-4) << r << " " << g << " " << b;
      }
}

TEST(ColorConversion, ClampAndLuminance) {
  ColorTriple values = {-3, 0.5, 7};
  ClampTriple(values, 0, 1);
  EXPECT_EQ(values, (ColorTriple{0, 0.5, 1}));
  // The three weights add up to 0.9999996, which is why white gives slightly less than 100.
  EXPECT_DOUBLE_EQ(Luminance({1, 1, 1}), 99.99996);
  EXPECT_DOUBLE_EQ(Luminance({0, 1, 0}), 71.5158);
}

}  // namespace
