// PCX reader: 1 bit (monochrome, or 4 planes of 16 colours), 4 and 8 bits
// with palettes, and 24 bits (32 with alpha) in planes; run-length encoded
// or plain.
#include <algorithm>
#include <cstring>

#include "platform/com/guarded_call.h"
#include "platform/imaging/byte_reader.h"
#include "platform/imaging/codec_table.h"
#include "platform/imaging/image_codec.h"
#include "platform/imaging/olectl.h"

namespace vantrel::imaging {

HRESULT DecodePcx(std::span<const uint8_t> data, Image* image) {
  return GuardAllocation([&]() -> HRESULT {
    ByteReader in(data);
    if (data.size() < 128 || in.U8(0) != 0x0A || in.U8(2) > 1) return CTL_E_INVALIDPICTURE;
    const bool rle = in.U8(2) == 1;
    const uint32_t bits = in.U8(3);
    const uint32_t xmin = in.U16(4), ymin = in.U16(6), xmax = in.U16(8), ymax = in.U16(10);
    const uint32_t planes = in.U8(65), bytesPerLine = in.U16(66);
    if (xmax < xmin || ymax < ymin) return CTL_E_INVALIDPICTURE;
    const uint32_t width = xmax - xmin + 1, height = ymax - ymin + 1;
    const bool mono = bits == 1 && planes == 1, planar16 = bits == 1 && planes == 4;
    const bool indexed4 = bits == 4 && planes == 1, indexed8 = bits == 8 && planes == 1;
    const bool rgb = bits == 8 && (planes == 3 || planes == 4);
    if (!mono && !planar16 && !indexed4 && !indexed8 && !rgb) return CTL_E_INVALIDPICTURE;
    if (bytesPerLine == 0 || static_cast<uint64_t>(bytesPerLine) * 8 < static_cast<uint64_t>(width) * bits)
      return CTL_E_INVALIDPICTURE;

    const size_t lineBytes = static_cast<size_t>(bytesPerLine) * planes;
    const uint64_t total = static_cast<uint64_t>(lineBytes) * height;
    const size_t end = data.size();
    // A run covers at most 63 bytes in 2; plain data is all there.
    const uint64_t least = rle ? (total + 62) / 63 * 2 : total;
    if (least > end - 128) return CTL_E_INVALIDPICTURE;

    uint32_t palette[256];
    for (int i = 0; i < 16; ++i)
      palette[i] = 0xFF000000u | (in.U8(16 + 3 * i) << 16) | (in.U8(17 + 3 * i) << 8) | in.U8(18 + 3 * i);
    for (int i = 16; i < 256; ++i) palette[i] = 0xFF000000u;
    if (mono && palette[0] == palette[1]) {
      // No usable header palette: black and white.
      palette[0] = 0xFF000000u;
      palette[1] = 0xFFFFFFFFu;
    }
    if (indexed8) {
      // The 256-colour palette follows the image data: a 12 byte and 768 bytes.
      if (end >= 128 + 769 && in.U8(end - 769) == 0x0C) {
        for (int i = 0; i < 256; ++i) {
          size_t p = end - 768 + 3 * i;
          palette[i] = 0xFF000000u | (in.U8(p) << 16) | (in.U8(p + 1) << 8) | in.U8(p + 2);
        }
      } else {
        for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
      }
    }

    Image decoded;
    HRESULT hr = decoded.Allocate(width, height);
    if (FAILED(hr)) return hr;
    std::vector<uint8_t> line(lineBytes);
    size_t pos = 128;
    uint32_t run = 0;
    uint8_t runValue = 0;
    for (uint32_t y = 0; y < height; ++y) {
      // Runs may continue from one line to the next.
      for (size_t i = 0; i < lineBytes; ++i) {
        if (!rle) {
          if (pos >= end) return CTL_E_INVALIDPICTURE;
          line[i] = data[pos++];
          continue;
        }
        if (run == 0) {
          if (pos >= end) return CTL_E_INVALIDPICTURE;
          uint8_t b = data[pos++];
          if ((b & 0xC0) == 0xC0) {
            if (pos >= end) return CTL_E_INVALIDPICTURE;
            run = b & 0x3F;
            runValue = data[pos++];
            if (run == 0) {
              --i;  // an empty run writes nothing
              continue;
            }
          } else {
            run = 1;
            runValue = b;
          }
        }
        line[i] = runValue;
        --run;
      }
      uint32_t* out = decoded.Row(y);
      const uint8_t* p = line.data();
      for (uint32_t x = 0; x < width; ++x) {
        if (mono) {
          out[x] = palette[(p[x / 8] >> (7 - x % 8)) & 1];
        } else if (planar16) {
          uint32_t index = 0;
          for (uint32_t plane = 0; plane < 4; ++plane)
            index |= ((p[plane * bytesPerLine + x / 8] >> (7 - x % 8)) & 1) << plane;
          out[x] = palette[index];
        } else if (indexed4) {
          out[x] = palette[(p[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F];
        } else if (indexed8) {
          out[x] = palette[p[x]];
        } else {
          uint32_t a = planes == 4 ? p[3 * bytesPerLine + x] : 0xFF;
          out[x] = (a << 24) | (p[x] << 16) | (p[bytesPerLine + x] << 8) | p[2 * bytesPerLine + x];
        }
      }
    }
    decoded.hasAlpha = rgb && planes == 4;
    *image = std::move(decoded);
    return S_OK;
  });
}

const ImageCodec kPcxCodec = {
    .format = ImageFormat::Pcx,
    // The maker byte, a known version and an encoding, before a 128-byte header.
    .sniff =
        [](std::span<const uint8_t> data) {
          return data.size() >= 128 && data[0] == 0x0A && data[1] <= 5 && data[2] <= 1;
        },
    // A Targa with a 10-byte id can begin the same way.
    .looseSignature = true,
    .decode = DecodePcx,
    .encode = nullptr,
};

}  // namespace vantrel::imaging
