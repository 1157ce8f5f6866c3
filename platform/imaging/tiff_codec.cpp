// TIFF through libtiff: any layout its RGBA interface reads (strips or tiles,
// any bit depth, palette, greyscale, RGB, CMYK, YCbCr, the usual
// compressions); written as 8-bit RGB or RGBA with LZW.
#include <algorithm>
#include <cstring>
#include <string_view>

#include <tiffio.h>

#include "platform/com/guarded_call.h"
#include "platform/imaging/codec_table.h"
#include "platform/imaging/image_codec.h"
#include "platform/imaging/olectl.h"

namespace vantrel::imaging {
namespace {

// A growable byte file for libtiff's client interface.
struct MemoryFile {
  std::span<const uint8_t> input;
  std::vector<uint8_t>* output = nullptr;
  uint64_t position = 0;
  bool outOfMemory = false;  // a write failed for want of memory

  uint64_t Size() const { return output ? output->size() : input.size(); }
  const uint8_t* Data() const { return output ? output->data() : input.data(); }
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t count) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (count <= 0 || file->position >= file->Size()) return 0;
  uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), file->Size() - file->position);
  std::memcpy(buffer, file->Data() + file->position, n);
  file->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t count) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (!file->output || count < 0) return -1;
  // libtiff calls this: no exception may leave it.
  const HRESULT hr = GuardAllocation([&] {
    uint64_t end = file->position + static_cast<uint64_t>(count);
    if (end > file->output->size()) file->output->resize(end);
    std::memcpy(file->output->data() + file->position, buffer, static_cast<size_t>(count));
    file->position = end;
  });
  if (FAILED(hr)) {
    file->outOfMemory = true;
    return -1;
  }
  return count;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  uint64_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->Size() : 0;
  uint64_t target = base + offset;
  if (target > (uint64_t{1} << 40)) return static_cast<toff_t>(-1);
  file->position = target;
  return target;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->Size(); }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// libtiff reports a failed allocation only through its handlers, in words
// that speak of memory or space (or of an insertion into its tables that
// failed); a size beyond the limit of the open options (or a memory-mapped
// file) is the file's fault, not a lack of memory.
bool SpeaksOfLackOfMemory(std::string_view text) {
  if (text.find("beyond") != text.npos || text.find("limit") != text.npos || text.find("mapped") != text.npos)
    return false;
  for (std::string_view word : {"memory", "Memory", "No space", "allocate", "malloc(", "Insertion in"})
    if (text.find(word) != text.npos) return true;
  return false;
}

// Keeps libtiff quiet; notes in *user (a bool) a failure for want of memory.
int QuietHandler(TIFF*, void* user, const char*, const char* format, va_list) {
  if (user && format && SpeaksOfLackOfMemory(format)) *static_cast<bool*>(user) = true;
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// lackedMemory, when given, is set when libtiff fails for want of memory.
std::unique_ptr<TIFF, TiffCloser> Open(MemoryFile* file, const char* mode, bool* lackedMemory = nullptr) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) {
    if (lackedMemory) *lackedMemory = true;
    return nullptr;
  }
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, 512 * 1024 * 1024);
  TIFFOpenOptionsSetErrorHandlerExtR(options, QuietHandler, lackedMemory);
  TIFFOpenOptionsSetWarningHandlerExtR(options, QuietHandler, lackedMemory);
  TIFF* tif = TIFFClientOpenExt("memory", mode, file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                UnmapProc, options);
  TIFFOpenOptionsFree(options);
  return std::unique_ptr<TIFF, TiffCloser>(tif);
}

HRESULT Decode(std::span<const uint8_t> data, Image* image, bool* lackedMemory) {
  if (data.size() < 8) return CTL_E_INVALIDPICTURE;
  MemoryFile file{data};
  auto tif = Open(&file, "rm", lackedMemory);
  if (!tif) return CTL_E_INVALIDPICTURE;
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif.get(), message)) return CTL_E_INVALIDPICTURE;
  uint32_t width = 0, height = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  Image decoded;
  HRESULT hr = decoded.Allocate(width, height);
  if (FAILED(hr)) return hr;
  uint16_t extraCount = 0;
  uint16_t* extraTypes = nullptr;
  bool unassociated = false;
  if (TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0) {
    decoded.hasAlpha = true;
    unassociated = extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
  }
  uint16_t bits = 0, samples = 0, planar = 0, photometric = 0;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  if (unassociated && bits == 8 && samples == 4 && planar == PLANARCONFIG_CONTIG &&
      photometric == PHOTOMETRIC_RGB && !TIFFIsTiled(tif.get())) {
    // Straight RGBA rows: read them as they are (the RGBA interface would
    // premultiply them and lose the colour under low alpha).
    tmsize_t lineSize = TIFFScanlineSize(tif.get());
    if (lineSize < static_cast<tmsize_t>(width) * 4) return CTL_E_INVALIDPICTURE;
    std::vector<uint8_t> line(static_cast<size_t>(lineSize));
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    bool bottomUp = orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_BOTRIGHT;
    bool mirrored = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT;
    for (uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0) return CTL_E_INVALIDPICTURE;
      uint32_t* out = decoded.Row(bottomUp ? height - 1 - y : y);
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = &line[static_cast<size_t>(x) * 4];
        out[mirrored ? width - 1 - x : x] =
            static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
      }
    }
    *image = std::move(decoded);
    return S_OK;
  }
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, decoded.pixels.get(), ORIENTATION_TOPLEFT, 1))
    return CTL_E_INVALIDPICTURE;
  // libtiff gives R in the low byte; ours is B. It premultiplies straight alpha: undo that.
  for (size_t i = 0, n = decoded.PixelCount(); i < n; ++i) {
    uint32_t p = decoded.pixels[i];
    uint32_t a = decoded.hasAlpha ? p >> 24 : 0xFF;
    uint32_t r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
    if (unassociated && a > 0 && a < 0xFF) {
      r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
      g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
      b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
    }
    decoded.pixels[i] = a << 24 | r << 16 | g << 8 | b;
  }
  *image = std::move(decoded);
  return S_OK;
}

}  // namespace

HRESULT DecodeTiff(std::span<const uint8_t> data, Image* image) {
  // What libtiff could not do for want of memory answers E_OUTOFMEMORY, not
  // CTL_E_INVALIDPICTURE.
  bool lackedMemory = false;
  const HRESULT hr = GuardAllocation([&] { return Decode(data, image, &lackedMemory); });
  return FAILED(hr) && lackedMemory ? E_OUTOFMEMORY : hr;
}

HRESULT EncodeTiff(const Image& image, std::vector<uint8_t>* out) {
  return GuardAllocation([&]() -> HRESULT {
    if (!image.pixels || !image.width || !image.height) return E_INVALIDARG;
    std::vector<uint8_t> bytes;
    MemoryFile file{{}, &bytes};
    {
      auto tif = Open(&file, "w");
      if (!tif) return file.outOfMemory ? E_OUTOFMEMORY : E_FAIL;
      const uint16_t samples = image.hasAlpha ? 4 : 3;
      TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, image.width);
      TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, image.height);
      TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, samples);
      TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
      TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
      TIFFSetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
      TIFFSetField(tif.get(), TIFFTAG_XRESOLUTION, 96.0f);
      TIFFSetField(tif.get(), TIFFTAG_YRESOLUTION, 96.0f);
      if (image.hasAlpha) {
        uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
      }
      TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif.get(), 0));
      std::vector<uint8_t> row(static_cast<size_t>(image.width) * samples);
      for (uint32_t y = 0; y < image.height; ++y) {
        const uint32_t* in = image.Row(y);
        for (uint32_t x = 0; x < image.width; ++x) {
          uint8_t* o = &row[static_cast<size_t>(x) * samples];
          o[0] = (in[x] >> 16) & 0xFF;
          o[1] = (in[x] >> 8) & 0xFF;
          o[2] = in[x] & 0xFF;
          if (samples == 4) o[3] = in[x] >> 24;
        }
        if (TIFFWriteScanline(tif.get(), row.data(), y, 0) < 0) return file.outOfMemory ? E_OUTOFMEMORY : E_FAIL;
      }
      if (!TIFFWriteDirectory(tif.get())) return file.outOfMemory ? E_OUTOFMEMORY : E_FAIL;
    }  // closing may still write
    if (file.outOfMemory) return E_OUTOFMEMORY;
    out->insert(out->end(), bytes.begin(), bytes.end());
    return S_OK;
  });
}

const ImageCodec kTiffCodec = {
    .format = ImageFormat::Tiff,
    // Classic TIFF (42) and BigTIFF (43), in either byte order.
    .sniff =
        [](std::span<const uint8_t> data) {
          return StartsWith(data, {'I', 'I', 42, 0}) || StartsWith(data, {'M', 'M', 0, 42}) ||
                 StartsWith(data, {'I', 'I', 43, 0}) || StartsWith(data, {'M', 'M', 0, 43});
        },
    .looseSignature = false,
    .decode = DecodeTiff,
    .encode = [](const Image& image, int, std::vector<uint8_t>* out) { return EncodeTiff(image, out); },
};

}  // namespace vantrel::imaging
