// Test images for the picture tests: a small pattern written in any format
// by ImageMagick, and the pixels ImageMagick or a picture object reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "picture_helper/picture_helper.h"
#include "platform/imaging/olectl.h"
#include "testing/test_support.h"

// Pixels as 0x00RRGGBB, rows top-down.
struct MagickPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;
};

inline bool HaveMagick() { return vantrel::testing::HaveProgram("convert"); }

// A 7 x 5 pattern of distinct colours, so that flipped rows, swapped
// channels or shifted columns all show.
inline MagickPixels TestPattern() {
  MagickPixels pattern{7, 5, {}};
  for (uint32_t y = 0; y < pattern.height; ++y)
    for (uint32_t x = 0; x < pattern.width; ++x)
      pattern.pixels.push_back(((x * 36) << 16) | ((y * 60) << 8) | (255 - x * 20 - y * 10));
  return pattern;
}

// The pattern as a file of the extension's format, written by ImageMagick.
inline std::filesystem::path WriteTestPattern(const std::string& extension, const std::string& options = "") {
  MagickPixels pattern = TestPattern();
  std::string ppm = "P6\n" + std::to_string(pattern.width) + " " + std::to_string(pattern.height) + "\n255\n";
  for (uint32_t p : pattern.pixels) {
    ppm.push_back(static_cast<char>(p >> 16));
    ppm.push_back(static_cast<char>(p >> 8));
    ppm.push_back(static_cast<char>(p));
  }
  auto source = vantrel::testing::ScratchPath(".ppm");
  vantrel::testing::WriteFileBytes(source, std::vector<uint8_t>(ppm.begin(), ppm.end()));
  auto target = vantrel::testing::ScratchPath(extension);
  std::string format = extension == ".dib" ? "bmp3:" : "";
  EXPECT_EQ(vantrel::testing::RunCommand("convert '" + source.string() + "' " + options + " '" + format + target.string() + "'"), 0);
  return target;
}

// ImageMagick 6 keeps a Targa file's origin as a tag and writes rows in
// memory order; -auto-orient applies it, which gives the rows as the format
// places them.
inline MagickPixels ReadWithMagick(const std::filesystem::path& path) {
  MagickPixels result;
  std::string size;
  if (vantrel::testing::RunCommand("identify -format '%w %h' '" + path.string() + "[0]'", &size) != 0) return result;
  result.width = static_cast<uint32_t>(std::strtoul(size.c_str(), nullptr, 10));
  result.height = static_cast<uint32_t>(std::strtoul(size.c_str() + size.find(' '), nullptr, 10));
  std::string rgb;
  vantrel::testing::RunCommand("convert '" + path.string() + "[0]' -auto-orient -depth 8 rgb:-", &rgb);
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    result.pixels.push_back((uint32_t(uint8_t(rgb[i])) << 16) | (uint32_t(uint8_t(rgb[i + 1])) << 8) | uint8_t(rgb[i + 2]));
  return result;
}

// The pixels a picture object draws, through the picture helper's copy.
inline HRESULT PicturePixels(IPicture* picture, uint32_t* width, uint32_t* height, std::vector<uint32_t>* pixels) {
  CPictureHelper helper(picture);
  int32_t w = 0, h = 0;
  HRESULT hr = helper.GetPixelSize(&w, &h);
  if (FAILED(hr)) return hr;
  const uint8_t* bits = static_cast<const uint8_t*>(helper.GetBits());
  if (!bits) return E_FAIL;
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  pixels->clear();
  // The copy is bottom-up, 4 bytes per pixel: blue, green, red, unused.
  for (int32_t y = h - 1; y >= 0; --y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = bits + (static_cast<size_t>(y) * w + x) * 4;
      pixels->push_back((uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]);
    }
  return S_OK;
}

// The largest difference of one channel between two images of one size.
inline int MaxChannelDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift : {0, 8, 16}) {
      int d = std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
      worst = d > worst ? d : worst;
    }
  return worst;
}

// The mean difference per channel, for lossy formats.
inline double MeanChannelDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return 256;
  double total = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift : {0, 8, 16}) total += std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
  return total / (3.0 * a.size());
}
