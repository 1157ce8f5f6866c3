// The codec table: one row per file format, defined in the format's codec
// file. Decoding by signature (DecodeImage, SniffFormat) goes through it:
// the codecs whose signature the data carries are asked first, the formats
// without a signature last.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <span>
#include <vector>

#include "platform/imaging/image_codec.h"

namespace vantrel::imaging {

struct ImageCodec {
  ImageFormat format;
  // Whether the data begins with the format's signature; null for a format
  // that has none, which is tried by decoding.
  bool (*sniff)(std::span<const uint8_t> data);
  // The signature is short enough to begin files of a format without one
  // too: when its decode fails, those formats are tried.
  bool looseSignature;
  HRESULT (*decode)(std::span<const uint8_t> data, Image* image);
  // Appends a complete file image; `quality` (1 to 100) matters to lossy
  // formats only. Null for a codec that only reads.
  HRESULT (*encode)(const Image& image, int quality, std::vector<uint8_t>* out);
};

extern const ImageCodec kBmpCodec;
extern const ImageCodec kJpegCodec;
extern const ImageCodec kGifCodec;
extern const ImageCodec kTiffCodec;
extern const ImageCodec kPcxCodec;
extern const ImageCodec kTargaCodec;

// Every row, those with a signature first, in the order they are asked.
std::span<const ImageCodec* const> ImageCodecs();
// The row of `format`, or null for ImageFormat::Unknown.
const ImageCodec* FindImageCodec(ImageFormat format);

// Whether `data` begins with `signature`.
inline bool StartsWith(std::span<const uint8_t> data, std::initializer_list<uint8_t> signature) {
  return data.size() >= signature.size() && std::equal(signature.begin(), signature.end(), data.begin());
}

}  // namespace vantrel::imaging
