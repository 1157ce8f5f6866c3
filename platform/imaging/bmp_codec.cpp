// BMP and packed-DIB reader and BMP writer.
//
// Reads every header real files use (OS/2 1.x core header, OS/2 2.x,
// BITMAPINFOHEADER and its V2 to V5 extensions), 1, 4, 8, 16, 24 and 32 bits
// per pixel, RLE8 and RLE4, bit fields, bottom-up and top-down rows.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/com/guarded_call.h"
#include "platform/imaging/byte_reader.h"
#include "platform/imaging/codec_table.h"
#include "platform/imaging/image_codec.h"
#include "platform/imaging/olectl.h"

namespace vantrel::imaging {
namespace {

// Turns BMP files and bare DIB blocks into 32-bit pixels with alpha in the top byte, and writes
// such pixels back as BMP. Both decode entry points meet in DecodeAt: ReadLayout fills a DibLayout
// from the header, masks and palette, then DecodeRle or DecodeRows fills a new image from it. That
// layout is the only state the steps share, and the pixel readers use its bit count, masks and
// pixel offset without testing them again, so ReadLayout has to succeed first.
constexpr uint32_t kOpaque = 0xFF000000u;

// One bit-field channel. Position and width are worked out from the mask once, so that Get stays
// cheap for each pixel.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(uint32_t m = 0) : mask(m) {
    // A zero mask leaves `bits` at 0, which marks the channel as absent.
    if (!m) return;
    shift = std::countr_zero(m);
    // The span from the lowest to the highest set bit: 0x03E0 has 5 trailing and 22 leading zeros,
    // so shift is 5 and bits is 32 - 22 - 5 = 5.
    bits = 32 - std::countl_zero(m) - shift;
  }
  // The channel's value widened to 8 bits by repeating its bit pattern.
  uint32_t Get(uint32_t pixel) const {
    if (!bits) return 0;
    uint32_t v = (pixel & mask) >> shift;
    // A wider channel keeps its top 8 bits.
    if (bits >= 8) return (v >> (bits - 8)) & 0xFF;
    uint32_t out = 0;
    int filled = 0;
    // For 5 bits and v = 22 (10110), two rounds give 1011010110 with filled = 10, and dropping the
    // low 2 bits leaves 10110101 = 181. A full channel of 31 becomes 255, which a plain shift left
    // would miss.
    while (filled < 8) {
      out = (out << bits) | v;
      filled += bits;
    }
    return (out >> (filled - 8)) & 0xFF;
  }
};

struct DibLayout {
  uint32_t headerSize = 0;
  int64_t width = 0;
  int64_t height = 0;  // absolute
  bool topDown = false;
  uint32_t bitCount = 0;
  uint32_t compression = BI_RGB;
  bool core = false;
  // Red, green, blue, alpha; a zero alpha mask means the pixels carry no alpha.
  uint32_t masks[4] = {};
  uint32_t palette[256] = {};
  uint32_t colors = 0;
  size_t pixelOffset = 0;
};

// `at` is where the DIB header starts. `fileOffset` is the pixel position the file header gave, or
// 0 when the pixels simply follow the header, masks and palette.
HRESULT ReadLayout(const ByteReader& in, size_t at, size_t fileOffset, DibLayout* dib) {
  uint32_t hs = in.U32(at);
  // U32 answers 0 past the end, so reading the size before the check does no harm. After this line
  // the whole declared header is known to lie in the data.
  if (!in.Has(at, 4) || hs < 12 || (hs > 12 && hs < 16) || hs > 4096 || !in.Has(at, hs)) return CTL_E_INVALIDPICTURE;
  dib->headerSize = hs;
  int64_t height;
  uint32_t planes, clrUsed = 0;
  bool os2v2 = false;
  if (hs == 12) {
    dib->core = true;
    dib->width = in.U16(at + 4);
    height = in.U16(at + 6);
    planes = in.U16(at + 8);
    dib->bitCount = in.U16(at + 10);
  } else {
    // These sizes matter because the same compression numbers have other meanings in an OS/2 2.x
    // header.
    os2v2 = hs != 40 && hs != 52 && hs != 56 && hs < 108;
    dib->width = in.I32(at + 4);
    height = in.I32(at + 8);
    planes = in.U16(at + 12);
    dib->bitCount = in.U16(at + 14);
    // A header may stop early. Fields beyond its size take their defaults, or the bytes that
    // follow it would be read as header fields.
    dib->compression = hs >= 20 ? in.U32(at + 16) : BI_RGB;
    clrUsed = hs >= 36 ? in.U32(at + 32) : 0;
    if (hs >= 52)
      for (int i = 0; i < (hs >= 56 ? 4 : 3); ++i) dib->masks[i] = in.U32(at + 40 + 4 * i);
  }
  if (planes != 1 || dib->width <= 0 || height == 0 || height == INT32_MIN) return CTL_E_INVALIDPICTURE;
  dib->topDown = height < 0;
  dib->height = height < 0 ? -height : height;
  uint32_t bpp = dib->bitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return CTL_E_INVALIDPICTURE;
  switch (dib->compression) {
    case BI_RGB:
      break;
    case BI_RLE8:
    case BI_RLE4:
      if (os2v2 && dib->compression == BI_RLE8 && bpp == 8) break;
      // Run-length data goes with one bit depth, 8 for RLE8 and 4 for RLE4, and with bottom-up
      // rows, the order in which DecodeRle counts.
      if (bpp != (dib->compression == BI_RLE8 ? 8u : 4u) || dib->topDown) return CTL_E_INVALIDPICTURE;
      break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
      if (os2v2 || (bpp != 16 && bpp != 32)) return CTL_E_INVALIDPICTURE;  // OS/2 3 is Huffman 1D
      break;
    default:
      return CTL_E_INVALIDPICTURE;  // embedded JPEG/PNG and OS/2 RLE24 are not read
  }

  size_t next = at + hs;
  bool defaultMasks = dib->compression == BI_RGB;
  // Only the 40-byte header has its masks behind it; longer ones hold them inside, where they were
  // read above.
  if (hs == 40 && (dib->compression == BI_BITFIELDS || dib->compression == BI_ALPHABITFIELDS)) {
    int count = dib->compression == BI_ALPHABITFIELDS ? 4 : 3;
    // With the header at 14 and three masks, `next` is 54 and the masks would end at 66, so a
    // pixel offset of 54 leaves no room for them.
    if (fileOffset != 0 && fileOffset < next + 4u * count) {
      // Marked as bit fields, but the pixels start where the masks would
      // (ImageMagick writes such files): the default masks, as the platform
      // takes them.
      defaultMasks = true;
    } else {
      if (!in.Has(next, 4u * count)) return CTL_E_INVALIDPICTURE;
      for (int i = 0; i < count; ++i) dib->masks[i] = in.U32(next + 4 * i);
      next += 4u * count;
    }
  }
  // Five bits per channel at 16 bits per pixel, eight at 32, and no alpha, so the unused top bits
  // never turn pixels transparent.
  if (defaultMasks) {
    if (bpp == 16) {
      dib->masks[0] = 0x7C00, dib->masks[1] = 0x03E0, dib->masks[2] = 0x001F, dib->masks[3] = 0;
    } else if (bpp == 32) {
      dib->masks[0] = 0xFF0000, dib->masks[1] = 0xFF00, dib->masks[2] = 0xFF, dib->masks[3] = 0;
    }
  }
  if (dib->compression == BI_BITFIELDS && hs < 56) dib->masks[3] = 0;

  // Core palettes hold blue, green, red triples; the others add a fourth byte, which is skipped.
  size_t entry = dib->core ? 3 : 4;
  if (bpp <= 8) {
    uint32_t maximum = 1u << bpp;
    // Zero stands for a full palette, and a count too large for the depth is cut: 4 bits per pixel
    // never give more than 16 colors.
    dib->colors = clrUsed == 0 || clrUsed > maximum ? maximum : clrUsed;
    // A palette cut short by the pixel data offset keeps the entries present.
    size_t available = (in.size() > next ? in.size() - next : 0) / entry;
    // With `next` at 54 and pixels at 454, only 400 / 4 = 100 entries are read, even if the header
    // declares 256.
    if (fileOffset > next) available = std::min(available, (fileOffset - next) / entry);
    uint32_t present = static_cast<uint32_t>(std::min<size_t>(dib->colors, available));
    if (present == 0) return CTL_E_INVALIDPICTURE;
    for (uint32_t i = 0; i < present; ++i) {
      size_t p = next + i * entry;
      dib->palette[i] = kOpaque | (in.U8(p + 2) << 16) | (in.U8(p + 1) << 8) | in.U8(p);
    }
    // The rest becomes opaque black, so any 8-bit index finds a color and the pixel loops need no
    // range test.
    for (uint32_t i = present; i < 256; ++i) dib->palette[i] = kOpaque;
    // Skips the declared entries, not those present or usable: 20 entries at 4 bits per pixel fill
    // 16 colors but take 80 bytes. A count above 256 is ignored here.
    next += std::max<size_t>(dib->colors, clrUsed > 256 ? 0 : clrUsed) * entry;
  } else if (clrUsed && clrUsed <= 256) {
    next += clrUsed * entry;  // a palette hint for display devices; not used
  }
  dib->pixelOffset = fileOffset ? fileOffset : next;
  // At least one byte must follow, so the later `in.size() - pixelOffset` cannot wrap around.
  if (dib->pixelOffset >= in.size()) return CTL_E_INVALIDPICTURE;
  return S_OK;
}

HRESULT DecodeRle(const ByteReader& in, const DibLayout& dib, Image* image) {
  const uint32_t w = image->width, h = image->height;
  bool four = dib.compression == BI_RLE4;
  // Pixels that no run reaches, after a delta or an early end of line or bitmap, keep palette
  // entry 0.
  for (uint32_t y = 0; y < h; ++y) std::fill_n(image->Row(y), w, dib.palette[0]);
  size_t pos = dib.pixelOffset, end = in.size();
  uint32_t x = 0, row = 0;  // row counts from the bottom
  // Writes outside the image are dropped, but x still advances, so a run that is too long does not
  // spill into the next row.
  auto put = [&](uint32_t index) {
    if (x < w && row < h) image->Row(h - 1 - row)[x] = dib.palette[index & 0xFF];
    ++x;
  };
  while (row < h) {
    // Data may end without an end marker only when the last row is already full.
    if (pos + 2 > end) return row + 1 >= h && x >= w ? S_OK : CTL_E_INVALIDPICTURE;
    uint32_t count = in.U8(pos), value = in.U8(pos + 1);
    pos += 2;
    if (count) {
      // RLE4 alternates the two halves of the byte: count 5 with value 0x12 gives 1, 2, 1, 2, 1.
      for (uint32_t i = 0; i < count && x < w; ++i) put(four ? (i & 1 ? value & 0x0F : value >> 4) : value);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++row;
    } else if (value == 1) {  // end of bitmap
      return S_OK;
    } else if (value == 2) {  // delta
      if (pos + 2 > end) return CTL_E_INVALIDPICTURE;
      // A delta may leave the image. A row past the top ends the loop, and a column past the right
      // edge is handled by `put`.
      x += in.U8(pos);
      row += in.U8(pos + 1);
      pos += 2;
    } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
      // Five 4-bit pixels take 3 bytes, and the padding below moves `pos` by 4.
      size_t bytes = four ? (value + 1) / 2 : value;
      if (pos + bytes > end) return CTL_E_INVALIDPICTURE;
      for (uint32_t i = 0; i < value; ++i) {
        uint32_t b = in.U8(pos + (four ? i / 2 : i));
        put(four ? (i & 1 ? b & 0x0F : b >> 4) : b);
      }
      pos += bytes + (bytes & 1);
    }
  }
  return S_OK;
}

// Blue, green, red byte triples to opaque 32-bit pixels. All but the last
// pixel are read as 4 bytes at once (the fourth byte, the next pixel's blue,
// is replaced by the opaque alpha), so that the row is not read past its end.
void Widen24(const uint8_t* src, uint32_t count, uint32_t* out) {
  // The copy below puts blue in the low byte only on a little-endian machine.
  static_assert(std::endian::native == std::endian::little);
  uint32_t x = 0;
  for (; x + 1 < count; ++x, src += 3) {
    uint32_t bgr;
    std::memcpy(&bgr, src, 4);
    out[x] = bgr | kOpaque;
  }
  if (x < count) out[x] = kOpaque | (src[2] << 16) | (src[1] << 8) | src[0];
}

HRESULT DecodeRows(const ByteReader& in, const DibLayout& dib, Image* image) {
  const uint32_t w = image->width, h = image->height, bpp = dib.bitCount;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, so the stride is 16 while only
  // 15 bytes hold pixels. The last row may lack its padding, hence `lastRow`.
  uint64_t stride = ((static_cast<uint64_t>(w) * bpp + 31) / 32) * 4;
  uint64_t lastRow = (static_cast<uint64_t>(w) * bpp + 7) / 8;
  uint64_t need = stride * (h - 1) + lastRow;
  if (need > in.size() - dib.pixelOffset) return CTL_E_INVALIDPICTURE;  // must fit in the file
  Channel red(dib.masks[0]), green(dib.masks[1]), blue(dib.masks[2]), alpha(dib.masks[3]);
  for (uint32_t r = 0; r < h; ++r) {
    // At does no bounds check; the size test above covers every row read here.
    const uint8_t* src = in.At(dib.pixelOffset + r * stride);
    uint32_t* out = image->Row(dib.topDown ? r : h - 1 - r);
    switch (bpp) {
      case 1:
      case 4:
      case 8: {
        uint32_t perByte = 8 / bpp, mask = (1u << bpp) - 1;
        for (uint32_t x = 0; x < w; ++x) {
          // The leftmost pixel sits in the highest bits: at 4 bits per pixel x = 0 shifts by 4 and
          // x = 1 by 0.
          uint32_t shift = 8 - bpp * (x % perByte + 1);
          out[x] = dib.palette[(src[x / perByte] >> shift) & mask];
        }
        break;
      }
      case 24:
        Widen24(src, w, out);
        break;
      case 16:
      case 32:
        for (uint32_t x = 0; x < w; ++x) {
          uint32_t p = bpp == 16 ? static_cast<uint32_t>(src[0] | (src[1] << 8))
                                 : static_cast<uint32_t>(src[0] | (src[1] << 8) | (src[2] << 16)) |
                                       (static_cast<uint32_t>(src[3]) << 24);
          src += bpp / 8;
          uint32_t a = alpha.bits ? alpha.Get(p) : 0xFF;
          out[x] = (a << 24) | (red.Get(p) << 16) | (green.Get(p) << 8) | blue.Get(p);
        }
        break;
    }
  }
  if (alpha.bits) {
    // An alpha mask over an all-zero channel is a common writer's slip: such a
    // file is opaque.
    bool any = false;
    for (size_t i = 0, n = image->PixelCount(); i < n && !any; ++i) any = (image->pixels[i] >> 24) != 0;
    if (any)
      image->hasAlpha = true;
    else
      for (size_t i = 0, n = image->PixelCount(); i < n; ++i) image->pixels[i] |= kOpaque;
  }
  return S_OK;
}

HRESULT DecodeAt(std::span<const uint8_t> data, size_t at, size_t fileOffset, Image* image) {
  ByteReader in(data);
  DibLayout dib;
  HRESULT hr = ReadLayout(in, at, fileOffset, &dib);
  if (FAILED(hr)) return hr;
  if (dib.width > UINT32_MAX || dib.height > UINT32_MAX) return CTL_E_INVALIDPICTURE;
  bool rle = dib.compression == BI_RLE8 || dib.compression == BI_RLE4;
  // Run-length data is left out, since its compressed size says little about the number of pixels.
  if (!rle) {
    // Check the size against the file before allocating anything.
    uint64_t stride = ((static_cast<uint64_t>(dib.width) * dib.bitCount + 31) / 32) * 4;
    // The product stays below 2^64: both sides are under 2^31 and the stride is at most 4 bytes
    // per pixel.
    if (stride * static_cast<uint64_t>(dib.height - 1) > in.size() - dib.pixelOffset) return CTL_E_INVALIDPICTURE;
  }
  // Decoding into a local image leaves the caller's untouched on failure.
  Image decoded;
  hr = decoded.Allocate(static_cast<uint32_t>(dib.width), static_cast<uint32_t>(dib.height));
  if (FAILED(hr)) return hr;
  hr = rle ? DecodeRle(in, dib, &decoded) : DecodeRows(in, dib, &decoded);
  if (FAILED(hr)) return hr;
  *image = std::move(decoded);
  return S_OK;
}

}  // namespace

HRESULT DecodeBmp(std::span<const uint8_t> data, Image* image) {
  return GuardAllocation([&]() -> HRESULT {
    if (data.size() < 14 + 12 || data[0] != 'B' || data[1] != 'M') return CTL_E_INVALIDPICTURE;
    uint32_t offBits = ByteReader(data).U32(10);
    // An offset inside the headers is a writer's error: use the natural one.
    if (offBits < 14 + 12 || offBits >= data.size()) offBits = 0;
    // The DIB header follows the 14-byte file header; an offset of 0 lets ReadLayout work out
    // where the pixels start.
    return DecodeAt(data, 14, offBits, image);
  });
}

// A packed DIB has no file header, so its pixels are taken to follow the palette directly.
HRESULT DecodeDib(std::span<const uint8_t> data, Image* image) {
  return GuardAllocation([&] { return DecodeAt(data, 0, 0, image); });
}

// Appends a bottom-up file to `out`: 24 bits per pixel, or 32 with a 108-byte header and an alpha
// mask when the image has alpha.
HRESULT EncodeBmp(const Image& image, std::vector<uint8_t>* out) {
  if (!image.pixels || !image.width || !image.height || image.width > INT32_MAX || image.height > INT32_MAX)
    return E_INVALIDARG;
  const bool alpha = image.hasAlpha;
  const uint32_t headerSize = alpha ? 108 : 40;
  // Five pixels of 3 bytes give (15 + 3) & ~3 = 16.
  const uint64_t stride = alpha ? image.width * 4ull : (image.width * 3ull + 3) & ~3ull;
  const uint64_t imageSize = stride * image.height;
  const uint64_t total = 14 + headerSize + imageSize;
  // The file size field holds only 32 bits.
  if (total > UINT32_MAX) return E_INVALIDARG;
  return GuardAllocation([&] {
    // Reserving the full size puts the one possible allocation failure before the first byte, so
    // `out` never ends up with half a file.
    out->reserve(out->size() + total);
    out->push_back('B');
    out->push_back('M');
    PutU32(out, static_cast<uint32_t>(total));
    PutU32(out, 0);
    PutU32(out, 14 + headerSize);
    PutU32(out, headerSize);
    PutU32(out, image.width);
    // A positive height announces bottom-up rows, which the loop below must match.
    PutU32(out, image.height);
    PutU16(out, 1);
    PutU16(out, alpha ? 32 : 24);
    PutU32(out, alpha ? BI_BITFIELDS : BI_RGB);
    PutU32(out, static_cast<uint32_t>(imageSize));
    PutU32(out, 3780);  // 96 pixels per inch
    PutU32(out, 3780);
    PutU32(out, 0);
    PutU32(out, 0);
    if (alpha) {
      PutU32(out, 0x00FF0000);
      PutU32(out, 0x0000FF00);
      PutU32(out, 0x000000FF);
      PutU32(out, 0xFF000000);
      PutU32(out, 0x73524742);  // 'sRGB'
      // These 48 bytes complete the header: 40 + 16 of masks + 4 + 48 = 108.
      out->insert(out->end(), 36 + 12, 0);  // end points and gamma: unused with sRGB
    }
    for (uint32_t r = image.height; r-- > 0;) {
      const uint32_t* row = image.Row(r);
      size_t start = out->size();
      for (uint32_t x = 0; x < image.width; ++x) {
        uint32_t p = row[x];
        out->push_back(p & 0xFF);
        out->push_back((p >> 8) & 0xFF);
        out->push_back((p >> 16) & 0xFF);
        if (alpha) out->push_back(p >> 24);
      }
      while (out->size() - start < stride) out->push_back(0);
    }
  });
}

// The encode entry ignores its int argument, as this format has no such setting here.
const ImageCodec kBmpCodec = {
    .format = ImageFormat::Bmp,
    .sniff = [](std::span<const uint8_t> data) { return StartsWith(data, {'B', 'M'}); },
    .looseSignature = false,
    .decode = DecodeBmp,
    .encode = [](const Image& image, int, std::vector<uint8_t>* out) { return EncodeBmp(image, out); },
};

}  // namespace vantrel::imaging
