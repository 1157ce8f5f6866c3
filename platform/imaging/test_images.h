// Images and streams the imaging tests build.
#pragma once

#include <cstring>
#include <functional>
#include <vector>

#include <gif_lib.h>

#include "platform/imaging/image_codec.h"
#include "platform/memory/hglobal_stream.h"

namespace vantrel::imaging::testing {

// An opaque image whose pixel (x, y) is color(x, y) (0x00RRGGBB).
inline Image MakeImage(uint32_t width, uint32_t height, const std::function<uint32_t(uint32_t, uint32_t)>& color) {
  Image image;
  if (FAILED(image.Allocate(width, height))) return image;
  // The top byte is forced to 0xFF, so color need only give RGB: 0x00102030 is stored as
  // 0xFF102030.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) image.Row(y)[x] = 0xFF000000u | color(x, y);
  return image;
}

inline std::vector<uint8_t> BmpOf(const Image& image) {
  std::vector<uint8_t> bytes;
  EncodeBmp(image, &bytes);
  return bytes;
}

inline std::vector<uint8_t> JpegOf(const Image& image, int quality = 95) {
  std::vector<uint8_t> bytes;
  EncodeJpeg(image, quality, &bytes);
  return bytes;
}

// A GIF of palette indices (row-major) with an optional transparent index.
inline std::vector<uint8_t> GifOf(int width, int height, const std::vector<uint8_t>& indices,
                                  const std::vector<uint32_t>& colors, int transparent = -1) {
  std::vector<uint8_t> out;
  // giflib takes a plain function pointer, so the lambda captures nothing and finds the vector
  // through UserData, the first argument of EGifOpen. Answering count tells giflib that all of it
  // was written.
  auto write = [](GifFileType* gif, const GifByteType* data, int count) {
    auto* sink = static_cast<std::vector<uint8_t>*>(gif->UserData);
    sink->insert(sink->end(), data, data + count);
    return count;
  };
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write, &error);
  // A GIF colour table holds a power of two of entries: 5 colours give a table of 8, whose last 3
  // entries stay black.
  int mapSize = 2;
  while (mapSize < static_cast<int>(colors.size())) mapSize *= 2;
  std::vector<GifColorType> entries(mapSize);
  for (size_t i = 0; i < colors.size(); ++i)
    entries[i] = {static_cast<GifByteType>(colors[i] >> 16), static_cast<GifByteType>(colors[i] >> 8),
                  static_cast<GifByteType>(colors[i])};
  ColorMapObject* map = GifMakeMapObject(mapSize, entries.data());
  // Graphics control extensions belong to GIF89a; the version is set first because the screen
  // descriptor call writes the header.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, width, height, 8, 0, map);
  // The extension applies to the image that follows it, so it goes before the image descriptor.
  if (transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = transparent;
    GifByteType block[4];
    EGifGCBToExtension(&gcb, block);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block);
  }
  EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
  // EGifPutLine takes a non-const row and may mask it in place, so each row is copied out of
  // indices, which must hold width * height entries.
  std::vector<GifPixelType> line(width);
  for (int y = 0; y < height; ++y) {
    std::memcpy(line.data(), indices.data() + static_cast<size_t>(y) * width, width);
    EGifPutLine(gif, line.data(), width);
  }
  // Closing writes the trailer, so out is complete only from here on.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

inline ComPtr<IStream> StreamOf(const std::vector<uint8_t>& bytes) {
  ComPtr<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  ULONG written = 0;
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER zero{};
  // Writing left the position at the end; a reader starts from the first byte.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

inline std::vector<uint8_t> StreamBytes(IStream* stream) {
  STATSTG stat{};
  // Without the name, there is no string to free afterwards.
  stream->Stat(&stat, STATFLAG_NONAME);
  std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  // Keeps only what was really read.
  bytes.resize(read);
  return bytes;
}

}  // namespace vantrel::imaging::testing
