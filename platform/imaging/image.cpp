// Images, the pixel limit setting, and decoding by signature.
#include <atomic>
#include <cstdlib>

#include "platform/imaging/codec_table.h"
#include "platform/imaging/image_codec.h"
#include "platform/imaging/olectl.h"
#include "platform/memory/large_mapping.h"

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

// Pixels of 4 MiB and more are mappings. Up to 128 MiB they are in huge
// pages, and the most recently freed one is kept for the next picture of its
// size: pictures are often made and dropped in turn (decode, measure,
// thumbnail), and fresh memory costs the OS's zeroing of every page. Larger
// ones are never kept, and are in system pages: huge pages of that much
// fresh memory took the kernel longer to find and clear (often more than a
// second for 256 MiB on a busy machine) than the faults they save.
constexpr size_t kLargestKept = size_t{128} << 20;

constinit memory::MappingPool pixelMappings({
    .mapFrom = size_t{4} << 20,
    .hugePages = true,
    .keepCount = 1,
    .keepLargest = kLargestKept,
    .keepTotal = kLargestKept,
    .reuseExactSize = true,
    .newestFirst = true,
});

constinit memory::MappingPool largePixelMappings({
    .mapFrom = kLargestKept,
    .hugePages = false,
});

// The pool of a block, by its size (as asked for, or as allocated: a block
// of the first pool never grows beyond kLargestKept).
memory::MappingPool& PoolFor(size_t bytes) { return bytes > kLargestKept ? largePixelMappings : pixelMappings; }

}  // namespace

void PixelFree::operator()(uint32_t* pixels) const { PoolFor(bytes).Release(pixels, bytes); }

PixelBuffer AllocatePixels(size_t count, bool zeroed) {
  if (count == 0 || count > SIZE_MAX / 8) return nullptr;
  size_t bytes = 0;
  void* memory = PoolFor(count * sizeof(uint32_t)).Allocate(count * sizeof(uint32_t), zeroed, &bytes);
  return PixelBuffer(static_cast<uint32_t*>(memory), PixelFree{bytes});
}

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
  pixels = AllocatePixels(static_cast<size_t>(count), false);
  if (!pixels) return E_OUTOFMEMORY;
  width = w;
  height = h;
  return S_OK;
}

namespace {

constexpr const ImageCodec* kCodecs[] = {&kBmpCodec, &kJpegCodec, &kGifCodec, &kTiffCodec, &kPcxCodec, &kTargaCodec};

const ImageCodec* ClaimingCodec(std::span<const uint8_t> data) {
  for (const ImageCodec* codec : kCodecs)
    if (codec->sniff && codec->sniff(data)) return codec;
  return nullptr;
}

}  // namespace

std::span<const ImageCodec* const> ImageCodecs() { return kCodecs; }

const ImageCodec* FindImageCodec(ImageFormat format) {
  for (const ImageCodec* codec : kCodecs)
    if (codec->format == format) return codec;
  return nullptr;
}

ImageFormat SniffFormat(std::span<const uint8_t> data) {
  const ImageCodec* codec = ClaimingCodec(data);
  return codec ? codec->format : ImageFormat::Unknown;
}

HRESULT DecodeImage(std::span<const uint8_t> data, Image* image, ImageFormat* format) {
  const ImageCodec* claiming = ClaimingCodec(data);
  HRESULT hr = claiming ? claiming->decode(data, image) : CTL_E_INVALIDPICTURE;
  ImageFormat decoded = claiming ? claiming->format : ImageFormat::Unknown;
  if (FAILED(hr) && hr != E_OUTOFMEMORY && (!claiming || claiming->looseSignature)) {
    for (const ImageCodec* codec : kCodecs) {
      if (codec->sniff) continue;
      hr = codec->decode(data, image);
      if (SUCCEEDED(hr)) {
        decoded = codec->format;
        break;
      }
      if (hr == E_OUTOFMEMORY) break;
    }
  }
  if (format) *format = SUCCEEDED(hr) ? decoded : ImageFormat::Unknown;
  return hr;
}

}  // namespace vantrel::imaging
