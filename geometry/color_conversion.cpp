/*
 * Converts a colour triple between RGB and HLS in place and weighs RGB into a percentage. The two
 * directions are inverses up to rounding and a grey cut-off: nearly equal channels become one
 * lightness with hue and saturation 0, and a vanishing saturation comes back as three equal
 * channels.
 */
#include "geometry/color_conversion.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kGreyTolerance = 0.0001;
constexpr double kZeroSaturation = 2.220446049250313e-15;

double HueChannel(double p, double q, double hue) {
  if (hue > 360.0)
    hue -= 360.0;
  else if (hue < 0.0)
    hue += 360.0;
  // At hue 30 with p 0.5 and q 1 the rising ramp gives 0.5 + 0.5 * 30 / 60 = 0.75.
  if (hue < 60.0) return p + (q - p) * hue / 60.0;
  if (hue < 180.0) return q;
  if (hue < 240.0) return p + (q - p) * (240.0 - hue) / 60.0;
  return p;
}

}  // namespace

void ClampTriple(ColorTriple& values, double lo, double hi) {
  for (double& v : values) {
    if (v < lo) v = lo;
    if (v > hi) v = hi;
  }
}

void RGBToHLS(ColorTriple& color) {
  ClampTriple(color, 0.0, 1.0);
  const double r = color[0], g = color[1], b = color[2];
  const double mx = std::max({r, g, b});
  const double mn = std::min({r, g, b});
  const double l = (mx + mn) / 2.0;
  // Returning here keeps the divisions below away from a zero spread; after clamping, black and
  // white also end here, so neither saturation divisor can be 0.
  if (std::fabs(mx - mn) < kGreyTolerance) {
    color = {0.0, l, 0.0};
    return;
  }
  const double d = mx - mn;
  const double s = l <= 0.5 ? d / (mx + mn) : d / (2.0 - mx - mn);
  const double rc = (mx - r) / d, gc = (mx - g) / d, bc = (mx - b) / d;
  // Later channels override earlier ones when several equal the maximum.
  double h = 0.0;
  // The 6 keeps reddish hues positive: (1, 0, 0.5) gives 60 * (6 + 0.5 - 1) = 330.
  if (r == mx) h = 60.0 * (6.0 + bc - gc);
  if (g == mx) h = 60.0 * (2.0 + rc - bc);
  if (b == mx) h = 60.0 * (4.0 + gc - rc);
  if (h > 360.0) h -= 360.0;
  color = {h, l, s};
}

void HLSToRGB(ColorTriple& color) {
  const double h = color[0], l = color[1], s = color[2];
  if (std::fabs(s) < kZeroSaturation) {
    color = {l, l, l};
    return;
  }
  const double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
  const double m1 = 2.0 * l - m2;
  color = {HueChannel(m1, m2, h + 120.0), HueChannel(m1, m2, h), HueChannel(m1, m2, h - 120.0)};
}

double Luminance(const ColorTriple& rgb) {
  return (0.212656 * rgb[0] + 0.715158 * rgb[1] + 0.0721856 * rgb[2]) * 100.0;
}
