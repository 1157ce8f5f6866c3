// RGB/HLS conversions on a triple of doubles, changed in place.
// RGB channels are in 0..1; HLS is hue in degrees, lightness and saturation in 0..1.
#pragma once

#include <array>

using ColorTriple = std::array<double, 3>;

// Limits each of the three values to lo..hi.
void ClampTriple(ColorTriple& values, double lo, double hi);

// RGB -> HLS. Clamps the input to 0..1 first. A chromatic colour gets a hue
// above 0 up to and including 360 (pure red is 360).
void RGBToHLS(ColorTriple& color);

// HLS -> RGB.
void HLSToRGB(ColorTriple& color);

// Perceived luminance of an RGB triple in percent.
double Luminance(const ColorTriple& rgb);
