/*
 * Keeps a material's HLS colour in step with its base colour, reflectance and transmittance.
 * SetDiffRefl and SetBaseColor first bring the percentages within bounds, then call
 * UpdateHLSColor, which takes hue and saturation from the base colour and has SolveLightness
 * search for the lightness whose luminance matches the sum of the two percentages.
 */
#include "geometry/material.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kDefaultChannel = 250.0 / 255.0;
constexpr double kDefaultLightness = static_cast<double>(0.3f);
constexpr int kMaxReflectance = 90;
constexpr int kLightnessDepth = 20;
constexpr double kLuminanceTolerance = 0.001;
constexpr int kSaturationPasses = 101;
constexpr double kBrightestChannel = 0.901;
constexpr double kSaturationStep = 0.95;

// Truncates toward zero and keeps the low 8 bits. Values a file may hold that
// no integer can represent (NaN, huge) give 0 instead of undefined behaviour.
uint32_t ChannelByte(double channel) {
  const double scaled = std::trunc(channel * 255.0);
  // Written as a negation so that NaN, for which the comparison is false, also returns 0; the
  // bound lies below 2^63, which keeps the cast defined.
  if (!(std::fabs(scaled) < 9.0e18)) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(scaled)) & 0xFFu;
}

}  // namespace

CMaterial::CMaterial() : BaseColor{kDefaultChannel, kDefaultChannel, kDefaultChannel}, HLSColor(BaseColor) {
  RGBToHLS(HLSColor);
  HLSColor[1] = kDefaultLightness;
}

void CMaterial::SetDiffRefl(int32_t percent) {
  if (percent < 0) percent = 0;
  if (percent > kMaxReflectance) percent = kMaxReflectance;
  // The new reflectance wins: with DiffTrans at 60, setting 90 cuts DiffTrans to 10.
  if (DiffTrans + percent > 100) DiffTrans = static_cast<uint8_t>(100 - percent);
  DiffRefl = static_cast<uint8_t>(percent);
  UpdateHLSColor();
}

void CMaterial::SetBaseColor(uint32_t packedColor) {
  BaseColor = {(packedColor & 0xFF) / 255.0, ((packedColor >> 8) & 0xFF) / 255.0,
               ((packedColor >> 16) & 0xFF) / 255.0};
  if (DiffRefl > kMaxReflectance) DiffRefl = kMaxReflectance;
  if (DiffTrans + DiffRefl > 100) DiffTrans = static_cast<uint8_t>(100 - DiffRefl);
  UpdateHLSColor();
}

uint32_t CMaterial::ToColorRef() const {
  return ChannelByte(BaseColor[0]) | (ChannelByte(BaseColor[1]) << 8) | (ChannelByte(BaseColor[2]) << 16);
}

void CMaterial::SetTexID(const GUID& id) {
  if (id == GUID_NULL)
    TexID.reset();
  else
    TexID = id;
}

double CMaterial::SolveLightness(double target) {
  double lo = 0.0, hi = 1.0;
  for (int depth = 0;; ++depth) {
    const double mid = (lo + hi) / 2.0;
    // After 20 halvings the midpoint is returned untested and is not stored in HLSColor, so the
    // caller must assign the result.
    if (depth == kLightnessDepth) return mid;
    HLSColor[1] = mid;
    ColorTriple rgb = HLSColor;
    HLSToRGB(rgb);
    const double luminance = Luminance(rgb);
    if (std::fabs(luminance - target) < kLuminanceTolerance) return mid;
    if (target > luminance)
      lo = mid;
    else
      hi = mid;
  }
}

void CMaterial::UpdateHLSColor() {
  // The hue and saturation come from the base colour quantised to 8 bits.
  const uint32_t c = ToColorRef();
  HLSColor = {(c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0};
  RGBToHLS(HLSColor);
  // Each pass solves the lightness again because lower saturation changes the luminance. The loop
  // ends once no channel exceeds 0.901, or after 101 passes with the last lightness kept.
  for (int pass = 1; pass <= kSaturationPasses; ++pass) {
    const int target = DiffRefl + DiffTrans;
    // Bisection only approaches 0 and 1, so the two end values are set directly.
    HLSColor[1] = target == 0 ? 0.0 : target == 100 ? 1.0 : SolveLightness(target);
    ColorTriple rgb = HLSColor;
    HLSToRGB(rgb);
    if (rgb[0] <= kBrightestChannel && rgb[1] <= kBrightestChannel && rgb[2] <= kBrightestChannel) return;
    HLSColor[2] *= kSaturationStep;
  }
}
