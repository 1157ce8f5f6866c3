// GIF through giflib: the first frame on its logical screen, transparency kept.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gif_lib.h>

#include "platform/com/guarded_call.h"
#include "platform/imaging/codec_table.h"
#include "platform/imaging/image_codec.h"
#include "platform/imaging/olectl.h"

namespace vantrel::imaging {
namespace {

// Read position in the file's bytes. It never passes data.size(), so the subtraction in Read can't
// wrap.
struct Source {
  std::span<const uint8_t> data;
  size_t position = 0;
};

// Input callback for giflib, which hands back the Source given to DGifOpen as UserData. At the end
// of the data it copies what is left and returns the short count; a negative count reads nothing.
int Read(GifFileType* gif, GifByteType* buffer, int count) {
  auto* source = static_cast<Source*>(gif->UserData);
  size_t n = std::min<size_t>(count < 0 ? 0 : count, source->data.size() - source->position);
  std::memcpy(buffer, source->data.data() + source->position, n);
  source->position += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// Expects DGifGetImageDesc to have just succeeded, so that the next lines giflib returns are this
// frame's. The picture is built in a local Image and moved out last, so a failure leaves *image as
// it was.
HRESULT ReadFrame(GifFileType* gif, int transparent, Image* image) {
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!map || frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) return CTL_E_INVALIDPICTURE;
  // The picture is the logical screen, grown to hold a frame that overhangs it.
  int64_t width = std::max<int64_t>(gif->SWidth, int64_t{frame.Left} + frame.Width);
  // A 100 x 80 screen with a 20 x 80 frame at left 90 gives 110 x 80. The sums are 64-bit, so they
  // can't overflow before the limit check.
  int64_t height = std::max<int64_t>(gif->SHeight, int64_t{frame.Top} + frame.Height);
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > PixelLimit()) return CTL_E_INVALIDPICTURE;
  Image decoded;
  HRESULT hr = decoded.Allocate(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  if (FAILED(hr)) return hr;
  bool covers = frame.Left == 0 && frame.Top == 0 && frame.Width == width && frame.Height == height;
  std::fill_n(decoded.pixels.get(), decoded.PixelCount(), 0u);  // uncovered screen: transparent
  decoded.hasAlpha = !covers;

  // All 256 entries are filled because a pixel index is a whole byte: one beyond the colour map
  // gives opaque black.
  uint32_t palette[256];
  for (int i = 0; i < 256; ++i) {
    if (i < map->ColorCount) {
      const GifColorType& c = map->Colors[i];
      palette[i] = 0xFF000000u | (c.Red << 16) | (c.Green << 8) | c.Blue;
    } else {
      palette[i] = 0xFF000000u;
    }
  }
  if (transparent >= 0 && transparent < 256) {
    // Only alpha is cleared, the colour stays: 0xFF102030 becomes 0x00102030.
    palette[transparent] &= 0x00FFFFFF;
    decoded.hasAlpha = true;
  }

  std::vector<GifPixelType> line(frame.Width);
  auto readRow = [&](int y) {
    if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK) return false;
    uint32_t* out = decoded.Row(static_cast<uint32_t>(frame.Top + y)) + frame.Left;
    for (int x = 0; x < frame.Width; ++x) out[x] = palette[line[x]];
    return true;
  };
  if (frame.Interlace) {
    // Interlaced rows arrive in four passes. With a height of 10 they are 0 8, then 4, then 2 6,
    // then 1 3 5 7 9.
    static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = start[pass]; y < frame.Height; y += step[pass])
        if (!readRow(y)) return CTL_E_INVALIDPICTURE;
  } else {
    for (int y = 0; y < frame.Height; ++y)
      if (!readRow(y)) return CTL_E_INVALIDPICTURE;
  }
  *image = std::move(decoded);
  return S_OK;
}

}  // namespace

HRESULT DecodeGif(std::span<const uint8_t> data, Image* image) {
  return GuardAllocation([&]() -> HRESULT {
    if (data.size() < 13) return CTL_E_INVALIDPICTURE;
    // Declared before gif so that it outlives the handle that reads from it.
    Source source{data};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, Read, &error));
    if (!gif) return error == D_GIF_ERR_NOT_ENOUGH_MEM ? E_OUTOFMEMORY : CTL_E_INVALIDPICTURE;
    int transparent = -1;
    for (;;) {
      GifRecordType type;
      if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return CTL_E_INVALIDPICTURE;
      if (type == IMAGE_DESC_RECORD_TYPE) {
        if (DGifGetImageDesc(gif.get()) != GIF_OK) return CTL_E_INVALIDPICTURE;
        return ReadFrame(gif.get(), transparent, image);
      }
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return CTL_E_INVALIDPICTURE;
        // block[0] is the length, block[1] holds the flags and block[4] the transparent index. A
        // later control block replaces an earlier one.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
          transparent = (block[1] & 1) ? block[4] : -1;
        // The remaining sub-blocks must be consumed, or the next record type would be read from
        // the middle of this extension.
        while (block)
          if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return CTL_E_INVALIDPICTURE;
        continue;
      }
      return CTL_E_INVALIDPICTURE;  // the file ends before its first image
    }
  });
}

// With looseSignature false, a GIF that fails to decode is not retried by DecodeImage with the
// codecs that have no sniff.
const ImageCodec kGifCodec = {
    .format = ImageFormat::Gif,
    .sniff = [](std::span<const uint8_t> data) { return StartsWith(data, {'G', 'I', 'F', '8'}); },
    .looseSignature = false,
    .decode = DecodeGif,
    .encode = nullptr,
};

}  // namespace vantrel::imaging
