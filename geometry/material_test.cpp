/*
 * Checks the percentage limits, the packed colour conversion, the solved HLSColor, texture id
 * copies and the text form of a material. Each test builds its own materials, so nothing carries
 * over between them. Several tests write the public fields directly to reach states the setters
 * would have limited; HLSColor then stays as it was until UpdateHLSColor or a setter recomputes
 * it.
 */
#include "geometry/material.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

// Arguments must lie in 0..255, as a larger one would spill into the next channel. Packed(128,
// 200, 40) is 0x28C880.
constexpr uint32_t Packed(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }

TEST(Material, Defaults) {
  const CMaterial m;
  EXPECT_EQ(m.DiffRefl, 30);
  EXPECT_EQ(m.DiffTrans, 0);
  for (double channel : m.BaseColor) EXPECT_EQ(channel, 250.0 / 255.0);
  // This lightness is 0.3 rounded to float and widened, not a solved value: UpdateHLSColor yields
  // 0.3000030517578125 for the same colour and percentages.
  EXPECT_EQ(m.HLSColor, (ColorTriple{0, 0.30000001192092896, 0}));
  EXPECT_FALSE(m.TexID);
  EXPECT_EQ(m.ToColorRef(), Packed(250, 250, 250));
  EXPECT_EQ(m.NumCalxPtsX, 0);
  EXPECT_EQ(m.CalcPtsDeltaY, 0.0f);
  EXPECT_FALSE(m.UseTrueMinMaxMean);
  EXPECT_FALSE(m.IsLumSurfMat);
  EXPECT_EQ(m.LeoID, 0);
}

TEST(Material, SetDiffReflClampsAndKeepsTheSumAtMost100) {
  struct Case {
    int trans, percent, refl, transAfter;
  };
  const Case cases[] = {{0, 95, 90, 0}, {0, -5, 0, 0}, {40, 80, 80, 20}, {40, 60, 60, 40}, {100, 0, 0, 100}};
  for (const Case& c : cases) {
    CMaterial m;
    // Has to precede SetDiffRefl, which lowers the DiffTrans it finds: 40 with a reflectance of 80
    // becomes 20, while 40 with 60 is exactly 100 and stays.
    m.DiffTrans = static_cast<uint8_t>(c.trans);
    m.SetDiffRefl(c.percent);
    EXPECT_EQ(m.DiffRefl, c.refl) << c.percent;
    EXPECT_EQ(m.DiffTrans, c.transAfter) << c.percent;
  }
}

TEST(Material, SetBaseColorLimitsReflectanceAndTransmittance) {
  CMaterial m;
  // Written directly, as SetDiffRefl would clamp 95. The reflectance must be limited before the
  // transmittance: 100 - 90 leaves 10, whereas 100 - 95 would leave 5.
  m.DiffRefl = 95;
  m.DiffTrans = 30;
  m.SetBaseColor(Packed(255, 0, 0) | 0xFF000000u);  // the high byte is ignored
  EXPECT_EQ(m.BaseColor, (ColorTriple{1, 0, 0}));
  EXPECT_EQ(m.DiffRefl, 90);
  EXPECT_EQ(m.DiffTrans, 10);
  EXPECT_EQ(m.ToColorRef(), Packed(255, 0, 0));
}

TEST(Material, ToColorRefTruncatesEachChannel) {
  CMaterial m;
  // Scaled by 255 these are 254.745, 127.5 and just under 1, so rounding to nearest would fail on
  // the first and last channels.
  m.BaseColor = {0.999, 0.5, 1.0 / 255 - 1e-12};
  EXPECT_EQ(m.ToColorRef(), Packed(254, 127, 0));
  m.BaseColor = {-0.5, 2.0, NAN};  // values a file may hold: low 8 bits, no undefined conversion
  // -0.5 scales to -127.5 and truncates to -127, whose low byte is 0x81; 2.0 scales to 510, or
  // 0x1FE, which keeps 0xFE; NaN gives 0.
  EXPECT_EQ(m.ToColorRef(), Packed(0x81, 0xFE, 0));
}

// Expected values come from an independent implementation of the conversions
// and the bisection (Python, IEEE doubles, the same operation order).
TEST(Material, UpdateHLSColorSolvesLightnessAndLowersSaturation) {
  struct Case {
    int r, g, b, refl, trans;
    ColorTriple hls;
  };
  // The saturations show how often 5 % was taken off: 0.77378 is 0.95 to the power 5, 0.63025 to
  // the power 9, and 0.66667 is the untouched (200 - 40) / (200 + 40).
  const Case cases[] = {
      {250, 250, 250, 30, 0, {0, 0.3000030517578125, 0}},
      {255, 255, 255, 90, 0, {0, 0.899993896484375, 0}},       // white at 90 %: grey stays grey
      {255, 0, 0, 0, 0, {360, 0, 1}},                          // nothing reflected: black
      {255, 0, 0, 30, 0, {360, 0.5154647827148438, 0.7737809374999999}},
      {255, 0, 0, 60, 0, {360, 0.70635986328125, 0.6302494097246091}},
      {0, 0, 255, 80, 0, {240, 0.845123291015625, 0.34056162628811465}},
      {128, 200, 40, 45, 20, {87.00000000000001, 0.45050048828125, 0.6666666666666666}},
      {255, 255, 0, 85, 0, {60, 0.55615234375, 0.7737809374999999}},
      {255, 0, 0, 90, 10, {360, 1, 0.0056245027593172965}},    // sum 100: lightness 1, all 101 passes
      {250, 250, 250, 90, 20, {0, 0.9999995231628418, 0}},     // unreachable: the 21st midpoint
  };
  for (const Case& c : cases) {
    CMaterial m;
    m.BaseColor = {c.r / 255.0, c.g / 255.0, c.b / 255.0};
    m.DiffRefl = static_cast<uint8_t>(c.refl);
    // Going through SetDiffRefl would lower 90 + 20 to 90 + 10, and the unreachable target of the
    // last case would not be tried.
    m.DiffTrans = static_cast<uint8_t>(c.trans);
    m.UpdateHLSColor();
    SCOPED_TRACE(testing::Message() << c.r << " " << c.g << " " << c.b << " at " << c.refl << "+" << c.trans);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(m.HLSColor[k], c.hls[k]) << k;
  }
}

TEST(Material, SaturationAfterAllPassesIsReducedExactly101Times) {
  CMaterial m;
  m.DiffTrans = 10;
  m.SetDiffRefl(90);
  m.SetBaseColor(Packed(255, 0, 0));
  double expected = 1.0;
  // Multiplied pass by pass to repeat the rounding of the solver; a single power could differ in
  // the last bits, and the comparison below is exact.
  for (int pass = 0; pass < 101; ++pass) expected *= 0.95;
  EXPECT_EQ(m.HLSColor[1], 1.0);
  EXPECT_EQ(m.HLSColor[2], expected);
}

TEST(Material, UpdateUsesTheBaseColorQuantisedTo8Bits) {
  CMaterial a, b;
  a.BaseColor = {0.5, 0.2, 0.2};
  // 0.5 * 255 is 127.5 and 0.5019 * 255 is about 127.98; both truncate to 127.
  b.BaseColor = {0.5019, 0.2, 0.2};  // the same byte, 127
  a.UpdateHLSColor();
  b.UpdateHLSColor();
  EXPECT_EQ(a.HLSColor, b.HLSColor);
  EXPECT_EQ(b.BaseColor[0], 0.5019);  // the base colour itself is kept
}

TEST(Material, CopiesOwnTheirTextureId) {
  CMaterial a;
  a.SetTexID({0x1CB11141, 0x62C6, 0x11D4, {0xA2, 0x54, 0x00, 0x60, 0x08, 0x6E, 0x6D, 0x73}});
  CMaterial b = a;
  // b was copied while the id was set, so clearing a must leave it alone.
  a.SetTexID(GUID_NULL);
  EXPECT_FALSE(a.TexID);
  ASSERT_TRUE(b.TexID);
  EXPECT_EQ(b.TexID->Data1, 0x1CB11141u);
  b = a;
  EXPECT_FALSE(b.TexID);
}

TEST(MaterialDescription, DefaultMaterial) {
  std::ostringstream out;
  CMaterial().WriteDescription(out);
  EXPECT_EQ(out.str(),
            "BaseColor: (0.980392, 0.980392, 0.980392)\n"
            "DiffRefl: 30 DiffTrans: 0\n"
            "NumCalxPtsX: 0 NumCalxPtsY: 0\n"
            "CalcPtsDeltaX: 0 CalcPtsDeltaY: 0\n"
            "UseTrueMinMaxMean: 0\n"
            "IsLumSurfMat: 0\n"
            "LeoID: 0\n"
            "TexID: \n");
}

TEST(MaterialDescription, ValuesAndTextureId) {
  CMaterial m;
  // 65535 wraps to -1 in an int16_t, and the description shows the signed value.
  m.NumCalxPtsX = static_cast<int16_t>(65535);
  m.NumCalxPtsY = 12;
  m.CalcPtsDeltaX = 0.125f;
  m.CalcPtsDeltaY = 1.0f / 3;
  m.IsLumSurfMat = true;
  m.LeoID = -7;
  m.SetTexID({0x1CB11141, 0x62C6, 0x11D4, {0xA2, 0x54, 0x00, 0x60, 0x08, 0x6E, 0x6D, 0x73}});
  std::ostringstream out;
  out << std::boolalpha;  // the stream's own formatting applies
  m.WriteDescription(out);
  const std::string text = out.str();
  EXPECT_NE(text.find("NumCalxPtsX: -1 NumCalxPtsY: 12\n"), std::string::npos) << text;
  EXPECT_NE(text.find("CalcPtsDeltaX: 0.125 CalcPtsDeltaY: 0.333333\n"), std::string::npos) << text;
  EXPECT_NE(text.find("UseTrueMinMaxMean: false\nIsLumSurfMat: true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("LeoID: -7\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TexID: {1CB11141-62C6-11D4-A254-0060086E6D73}\n"), std::string::npos) << text;
}

}  // namespace
