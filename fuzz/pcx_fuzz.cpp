// PCX images from untrusted bytes: decoding answers an image or an error,
// never a crash, a hang, a read outside the input or an allocation beyond
// the pixel limit; a decoded image must hold every pixel it claims.
#include <cstdint>
#include <span>

#include "platform/imaging/image_codec.h"

using namespace vantrel::imaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool limited = (SetPixelLimit(1u << 20), true);
  (void)limited;
  std::span<const uint8_t> bytes(data, size);
  Image image;
  if (SUCCEEDED(DecodePcx(bytes, &image))) {
    volatile uint32_t sum = 0;
    for (size_t i = 0; i < image.PixelCount(); ++i) sum = sum + image.pixels[i];
  }
  return 0;
}
