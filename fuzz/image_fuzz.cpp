// Any image file from untrusted bytes through DecodeImage: the signature picks
// BMP, JPEG, GIF, TIFF or PCX, and Targa is the last try. This is the path of
// picture import, and the only one that reaches TIFF.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/imaging/image_codec.h"

using namespace vantrel::imaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool limited = (SetPixelLimit(1u << 20), true);
  (void)limited;
  Image image;
  ImageFormat format = ImageFormat::Unknown;
  if (SUCCEEDED(DecodeImage(std::span<const uint8_t>(data, size), &image, &format))) {
    volatile uint32_t sum = 0;
    for (size_t i = 0; i < image.PixelCount(); ++i) sum = sum + image.pixels[i];
    std::vector<uint8_t> out;
    EncodeBmp(image, &out);
  }
  return 0;
}
