// Images, the pixel limit setting, and decoding by signature.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/imaging/image_codec.h"
#include "platform/imaging/olectl.h"

namespace vantrel::imaging {
namespace {

std::atomic<uint64_t> pixelLimit{0};

uint64_t ReadPixelLimitSetting() {
  if (const char* value = std::getenv("VANTREL_IMAGE_PIXEL_LIMIT")) {
    char* end = nullptr;
    unsigned long long number = std::strtoull(value, &end, 10);
    if (end != value && *end == '\0' && number > 0) return number;
  }
  return uint64_t{1} << 26;
}

}  // namespace

uint64_t PixelLimit() {
  uint64_t value = pixelLimit.load();
  if (value == 0) {
    value = ReadPixelLimitSetting();
    uint64_t expected = 0;
    if (!pixelLimit.compare_exchange_strong(expected, value)) value = expected;
  }
  return value;
}

void SetPixelLimit(uint64_t pixels) { pixelLimit.store(pixels ? pixels : ReadPixelLimitSetting()); }

HRESULT Image::Allocate(uint32_t w, uint32_t h) {
  pixels.reset();
  width = height = 0;
  if (w == 0 || h == 0) return CTL_E_INVALIDPICTURE;
  uint64_t count = static_cast<uint64_t>(w) * h;
  if (count > PixelLimit() || count > SIZE_MAX / 8) return CTL_E_INVALIDPICTURE;
  pixels.reset(new (std::nothrow) uint32_t[count]);
  if (!pixels) return E_OUTOFMEMORY;
  width = w;
  height = h;
  return S_OK;
}

ImageFormat SniffFormat(std::span<const uint8_t> data) {
  auto starts = [&](std::initializer_list<uint8_t> bytes) {
    return data.size() >= bytes.size() && std::memcmp(data.data(), bytes.begin(), bytes.size()) == 0;
  };
  if (starts({'B', 'M'})) return ImageFormat::Bmp;
  if (starts({0xFF, 0xD8, 0xFF})) return ImageFormat::Jpeg;
  if (starts({'G', 'I', 'F', '8'})) return ImageFormat::Gif;
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) ||
      starts({'M', 'M', 0, 43}))
    return ImageFormat::Tiff;
  if (data.size() >= 128 && data[0] == 0x0A && data[1] <= 5 && data[2] <= 1) return ImageFormat::Pcx;
  return ImageFormat::Unknown;
}

HRESULT DecodeImage(std::span<const uint8_t> data, Image* image, ImageFormat* format) {
  ImageFormat sniffed = SniffFormat(data);
  HRESULT hr = CTL_E_INVALIDPICTURE;
  switch (sniffed) {
    case ImageFormat::Bmp:
      hr = DecodeBmp(data, image);
      break;
    case ImageFormat::Jpeg:
      hr = DecodeJpeg(data, image);
      break;
    case ImageFormat::Gif:
      hr = DecodeGif(data, image);
      break;
    case ImageFormat::Tiff:
      hr = DecodeTiff(data, image);
      break;
    case ImageFormat::Pcx:
      hr = DecodePcx(data, image);
      break;
    default:
      break;
  }
  if (FAILED(hr) && hr != E_OUTOFMEMORY && sniffed == ImageFormat::Unknown) {
    hr = DecodeTarga(data, image);
    if (SUCCEEDED(hr)) sniffed = ImageFormat::Targa;
  }
  if (format) *format = SUCCEEDED(hr) ? sniffed : ImageFormat::Unknown;
  return hr;
}

}  // namespace vantrel::imaging
