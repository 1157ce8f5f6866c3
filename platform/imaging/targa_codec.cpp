// Targa reader and writer.
//
// Reads colour-mapped (1, 9), true-colour (2, 10) and greyscale (3, 11)
// images, uncompressed and run-length encoded; 8, 15, 16, 24 and 32 bits per
// pixel; colour maps of 15, 16, 24 or 32 bits; all four origins.
#include <algorithm>
#include <cstring>

#include "platform/com/guarded_call.h"
#include "platform/imaging/byte_reader.h"
#include "platform/imaging/codec_table.h"
#include "platform/imaging/image_codec.h"
#include "platform/imaging/olectl.h"

namespace vantrel::imaging {
namespace {

// Pixels are 0xAARRGGBB words; OR-ing this in makes one fully opaque and keeps its colour.
constexpr uint32_t kOpaque = 0xFF000000u;

// 5 bits to 8 by v * 255 / 31, truncated (as ImageMagick widens them).
uint32_t Scale5(uint32_t v) { return v * 255 / 31; }

// A 15/16-bit value: 5 bits each of red, green and blue, the top bit an
// attribute (alpha) bit when the descriptor says so.
uint32_t From16(uint32_t v, bool alphaBit) {
  // Without an attribute bit the top bit is ignored and the pixel is opaque.
  uint32_t a = alphaBit ? ((v & 0x8000) ? 0xFFu : 0u) : 0xFFu;
  // 0x4210 holds 16 in all three fields; 16 * 255 / 31 = 131, so the result is 0xFF838383.
  return (a << 24) | (Scale5((v >> 10) & 0x1F) << 16) | (Scale5((v >> 5) & 0x1F) << 8) | Scale5(v & 0x1F);
}

// Colours are stored little-endian, blue first: the bytes 10 20 30 at 24 bits give 0xFF302010. The
// caller must make sure that (bits + 7) / 8 bytes are readable at p.
uint32_t ReadColor(const uint8_t* p, uint32_t bits, bool alpha) {
  switch (bits) {
    case 15:
    case 16:
      return From16(p[0] | (p[1] << 8), bits == 16 && alpha);
    case 24:
      return kOpaque | (p[2] << 16) | (p[1] << 8) | p[0];
    case 32:
      return (static_cast<uint32_t>(alpha ? p[3] : 0xFF) << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
    default:
      return kOpaque;
  }
}

}  // namespace

// Checks the header, reads the colour map, then expands the pixels into a local image that is
// moved out at the very end, so a failed decode leaves the caller's image as it was.
HRESULT DecodeTarga(std::span<const uint8_t> data, Image* image) {
  return GuardAllocation([&]() -> HRESULT {
    ByteReader in(data);
    // The fixed header is 18 bytes; the reads at fixed offsets below rely on this check.
    if (data.size() < 18) return CTL_E_INVALIDPICTURE;
    const uint32_t idLength = in.U8(0), mapType = in.U8(1), type = in.U8(2);
    const uint32_t mapFirst = in.U16(3), mapLength = in.U16(5), mapBits = in.U8(7);
    const uint32_t width = in.U16(12), height = in.U16(14), bits = in.U8(16), descriptor = in.U8(17);
    // Bit 3 marks run-length encoding, so 10 is type 2 with packets. The type check that follows
    // tests the full value, so 0 and 8 cannot slip through as base type 0.
    const uint32_t baseType = type & ~8u;
    const bool rle = (type & 8) != 0;
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return CTL_E_INVALIDPICTURE;
    if (mapType > 1 || width == 0 || height == 0 || (descriptor & 0xC0)) return CTL_E_INVALIDPICTURE;
    const uint32_t alphaBits = descriptor & 0x0F;
    switch (baseType) {
      case 1:
        if (mapType != 1 || (bits != 8 && bits != 16)) return CTL_E_INVALIDPICTURE;
        if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) return CTL_E_INVALIDPICTURE;
        break;
      case 2:
        if (bits != 15 && bits != 16 && bits != 24 && bits != 32) return CTL_E_INVALIDPICTURE;
        break;
      case 3:
        if (bits != 8 && bits != 16) return CTL_E_INVALIDPICTURE;  // 16: grey plus alpha
        break;
    }
    // The optional identification field sits between header and colour map and is skipped unread.
    size_t pos = 18 + idLength;
    // Rounded up to whole bytes: a 15-bit entry takes 2.
    const uint32_t mapBytes = (mapBits + 7) / 8;
    std::vector<uint32_t> palette;
    if (mapType == 1) {
      if (!in.Has(pos, static_cast<size_t>(mapLength) * mapBytes)) return CTL_E_INVALIDPICTURE;
      // A true-colour or grey image may carry a colour map too; it is stepped over but not
      // converted.
      if (baseType == 1) {
        palette.resize(mapLength);
        bool mapAlpha = mapBits == 32 || (mapBits == 16 && alphaBits > 0);
        for (uint32_t i = 0; i < mapLength; ++i) palette[i] = ReadColor(in.At(pos + i * mapBytes), mapBits, mapAlpha);
      }
      pos += static_cast<size_t>(mapLength) * mapBytes;
    }
    const uint32_t pixelBytes = (bits + 7) / 8;
    // 64 bits, because 65535 * 65535 pixels of 4 bytes overflow 32.
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    // The identification field can push pos past the end; without the minimum the unsigned
    // subtraction would wrap to a huge size.
    const size_t available = data.size() - std::min(pos, data.size());
    // An uncompressed image must be in the file; a run-length packet holds at
    // most 128 pixels, so the packets must be there too.
    if (!rle && pixels * pixelBytes > available) return CTL_E_INVALIDPICTURE;
    // Each packet takes at least a header byte and one pixel. 1000 pixels at 24 bits need 8
    // packets of 4 bytes, so fewer than 32 bytes cannot be enough. Both size checks come before
    // the image is allocated, so a tiny file cannot claim a huge one.
    if (rle && (pixels + 127) / 128 * (1 + pixelBytes) > available) return CTL_E_INVALIDPICTURE;

    bool alpha = (bits == 32 && alphaBits > 0) || (bits == 16 && baseType == 2 && alphaBits > 0) ||
                 (baseType == 3 && bits == 16);
    // In a mapped image, bits is the width of the index and not of the colour, so alpha follows
    // the map entries, by the same rule as mapAlpha above.
    if (baseType == 1) alpha = mapBits == 32 || (mapBits == 16 && alphaBits > 0);
    auto convert = [&](const uint8_t* p) -> uint32_t {
      switch (baseType) {
        case 1: {
          uint32_t index = bits == 8 ? p[0] : static_cast<uint32_t>(p[0] | (p[1] << 8));
          // The map may start at an index other than 0: with mapFirst 16, index 18 reads entry 2.
          // The first comparison keeps the subtraction from wrapping, and an index outside the map
          // becomes opaque black.
          return index >= mapFirst && index - mapFirst < palette.size() ? palette[index - mapFirst] : kOpaque;
        }
        case 3: {
          uint32_t a = bits == 16 ? p[1] : 0xFF;
          return (a << 24) | (p[0] << 16) | (p[0] << 8) | p[0];
        }
        default:
          return ReadColor(p, bits, alpha);
      }
    };

    Image decoded;
    HRESULT hr = decoded.Allocate(width, height);
    if (FAILED(hr)) return hr;
    // Pixels come in file order; the descriptor says where the first one goes.
    const bool rightToLeft = (descriptor & 0x10) != 0, topDown = (descriptor & 0x20) != 0;
    uint64_t index = 0;
    auto place = [&](uint32_t value) {
      uint32_t row = static_cast<uint32_t>(index / width), column = static_cast<uint32_t>(index % width);
      // In a 4 x 3 image with bottom-left origin, file pixel 1 has row 0 and column 1 and goes to
      // (1, 2); from the right it would go to (2, 2). The index must stay below the pixel count,
      // which both loops ensure.
      uint32_t y = topDown ? row : height - 1 - row, x = rightToLeft ? width - 1 - column : column;
      decoded.Row(y)[x] = value;
      ++index;
    };
    if (!rle) {
      // Needs no bounds check per pixel, as the size test above covered the whole block.
      for (uint64_t i = 0; i < pixels; ++i) place(convert(in.At(pos + i * pixelBytes)));
    } else {
      while (index < pixels) {
        if (pos >= data.size()) return CTL_E_INVALIDPICTURE;
        uint32_t header = in.U8(pos++);
        // The low seven bits hold the count minus one. A last packet running beyond the image is
        // cut to the pixels still missing.
        uint64_t count = std::min<uint64_t>((header & 0x7F) + 1, pixels - index);
        if (header & 0x80) {
          if (!in.Has(pos, pixelBytes)) return CTL_E_INVALIDPICTURE;
          uint32_t value = convert(in.At(pos));
          pos += pixelBytes;
          for (uint64_t i = 0; i < count; ++i) place(value);
        } else {
          // The packet's full length must be present even when the count was cut, and pos moves on
          // by that full length.
          if (!in.Has(pos, ((header & 0x7F) + 1) * pixelBytes)) return CTL_E_INVALIDPICTURE;
          for (uint64_t i = 0; i < count; ++i) place(convert(in.At(pos + i * pixelBytes)));
          pos += ((header & 0x7F) + 1) * pixelBytes;
        }
      }
    }
    if (alpha) {
      // Writers often declare alpha and leave the channel zero: such an image is opaque.
      bool any = false;
      // Stops at the first pixel whose alpha is not zero; one is enough to take the channel as
      // real.
      for (size_t i = 0, n = decoded.PixelCount(); i < n && !any; ++i) any = (decoded.pixels[i] >> 24) != 0;
      if (any)
        decoded.hasAlpha = true;
      else
        for (size_t i = 0, n = decoded.PixelCount(); i < n; ++i) decoded.pixels[i] |= kOpaque;
    }
    *image = std::move(decoded);
    return S_OK;
  });
}

// Appends an uncompressed true-colour file to out, keeping what is already there. Width and height
// are 16-bit fields, hence the limit of 0xFFFF.
HRESULT EncodeTarga(const Image& image, std::vector<uint8_t>* out) {
  return GuardAllocation([&]() -> HRESULT {
    if (!image.pixels || !image.width || !image.height || image.width > 0xFFFF || image.height > 0xFFFF)
      return E_INVALIDARG;
    const bool alpha = image.hasAlpha;
    out->reserve(out->size() + 18 + image.PixelCount() * (alpha ? 4 : 3));
    // Type 2, with no identification field and no colour map. The descriptor counts 8 alpha bits
    // or none and leaves both origin bits clear, which means bottom-left and must match the row
    // order below.
    const uint8_t header[18] = {0,
                                0,
                                2,
                                0, 0, 0, 0, 0,
                                0, 0, 0, 0,
                                static_cast<uint8_t>(image.width & 0xFF), static_cast<uint8_t>(image.width >> 8),
                                static_cast<uint8_t>(image.height & 0xFF), static_cast<uint8_t>(image.height >> 8),
                                static_cast<uint8_t>(alpha ? 32 : 24),
                                static_cast<uint8_t>(alpha ? 8 : 0)};
    out->insert(out->end(), header, header + 18);
    // The test runs before the decrement, so the unsigned counter goes from height - 1 down to 0
    // and stops without wrapping.
    for (uint32_t r = image.height; r-- > 0;) {  // bottom-left origin: last row first
      const uint32_t* row = image.Row(r);
      for (uint32_t x = 0; x < image.width; ++x) {
        out->push_back(row[x] & 0xFF);
        out->push_back((row[x] >> 8) & 0xFF);
        out->push_back((row[x] >> 16) & 0xFF);
        if (alpha) out->push_back(row[x] >> 24);
      }
    }
    return S_OK;
  });
}

// The integer passed to encode is ignored, since this writer has nothing to tune.
const ImageCodec kTargaCodec = {
    .format = ImageFormat::Targa,
    .sniff = nullptr,  // Targa has no signature
    .looseSignature = false,
    .decode = DecodeTarga,
    .encode = [](const Image& image, int, std::vector<uint8_t>* out) { return EncodeTarga(image, out); },
};

}  // namespace vantrel::imaging
