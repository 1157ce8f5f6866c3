// Our codecs against ImageMagick's decoding of the same files, on files that
// ImageMagick writes and, for the variants it does not write, on files of a
// small writer of our own; our writers' files read by ImageMagick and the
// libtiff and libjpeg tools.
#include "platform/imaging/image_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/imaging/byte_reader.h"
#include "platform/imaging/wingdi.h"
#include "platform/imaging/test_images.h"
#include "testing/test_support.h"

namespace {

using namespace vantrel::imaging;
using namespace vantrel::imaging::testing;
namespace fs = std::filesystem;
using vantrel::testing::HaveProgram;
using vantrel::testing::ReadFileBytes;
using vantrel::testing::RunCommand;
using vantrel::testing::ScratchPath;
using vantrel::testing::WriteFileBytes;

constexpr uint32_t kW = 37, kH = 23;  // odd sizes: row padding and run ends

// Test pictures, 0xAARRGGBB.
uint32_t Full(uint32_t x, uint32_t y) {
  return 0xFF000000u | ((x * 7 + y * 3) % 256) << 16 | ((x * y * 5) % 256) << 8 | ((255 - x * 6 + y) % 256);
}
uint32_t Sixteen(uint32_t x, uint32_t y) {
  static const uint32_t colors[12] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x808000,
                                      0x008080, 0x800080, 0x123456, 0xABCDEF, 0x7F7F7F, 0xC04020};
  return 0xFF000000u | colors[(x / 3 + y) % 12];
}
uint32_t TwoTone(uint32_t x, uint32_t y) { return (x + 2 * y) % 3 == 0 ? 0xFFFFFFFFu : 0xFF000000u; }
uint32_t Grey(uint32_t x, uint32_t y) {
  uint32_t v = (x * 11 + y * 5) % 256;
  return 0xFF000000u | v << 16 | v << 8 | v;
}
uint32_t Translucent(uint32_t x, uint32_t y) { return (Full(x, y) & 0x00FFFFFF) | (((x * 13 + y * 29) % 256) << 24); }

Image Make(const std::function<uint32_t(uint32_t, uint32_t)>& f, uint32_t w = kW, uint32_t h = kH) {
  Image image;
  image.Allocate(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) image.Row(y)[x] = f(x, y);
  return image;
}

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// ImageMagick writes the picture with the given options and output prefix.
fs::path MagickWrite(const Image& image, const std::string& options, const std::string& output) {
  fs::path raw = ScratchPath(".rgba");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < image.PixelCount(); ++i) {
    uint32_t p = image.pixels[i];
    bytes.insert(bytes.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
  }
  WriteFileBytes(raw, bytes);
  std::string suffix = output.substr(output.find(':') + 1);
  fs::path out = ScratchPath("." + suffix);
  std::string prefix = output.substr(0, output.find(':'));
  std::string alpha = image.hasAlpha ? "" : " -alpha off";
  std::string command = "convert -size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                        " -depth 8 rgba:" + Quote(raw) + alpha + " " + options + " " + prefix + ":" + Quote(out) +
                        " 2>&1";
  std::string log;
  EXPECT_EQ(RunCommand(command, &log), 0) << command << "\n" << log;
  return out;
}

// ImageMagick's decoding as 8-bit RGBA, rows in the order the file's
// orientation gives (ImageMagick keeps a Targa's origin as metadata only).
bool MagickRead(const fs::path& file, uint32_t w, uint32_t h, std::vector<uint8_t>* rgba, const std::string& format = "") {
  fs::path out = ScratchPath(".rgba");
  std::string command = "convert " + (format.empty() ? "" : format + ":") + Quote(file) + "[0] -auto-orient -depth 8 rgba:" +
                        Quote(out) + " 2>&1";
  std::string log;
  if (RunCommand(command, &log) != 0) {
    ADD_FAILURE() << command << "\n" << log;
    return false;
  }
  *rgba = ReadFileBytes(out);
  if (rgba->size() != static_cast<size_t>(w) * h * 4) {
    ADD_FAILURE() << "ImageMagick decoded " << rgba->size() << " bytes, expected " << w << "x" << h;
    return false;
  }
  return true;
}

// Pixel-by-pixel comparison: colour channels within tolerance, alpha exactly
// when the image claims alpha, else ImageMagick must see it opaque.
void ExpectSameAsMagick(const Image& ours, const fs::path& file, const std::string& what, int tolerance = 0,
                        const std::string& format = "") {
  std::vector<uint8_t> theirs;
  if (!MagickRead(file, ours.width, ours.height, &theirs, format)) return;
  int mismatches = 0;
  for (uint32_t y = 0; y < ours.height && mismatches < 5; ++y)
    for (uint32_t x = 0; x < ours.width && mismatches < 5; ++x) {
      uint32_t p = ours.Row(y)[x];
      const uint8_t* t = &theirs[(static_cast<size_t>(y) * ours.width + x) * 4];
      int ours4[4] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF), int(ours.hasAlpha ? p >> 24 : 255)};
      bool transparent = ours.hasAlpha && ours4[3] == 0 && t[3] == 0;  // colour of a clear pixel is free
      for (int c = 0; c < 4 && !transparent; ++c)
        if (std::abs(ours4[c] - t[c]) > (c == 3 ? 0 : tolerance)) {
          ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") channel " << c << " ours " << ours4[c]
                        << " ImageMagick " << int(t[c]);
          ++mismatches;
          break;
        }
    }
}

using Decoder = HRESULT (*)(std::span<const uint8_t>, Image*);

void CheckMagickFile(Decoder decode, const Image& source, const std::string& options, const std::string& output) {
  fs::path file = MagickWrite(source, options, output);
  Image ours;
  ASSERT_EQ(decode(ReadFileBytes(file), &ours), S_OK) << options << " " << output;
  ASSERT_EQ(ours.width, source.width);
  ASSERT_EQ(ours.height, source.height);
  ExpectSameAsMagick(ours, file, options + " " + output);
}

void CheckOwnFile(Decoder decode, const std::vector<uint8_t>& bytes, const std::string& suffix, const std::string& what,
                  const Image* expected = nullptr) {
  fs::path file = ScratchPath(suffix);
  WriteFileBytes(file, bytes);
  Image ours;
  ASSERT_EQ(decode(bytes, &ours), S_OK) << what;
  if (expected) {
    ASSERT_EQ(ours.width, expected->width);
    ASSERT_EQ(ours.height, expected->height);
    for (size_t i = 0; i < ours.PixelCount(); ++i)
      ASSERT_EQ(ours.pixels[i] | 0xFF000000u, expected->pixels[i] | 0xFF000000u) << what << " pixel " << i;
  }
  ExpectSameAsMagick(ours, file, what);
}

#define REQUIRE_MAGICK() \
  if (!HaveProgram("convert")) GTEST_SKIP() << "ImageMagick is not installed"

// --- Small writers for variants ImageMagick does not write -----------------

std::vector<uint8_t> BmpHeader(uint32_t w, int32_t h, uint16_t bits, uint32_t compression,
                               const std::vector<uint32_t>& palette, uint32_t imageSize) {
  std::vector<uint8_t> out = {'B', 'M'};
  uint32_t offset = 14 + 40 + 4 * static_cast<uint32_t>(palette.size());
  PutU32(&out, offset + imageSize);
  PutU32(&out, 0);
  PutU32(&out, offset);
  PutU32(&out, 40);
  PutU32(&out, w);
  PutU32(&out, static_cast<uint32_t>(h));
  PutU16(&out, 1);
  PutU16(&out, bits);
  PutU32(&out, compression);
  PutU32(&out, imageSize);
  PutU32(&out, 2835);
  PutU32(&out, 2835);
  PutU32(&out, static_cast<uint32_t>(palette.size()));
  PutU32(&out, 0);
  for (uint32_t c : palette) PutU32(&out, c & 0x00FFFFFF);
  return out;
}

// Indices of `image` in `palette` (every colour must be there).
std::vector<uint8_t> Indices(const Image& image, const std::vector<uint32_t>& palette) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < image.PixelCount(); ++i)
    out.push_back(static_cast<uint8_t>(
        std::find(palette.begin(), palette.end(), image.pixels[i] & 0x00FFFFFF) - palette.begin()));
  return out;
}

std::vector<uint32_t> PaletteOf(const Image& image) {
  std::vector<uint32_t> palette;
  for (size_t i = 0; i < image.PixelCount(); ++i)
    if (std::find(palette.begin(), palette.end(), image.pixels[i] & 0x00FFFFFF) == palette.end())
      palette.push_back(image.pixels[i] & 0x00FFFFFF);
  return palette;
}

// 4-bit RLE: runs of one index where they repeat, absolute runs elsewhere,
// a delta in the middle of the picture, and an end-of-line on every row.
std::vector<uint8_t> WriteRle4(const Image& image, const std::vector<uint32_t>& palette) {
  auto index = Indices(image, palette);
  std::vector<uint8_t> data;
  for (uint32_t row = 0; row < image.height; ++row) {
    const uint8_t* line = &index[static_cast<size_t>(image.height - 1 - row) * image.width];
    uint32_t x = 0;
    while (x < image.width) {
      uint32_t run = 1;
      while (x + run < image.width && line[x + run] == line[x] && run < 255) ++run;
      if (run >= 3 || image.width - x < 3) {
        data.push_back(static_cast<uint8_t>(run));
        data.push_back(static_cast<uint8_t>(line[x] << 4 | line[x]));
        x += run;
      } else {
        uint32_t n = std::min<uint32_t>(image.width - x, 8);
        data.push_back(0);
        data.push_back(static_cast<uint8_t>(n));
        size_t start = data.size();
        for (uint32_t i = 0; i < n; i += 2)
          data.push_back(static_cast<uint8_t>(line[x + i] << 4 | (i + 1 < n ? line[x + i + 1] : 0)));
        if ((data.size() - start) & 1) data.push_back(0);
        x += n;
      }
    }
    data.push_back(0);
    data.push_back(0);
  }
  data.push_back(0);
  data.push_back(1);
  auto out = BmpHeader(image.width, static_cast<int32_t>(image.height), 4, 2, palette, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A 24-bit BMP stored top-down (negative height).
std::vector<uint8_t> WriteTopDownBmp(const Image& image) {
  uint32_t stride = (image.width * 3 + 3) & ~3u;
  auto out = BmpHeader(image.width, -static_cast<int32_t>(image.height), 24, 0, {}, stride * image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    size_t start = out.size();
    for (uint32_t x = 0; x < image.width; ++x) {
      uint32_t p = image.Row(y)[x];
      out.insert(out.end(), {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)});
    }
    out.resize(start + stride, 0);
  }
  return out;
}

// A 15- or 16-bit Targa (16: the top bit is alpha), in the given origin.
std::vector<uint8_t> WriteTarga16(const Image& image, bool alphaBit, bool topDown, bool rightToLeft) {
  std::vector<uint8_t> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutU16(&out, image.width);
  PutU16(&out, image.height);
  out.push_back(alphaBit ? 16 : 15);
  out.push_back(static_cast<uint8_t>((alphaBit ? 1 : 0) | (rightToLeft ? 0x10 : 0) | (topDown ? 0x20 : 0)));
  for (uint32_t r = 0; r < image.height; ++r)
    for (uint32_t c = 0; c < image.width; ++c) {
      uint32_t p = image.Row(topDown ? r : image.height - 1 - r)[rightToLeft ? image.width - 1 - c : c];
      uint32_t v = ((p >> 19) & 0x1F) << 10 | ((p >> 11) & 0x1F) << 5 | ((p >> 3) & 0x1F);
      if (alphaBit && (p >> 24) >= 0x80) v |= 0x8000;
      PutU16(&out, v);
    }
  return out;
}

// PCX with a header palette: 1 bit in 1 plane, 1 bit in 4 planes, or 4 bits in 1 plane.
std::vector<uint8_t> WritePcx(const Image& image, const std::vector<uint32_t>& palette, int bits, int planes) {
  auto index = Indices(image, palette);
  uint32_t bytesPerLine = ((image.width * bits + 7) / 8 + 1) & ~1u;
  std::vector<uint8_t> out(128, 0);
  out[0] = 0x0A;
  out[1] = 5;
  out[2] = 1;
  out[3] = static_cast<uint8_t>(bits);
  out[8] = static_cast<uint8_t>((image.width - 1) & 0xFF);
  out[9] = static_cast<uint8_t>((image.width - 1) >> 8);
  out[10] = static_cast<uint8_t>((image.height - 1) & 0xFF);
  out[11] = static_cast<uint8_t>((image.height - 1) >> 8);
  for (size_t i = 0; i < palette.size() && i < 16; ++i) {
    out[16 + 3 * i] = static_cast<uint8_t>(palette[i] >> 16);
    out[17 + 3 * i] = static_cast<uint8_t>(palette[i] >> 8);
    out[18 + 3 * i] = static_cast<uint8_t>(palette[i]);
  }
  out[65] = static_cast<uint8_t>(planes);
  out[66] = static_cast<uint8_t>(bytesPerLine & 0xFF);
  out[67] = static_cast<uint8_t>(bytesPerLine >> 8);
  out[68] = 1;
  for (uint32_t y = 0; y < image.height; ++y) {
    std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine) * planes, 0);
    for (uint32_t x = 0; x < image.width; ++x) {
      uint8_t v = index[static_cast<size_t>(y) * image.width + x];
      if (bits == 4) {
        line[x / 2] |= static_cast<uint8_t>(x % 2 ? v : v << 4);
      } else {
        for (int p = 0; p < planes; ++p)
          if (v >> p & 1) line[p * bytesPerLine + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
    for (size_t i = 0; i < line.size();) {  // runs stay within a line
      size_t run = 1;
      while (i + run < line.size() && line[i + run] == line[i] && run < 63) ++run;
      if (run > 1 || (line[i] & 0xC0) == 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
      out.push_back(line[i]);
      i += run;
    }
  }
  return out;
}

// --- BMP --------------------------------------------------------------------

TEST(BmpCodec, MatchesImageMagickOnItsFiles) {
  REQUIRE_MAGICK();
  struct Case {
    std::function<uint32_t(uint32_t, uint32_t)> picture;
    bool alpha;
    std::string options, output;
  } cases[] = {
      {Full, false, "-type TrueColor", "bmp3:bmp"},                                // 24 bits
      {Full, false, "-type TrueColor", "bmp:bmp"},                                 // V5 header
      {Full, false, "", "bmp2:bmp"},                                               // OS/2 core header
      {Translucent, true, "-type TrueColorAlpha", "bmp:bmp"},                      // 32 bits, alpha mask
      {Full, false, "-define bmp:subtype=RGB565", "bmp:bmp"},                      // 16 bits, 5-6-5 fields
      {Full, false, "-define bmp:subtype=RGB555", "bmp:bmp"},                      // 16 bits, 5-5-5
      {Grey, false, "-type Palette", "bmp3:bmp"},                                  // 8 bits
      {Grey, false, "-type Palette -compress RLE", "bmp3:bmp"},                    // RLE8
      {Sixteen, false, "-type Palette", "bmp3:bmp"},                               // 4 bits
      {TwoTone, false, "-type Palette", "bmp3:bmp"},                               // 1 bit
      {Sixteen, false, "-type Palette", "bmp2:bmp"},                               // OS/2 palette
  };
  for (const Case& c : cases) {
    Image source = Make(c.picture);
    source.hasAlpha = c.alpha;
    CheckMagickFile(DecodeBmp, source, c.options, c.output);
  }
}

// 24-bit rows of every padding, the file ending right after the last
// pixel of its last row: every pixel as written, nothing read past the end.
TEST(BmpCodec, TwentyFourBitRowsOfEveryWidthToTheLastByte) {
  for (uint32_t width : {1u, 2u, 3u, 4u, 5u, 13u}) {
    SCOPED_TRACE(width);
    Image source = MakeImage(width, 3, [](uint32_t x, uint32_t y) { return (x * 51) << 16 | (y * 90) << 8 | (x * 7 + 3); });
    std::vector<uint8_t> bytes = BmpOf(source);
    const size_t stride = (width * 3 + 3) & ~3u;
    bytes.resize(bytes.size() - (stride - width * 3));  // the last row (the top one) without its padding
    Image decoded;
    ASSERT_EQ(DecodeBmp(bytes, &decoded), S_OK);
    ASSERT_EQ(decoded.width, width);
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < width; ++x) EXPECT_EQ(decoded.Row(y)[x], source.Row(y)[x]) << x << ", " << y;
  }
}

// ImageMagick's 16-bit BMP3 files are marked as bit fields but carry no mask
// words: the pixels follow the 40-byte header. They read as 5-5-5: as
// ImageMagick decodes the same picture written with its masks (it misreads
// its own file without them, as black).
TEST(BmpCodec, BitFieldsWithoutMasksAreFiveFiveFive) {
  REQUIRE_MAGICK();
  Image source = Make(Full);
  fs::path file = MagickWrite(source, "-define bmp:subtype=RGB555", "bmp3:bmp");
  const std::vector<uint8_t> bytes = ReadFileBytes(file);
  ASSERT_GE(bytes.size(), 54u);
  auto u32 = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24); };
  // The shape this test is about: header of 40 bytes, 16 bits, BI_BITFIELDS,
  // pixels right after the header.
  ASSERT_EQ(u32(14), 40u);
  ASSERT_EQ(bytes[28], 16);
  ASSERT_EQ(u32(30), uint32_t(BI_BITFIELDS));
  ASSERT_EQ(u32(10), 54u);
  Image ours;
  ASSERT_EQ(DecodeBmp(bytes, &ours), S_OK);
  ExpectSameAsMagick(ours, MagickWrite(source, "-define bmp:subtype=RGB555", "bmp:bmp"), "bit fields without masks");
}

TEST(BmpCodec, MatchesImageMagickOnRle4AndTopDown) {
  REQUIRE_MAGICK();
  Image sixteen = Make(Sixteen);
  CheckOwnFile(DecodeBmp, WriteRle4(sixteen, PaletteOf(sixteen)), ".bmp", "RLE4", &sixteen);
  Image full = Make(Full);
  CheckOwnFile(DecodeBmp, WriteTopDownBmp(full), ".bmp", "top-down", &full);
}

// The same 24-bit rows behind every information header size real files use.
TEST(BmpCodec, EveryHeaderSize) {
  Image full = Make(Full);
  auto base = BmpOf(full);
  const std::vector<uint8_t> header(base.begin() + 14, base.begin() + 54), rows(base.begin() + 54, base.end());
  for (uint32_t size : {16u, 52u, 56u, 64u, 108u, 124u}) {
    std::vector<uint8_t> h(header.begin(), header.begin() + std::min<uint32_t>(size, 40));
    h.resize(size, 0);
    for (int i = 0; i < 4; ++i) h[i] = static_cast<uint8_t>(size >> (8 * i));
    std::vector<uint8_t> file = {'B', 'M'};
    PutU32(&file, 14 + size + static_cast<uint32_t>(rows.size()));
    PutU32(&file, 0);
    PutU32(&file, 14 + size);
    file.insert(file.end(), h.begin(), h.end());
    file.insert(file.end(), rows.begin(), rows.end());
    Image ours;
    ASSERT_EQ(DecodeBmp(file, &ours), S_OK) << size;
    for (size_t i = 0; i < ours.PixelCount(); ++i) ASSERT_EQ(ours.pixels[i], full.pixels[i]) << size;
    // ImageMagick misreads the short OS/2 2.x header (16 bytes): not compared there.
    if (size != 16 && HaveProgram("convert")) {
      fs::path path = ScratchPath(".bmp");
      WriteFileBytes(path, file);
      ExpectSameAsMagick(ours, path, "header " + std::to_string(size));
    }
  }
}

TEST(BmpCodec, PackedDibAndRleEdges) {
  // A packed DIB is a BMP file without its 14-byte file header.
  Image full = Make(Full, 5, 3);
  auto file = BmpOf(full);
  Image dib;
  ASSERT_EQ(DecodeDib(std::span(file).subspan(14), &dib), S_OK);
  ASSERT_EQ(dib.width, 5u);
  for (size_t i = 0; i < dib.PixelCount(); ++i) EXPECT_EQ(dib.pixels[i], full.pixels[i]);

  // Bit fields narrower than 8 bits widen by repeating their bits: 4 bits of
  // 0xF are 0xFF (ImageMagick shifts them, giving 0xF0, and is not followed).
  auto fields = BmpHeader(2, 1, 16, BI_ALPHABITFIELDS, {0x0F00, 0x00F0, 0x000F, 0xF000}, 4);
  fields.insert(fields.end(), {0xFF, 0xFF, 0x21, 0x84});
  Image wide;
  ASSERT_EQ(DecodeBmp(fields, &wide), S_OK);
  EXPECT_EQ(wide.Row(0)[0], 0xFFFFFFFFu);
  EXPECT_EQ(wide.Row(0)[1], 0x88442211u);
  EXPECT_TRUE(wide.hasAlpha);

  // RLE8: a delta leaves pixels at index 0; the end of the bitmap ends early.
  std::vector<uint8_t> data = {3, 1, 0, 2, 1, 1, 1, 2, 0, 1};  // row 0: 1 1 1; delta (1,1); then index 2
  auto bytes = BmpHeader(6, 3, 8, BI_RLE8, {0x000000, 0xFF0000, 0x00FF00}, static_cast<uint32_t>(data.size()));
  bytes.insert(bytes.end(), data.begin(), data.end());
  Image rle;
  ASSERT_EQ(DecodeBmp(bytes, &rle), S_OK);
  EXPECT_EQ(rle.Row(2)[0], 0xFFFF0000u);  // bottom row, first pixel
  EXPECT_EQ(rle.Row(2)[3], 0xFF000000u);
  EXPECT_EQ(rle.Row(1)[4], 0xFF00FF00u);  // after the delta: x 4, one row up
  EXPECT_EQ(rle.Row(0)[0], 0xFF000000u);

  // Runs beyond the row are cut; an RLE stream that ends before the last row is truncated.
  data = {200, 1, 0, 1};
  bytes = BmpHeader(6, 3, 8, BI_RLE8, {0x000000, 0xFF0000}, 4);
  bytes.insert(bytes.end(), data.begin(), data.end());
  ASSERT_EQ(DecodeBmp(bytes, &rle), S_OK);
  EXPECT_EQ(rle.Row(1)[0], 0xFF000000u);
  bytes.resize(bytes.size() - 2);
  EXPECT_EQ(DecodeBmp(bytes, &rle), CTL_E_INVALIDPICTURE);
}

TEST(BmpCodec, RefusesHostileHeaders) {
  Image full = Make(Full, 8, 8);
  auto good = BmpOf(full);
  auto patch = [&](size_t at, uint32_t value, int bytes = 4) {
    auto copy = good;
    for (int i = 0; i < bytes; ++i) copy[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return copy;
  };
  const std::vector<uint8_t> cases[] = {
      patch(18, 100000),           // wider than the data
      patch(22, 0x7FFFFFFF),       // taller than the data
      patch(22, 0x80000000),       // INT32_MIN height
      patch(18, 0),                // no width
      patch(26, 2, 2),             // two planes
      patch(28, 7, 2),             // 7 bits per pixel
      patch(30, 4),                // embedded JPEG
      patch(14, 8),                // header size 8
      patch(14, 0xFFFFFF00),       // header beyond the file
      std::vector<uint8_t>(good.begin(), good.begin() + 60),
  };
  for (const auto& bytes : cases) {
    Image image;
    EXPECT_EQ(DecodeBmp(bytes, &image), CTL_E_INVALIDPICTURE);
    EXPECT_FALSE(image.pixels);
  }
  // The pixel limit holds even where the data could fill the picture.
  SetPixelLimit(63);
  Image image;
  EXPECT_EQ(DecodeBmp(good, &image), CTL_E_INVALIDPICTURE);
  SetPixelLimit(0);
  EXPECT_EQ(DecodeBmp(good, &image), S_OK);
}

// --- Targa ------------------------------------------------------------------

TEST(TargaCodec, MatchesImageMagick) {
  REQUIRE_MAGICK();
  struct Case {
    std::function<uint32_t(uint32_t, uint32_t)> picture;
    bool alpha;
    std::string options;
  } cases[] = {
      {Full, false, "-type TrueColor"},                       // type 2, 24 bits
      {Full, false, "-type TrueColor -compress RLE"},         // type 10
      {Translucent, true, "-type TrueColorAlpha"},            // 32 bits
      {Translucent, true, "-type TrueColorAlpha -compress RLE"},
      {Sixteen, false, "-type Palette"},                      // type 1
      {Sixteen, false, "-type Palette -compress RLE"},        // type 9
      {Grey, false, "-type Grayscale"},                       // type 3
      {Grey, false, "-type Grayscale -compress RLE"},         // type 11
  };
  for (const Case& c : cases) {
    Image source = Make(c.picture);
    source.hasAlpha = c.alpha;
    CheckMagickFile(DecodeTarga, source, c.options, "tga:tga");
  }
  Image translucent = Make(Translucent);
  for (bool alphaBit : {false, true})
    for (int origin = 0; origin < 4; ++origin)
      CheckOwnFile(DecodeTarga, WriteTarga16(translucent, alphaBit, origin & 1, origin & 2), ".tga",
                   std::string(alphaBit ? "16" : "15") + "-bit origin " + std::to_string(origin));
}

TEST(TargaCodec, RefusesHostileHeaders) {
  Image full = Make(Full, 8, 8);
  std::vector<uint8_t> good;
  ASSERT_EQ(EncodeTarga(full, &good), S_OK);
  auto patch = [&](size_t at, uint8_t value) {
    auto copy = good;
    copy[at] = value;
    return copy;
  };
  const std::vector<uint8_t> cases[] = {
      patch(2, 4), patch(2, 0), patch(16, 12), patch(13, 0xFF), patch(12, 0), patch(1, 2),
      std::vector<uint8_t>(good.begin(), good.end() - 1), std::vector<uint8_t>(good.begin(), good.begin() + 17),
  };
  for (const auto& bytes : cases) {
    Image image;
    EXPECT_EQ(DecodeTarga(bytes, &image), CTL_E_INVALIDPICTURE);
  }
  // An RLE header claiming 65535 x 65535 pixels in a few bytes is refused before allocating.
  std::vector<uint8_t> tiny = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 24, 0, 0xFF, 1, 2, 3};
  Image image;
  EXPECT_EQ(DecodeTarga(tiny, &image), CTL_E_INVALIDPICTURE);
}

// --- PCX --------------------------------------------------------------------

TEST(PcxCodec, MatchesImageMagick) {
  REQUIRE_MAGICK();
  CheckMagickFile(DecodePcx, Make(Full), "-type TrueColor", "pcx:pcx");  // 24 bits in 3 planes
  CheckMagickFile(DecodePcx, Make(Grey), "-type Palette", "pcx:pcx");    // 8 bits, palette at the end
  CheckMagickFile(DecodePcx, Make(TwoTone), "-type Bilevel", "pcx:pcx");  // 1 bit
  Image sixteen = Make(Sixteen);
  auto palette = PaletteOf(sixteen);
  CheckOwnFile(DecodePcx, WritePcx(sixteen, palette, 4, 1), ".pcx", "4 bits", &sixteen);
  CheckOwnFile(DecodePcx, WritePcx(sixteen, palette, 1, 4), ".pcx", "1 bit, 4 planes", &sixteen);
  // 1 bit in 1 plane: 0 is black and 1 white, as the format defines. Not
  // held against ImageMagick, which reads a set bit as black.
  Image twoTone = Make(TwoTone);
  Image decoded;
  ASSERT_EQ(DecodePcx(WritePcx(twoTone, {0x000000, 0xFFFFFF}, 1, 1), &decoded), S_OK);
  for (size_t i = 0; i < decoded.PixelCount(); ++i) ASSERT_EQ(decoded.pixels[i], twoTone.pixels[i]) << i;
  // With a header palette of two different colours, those colours.
  auto tinted = WritePcx(twoTone, {0x000000, 0xFFFFFF}, 1, 1);
  const uint8_t tint[6] = {0x10, 0x20, 0x30, 0xFF, 0xEE, 0xDD};
  std::copy(tint, tint + 6, tinted.begin() + 16);
  ASSERT_EQ(DecodePcx(tinted, &decoded), S_OK);
  EXPECT_EQ(decoded.Row(0)[0], 0xFFFFEEDDu);
  EXPECT_EQ(decoded.Row(0)[1], 0xFF102030u);
}

TEST(PcxCodec, RefusesHostileHeaders) {
  Image sixteen = Make(Sixteen, 8, 8);
  auto good = WritePcx(sixteen, PaletteOf(sixteen), 4, 1);
  Image image;
  ASSERT_EQ(DecodePcx(good, &image), S_OK);
  auto patch = [&](size_t at, uint8_t value) {
    auto copy = good;
    copy[at] = value;
    return copy;
  };
  const std::vector<uint8_t> cases[] = {
      patch(0, 0x0B), patch(3, 3), patch(65, 2), patch(66, 0), patch(9, 0xFF), patch(11, 0xFF),
      std::vector<uint8_t>(good.begin(), good.end() - 3), std::vector<uint8_t>(good.begin(), good.begin() + 100),
  };
  for (const auto& bytes : cases) EXPECT_EQ(DecodePcx(bytes, &image), CTL_E_INVALIDPICTURE);
}

// --- TIFF, JPEG, GIF through their libraries -----------------------------------

TEST(TiffCodec, ReadsTheLayoutsLibtiffWrites) {
  REQUIRE_MAGICK();
  struct Case {
    std::function<uint32_t(uint32_t, uint32_t)> picture;
    bool alpha;
    std::string options;
    int tolerance;
  } cases[] = {
      {Full, false, "-compress LZW", 0},
      {Full, false, "-compress Zip -define tiff:tile-geometry=16x16", 0},
      {Sixteen, false, "-type Palette", 0},
      {Grey, false, "-type Grayscale -compress None", 0},
      {Translucent, true, "-type TrueColorAlpha", 0},
      {Full, false, "-depth 16", 1},  // libtiff keeps the high byte, ImageMagick rounds
  };
  for (const Case& c : cases) {
    Image source = Make(c.picture);
    source.hasAlpha = c.alpha;
    fs::path file = MagickWrite(source, c.options, "tiff:tif");
    Image ours;
    ASSERT_EQ(DecodeTiff(ReadFileBytes(file), &ours), S_OK) << c.options;
    ExpectSameAsMagick(ours, file, c.options, c.tolerance);
  }
  if (!HaveProgram("tiffcp")) GTEST_SKIP() << "libtiff tools are not installed";
  fs::path contiguous = MagickWrite(Make(Full), "-compress None", "tiff:tif");
  for (std::string options : {"-p separate", "-c packbits -r 3"}) {
    fs::path file = ScratchPath(".tif");
    ASSERT_EQ(RunCommand("tiffcp " + options + " " + Quote(contiguous) + " " + Quote(file)), 0);
    Image ours;
    ASSERT_EQ(DecodeTiff(ReadFileBytes(file), &ours), S_OK) << options;
    ExpectSameAsMagick(ours, file, options);
  }
}

TEST(JpegCodec, ReadsGreyAndCmykLikeImageMagick) {
  REQUIRE_MAGICK();
  struct Case {
    std::function<uint32_t(uint32_t, uint32_t)> picture;
    std::string options;
    int tolerance;
  } cases[] = {
      {Full, "-quality 90", 1},                    // YCbCr: the two decoders' IDCT and upsampling may differ by 1
      {Full, "-quality 90 -interlace JPEG", 1},   // progressive
      {Grey, "-type Grayscale", 0},
      {Full, "-colorspace CMYK", 3},              // Adobe inverted CMYK, converted back to RGB
  };
  for (const Case& c : cases) {
    fs::path file = MagickWrite(Make(c.picture), c.options, "jpg:jpg");
    Image ours;
    ASSERT_EQ(DecodeJpeg(ReadFileBytes(file), &ours), S_OK) << c.options;
    ExpectSameAsMagick(ours, file, c.options, c.tolerance);
  }
}

TEST(GifCodec, FirstFrameWithTransparency) {
  auto bytes = GifOf(3, 2, {0, 1, 2, 2, 1, 0}, {0x112233, 0x445566, 0x778899}, 2);
  Image image;
  ASSERT_EQ(DecodeGif(bytes, &image), S_OK);
  EXPECT_TRUE(image.hasAlpha);
  EXPECT_EQ(image.Row(0)[0], 0xFF112233u);
  EXPECT_EQ(image.Row(0)[2] >> 24, 0u);
  EXPECT_EQ(image.Row(1)[1], 0xFF445566u);
  if (!HaveProgram("convert")) return;
  fs::path file = ScratchPath(".gif");
  WriteFileBytes(file, bytes);
  ExpectSameAsMagick(image, file, "gif");
  bytes.resize(bytes.size() - 6);
  EXPECT_EQ(DecodeGif(bytes, &image), CTL_E_INVALIDPICTURE);
}

TEST(DecodeImage, ChoosesTheDecoderBySignatureAndTriesTargaLast) {
  Image source = Make(Sixteen, 6, 4);
  std::vector<uint8_t> tga;
  ASSERT_EQ(EncodeTarga(source, &tga), S_OK);
  // A Targa with a 10-byte id, colour map type 1 and image type 1 starts like a PCX file.
  std::vector<uint8_t> mapped = {10, 1, 1, 0, 0, 2, 0, 24, 0, 0, 0, 0, 2, 0, 1, 0, 8, 0};
  mapped.insert(mapped.end(), 10, 'i');
  mapped.insert(mapped.end(), {0, 0, 255, 255, 255, 255, 1, 0});  // red, white; pixels 1 0
  struct Case {
    std::vector<uint8_t> bytes;
    ImageFormat format;
  } cases[] = {{BmpOf(source), ImageFormat::Bmp}, {JpegOf(source), ImageFormat::Jpeg},
               {tga, ImageFormat::Targa}, {mapped, ImageFormat::Targa},
               {GifOf(2, 1, {0, 1}, {0, 0xFFFFFF}), ImageFormat::Gif}};
  for (const Case& c : cases) {
    Image image;
    ImageFormat format = ImageFormat::Unknown;
    ASSERT_EQ(DecodeImage(c.bytes, &image, &format), S_OK);
    EXPECT_EQ(format, c.format);
  }
  Image image;
  ASSERT_EQ(DecodeImage(mapped, &image), S_OK);
  EXPECT_EQ(image.Row(0)[0], 0xFFFFFFFFu);  // indices 1 and 0 of a map of red and white
  EXPECT_EQ(image.Row(0)[1], 0xFFFF0000u);
  ImageFormat format = ImageFormat::Bmp;
  EXPECT_EQ(DecodeImage(std::vector<uint8_t>{1, 2, 3}, &image, &format), CTL_E_INVALIDPICTURE);
  EXPECT_EQ(format, ImageFormat::Unknown);
}

// --- Writers ----------------------------------------------------------------

TEST(Writers, PeersReadWhatWeWrite) {
  REQUIRE_MAGICK();
  for (bool alpha : {false, true}) {
    Image source = Make(alpha ? Translucent : Full);
    source.hasAlpha = alpha;
    std::vector<uint8_t> bmp, tga, tif;
    ASSERT_EQ(EncodeBmp(source, &bmp), S_OK);
    ASSERT_EQ(EncodeTarga(source, &tga), S_OK);
    ASSERT_EQ(EncodeTiff(source, &tif), S_OK);
    for (auto [bytes, suffix] : {std::pair{&bmp, ".bmp"}, std::pair{&tga, ".tga"}, std::pair{&tif, ".tif"}}) {
      fs::path file = ScratchPath(suffix);
      WriteFileBytes(file, *bytes);
      ExpectSameAsMagick(source, file, std::string("our ") + suffix + (alpha ? " with alpha" : ""));
      if (HaveProgram("identify")) {
        std::string info;
        EXPECT_EQ(RunCommand("identify -format '%w %h %[channels]' " + Quote(file) + " 2>&1", &info), 0) << info;
        EXPECT_EQ(info.substr(0, 6), "37 23 ") << suffix << ": " << info;
        EXPECT_EQ(info.find("a") != std::string::npos, alpha) << suffix << ": " << info;
      }
      Image back;
      ASSERT_EQ(DecodeImage(*bytes, &back), S_OK) << suffix;
      for (size_t i = 0; i < back.PixelCount(); ++i) ASSERT_EQ(back.pixels[i], source.pixels[i]) << suffix << i;
    }
    if (HaveProgram("tiffinfo")) {
      fs::path file = ScratchPath(".tif");
      WriteFileBytes(file, tif);
      std::string log;
      EXPECT_EQ(RunCommand("tiffinfo " + Quote(file) + " 2>&1", &log), 0) << log;
      EXPECT_NE(log.find("Image Width: 37 Image Length: 23"), std::string::npos) << log;
    }
  }
  Image source = Make(Full);
  std::vector<uint8_t> jpeg;
  ASSERT_EQ(EncodeJpeg(source, 95, &jpeg), S_OK);
  fs::path file = ScratchPath(".jpg");
  WriteFileBytes(file, jpeg);
  Image decoded;
  ASSERT_EQ(DecodeJpeg(jpeg, &decoded), S_OK);
  ExpectSameAsMagick(decoded, file, "our jpeg", 1);
  if (HaveProgram("djpeg")) {
    std::string log;
    EXPECT_EQ(RunCommand("djpeg -pnm " + Quote(file) + " | head -c 2", &log), 0);
    EXPECT_EQ(log, "P6");
  }
}

}  // namespace
