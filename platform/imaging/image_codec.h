// Image codecs: decoding file images into 32-bit pixels and writing them.
//
// BMP/DIB, Targa and PCX are our own codecs; JPEG goes through libjpeg-turbo,
// TIFF through libtiff, GIF through giflib. Decoders check every length
// against the data before they allocate or read; none allocates more than the
// pixel limit setting (VANTREL_IMAGE_PIXEL_LIMIT, default 2^26 pixels), and an
// uncompressed image must fit in its file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/com/hresult.h"

namespace vantrel::imaging {

// Pixel memory. Large buffers are mapped from the OS (in huge pages where
// the OS offers them: a 4096 x 4096 picture then costs a few dozen page
// faults instead of sixteen thousand); small ones come from malloc.
struct PixelFree {
  size_t bytes = 0;  // the buffer's size, as its allocation gave it
  void operator()(uint32_t* pixels) const;
};
using PixelBuffer = std::unique_ptr<uint32_t[], PixelFree>;
// Null when count is 0 or the memory is not there.
PixelBuffer AllocatePixels(size_t count, bool zeroed);

// Pixels are 32-bit values 0xAARRGGBB (in memory: blue, green, red, alpha),
// rows top-down without gaps. Alpha is meaningful only with hasAlpha; an
// opaque image has 0xFF there.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelBuffer pixels;
  bool hasAlpha = false;

  uint32_t* Row(uint32_t y) { return pixels.get() + static_cast<size_t>(y) * width; }
  const uint32_t* Row(uint32_t y) const { return pixels.get() + static_cast<size_t>(y) * width; }
  size_t PixelCount() const { return static_cast<size_t>(width) * height; }
  // Sets the size and allocates uninitialised pixels; refuses an empty size
  // or one above the pixel limit (CTL_E_INVALIDPICTURE), or E_OUTOFMEMORY.
  HRESULT Allocate(uint32_t w, uint32_t h);
};

enum class ImageFormat { Unknown, Bmp, Jpeg, Gif, Tiff, Targa, Pcx };

// The format named by the file's signature (Targa has none: never answered).
ImageFormat SniffFormat(std::span<const uint8_t> data);

// The pixel limit setting.
uint64_t PixelLimit();
void SetPixelLimit(uint64_t pixels);

// Decoders answer S_OK, CTL_E_INVALIDPICTURE for data they cannot decode
// (damaged, truncated, unsupported variant, over the limit) or E_OUTOFMEMORY.
HRESULT DecodeBmp(std::span<const uint8_t> data, Image* image);  // a BMP file
HRESULT DecodeDib(std::span<const uint8_t> data, Image* image);  // a packed DIB: header, colours, rows
HRESULT DecodeJpeg(std::span<const uint8_t> data, Image* image);
// A JPEG decoded at a reduced scale (1/8, 1/4 or 1/2) when that still gives
// at least minWidth x minHeight pixels; fullWidth and fullHeight receive the
// size of the whole image.
HRESULT DecodeJpegReduced(std::span<const uint8_t> data, uint32_t minWidth, uint32_t minHeight, Image* image,
                          uint32_t* fullWidth, uint32_t* fullHeight);
HRESULT DecodeGif(std::span<const uint8_t> data, Image* image);  // first frame; transparency kept
HRESULT DecodeTiff(std::span<const uint8_t> data, Image* image);  // first directory
HRESULT DecodeTarga(std::span<const uint8_t> data, Image* image);
HRESULT DecodePcx(std::span<const uint8_t> data, Image* image);
// By signature: BMP, JPEG, GIF, TIFF, PCX; Targa as the last try.
HRESULT DecodeImage(std::span<const uint8_t> data, Image* image, ImageFormat* format = nullptr);

// Writers append a complete file image to out.
// BMP: 24 bits bottom-up, or 32 bits with an alpha mask when the image has alpha.
HRESULT EncodeBmp(const Image& image, std::vector<uint8_t>* out);
HRESULT EncodeJpeg(const Image& image, int quality, std::vector<uint8_t>* out);
// Targa: uncompressed true colour (type 2), 24 bits or 32 with alpha, bottom-left origin.
HRESULT EncodeTarga(const Image& image, std::vector<uint8_t>* out);
// TIFF: 8-bit RGB (RGBA with alpha), LZW.
HRESULT EncodeTiff(const Image& image, std::vector<uint8_t>* out);

}  // namespace vantrel::imaging
