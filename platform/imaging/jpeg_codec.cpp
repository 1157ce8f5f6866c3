// JPEG through libjpeg-turbo: baseline and progressive, greyscale, RGB, YCbCr,
// CMYK and YCCK; written as baseline YCbCr.
//
// libjpeg reports fatal errors through a callback that must not return; it
// jumps back with longjmp, so the functions below keep no object with a
// destructor alive between setjmp and the jump.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/com/guarded_call.h"
#include "platform/imaging/codec_table.h"
#include "platform/imaging/image_codec.h"
#include "platform/imaging/olectl.h"

namespace vantrel::imaging {
namespace {

// Hostile progressive files can repeat scans without end; real ones use a few dozen.
constexpr int kMaxScans = 500;

struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
  bool truncated;
  bool outOfMemory;
};

struct ProgressManager {
  jpeg_progress_mgr base;
  j_decompress_ptr cinfo;
};

void ErrorExit(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (errors->base.msg_code == JERR_OUT_OF_MEMORY) errors->outOfMemory = true;
  longjmp(errors->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level < 0 && errors->base.msg_code == JWRN_JPEG_EOF) errors->truncated = true;
}

void OutputMessage(j_common_ptr) {}

void Progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    d->err->msg_code = JERR_NOT_COMPILED;
    ErrorExit(cinfo);
  }
}

void SetUpErrors(ErrorManager* errors) {
  jpeg_std_error(&errors->base);
  errors->base.error_exit = ErrorExit;
  errors->base.emit_message = EmitMessage;
  errors->base.output_message = OutputMessage;
  errors->truncated = false;
  errors->outOfMemory = false;
}

// Reads the header and fills image; answers S_OK or a failure. With a
// minimum size, decodes at the smallest of the scales 1/8, 1/4, 1/2 and 1
// that still gives at least that many pixels each way (libjpeg's scaled
// inverse DCT, far cheaper than decoding all and shrinking); fullWidth and
// fullHeight receive the size of the whole image. No C++ object lives across
// the setjmp.
HRESULT Decompress(const uint8_t* data, size_t size, uint32_t minWidth, uint32_t minHeight, Image* image,
                   uint32_t* fullWidth, uint32_t* fullHeight) {
  jpeg_decompress_struct cinfo;
  ErrorManager errors;
  jpeg_progress_mgr progress;
  JSAMPROW rows[1];
  volatile HRESULT result = CTL_E_INVALIDPICTURE;
  cinfo.err = &errors.base;
  SetUpErrors(&errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return errors.outOfMemory ? E_OUTOFMEMORY : result;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = 1024L * 1024 * 1024;
  progress.progress_monitor = Progress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) longjmp(errors.jump, 1);
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  if (cinfo.image_width == 0 || cinfo.image_height == 0 ||
      static_cast<uint64_t>(cinfo.image_width) * cinfo.image_height > PixelLimit())
    longjmp(errors.jump, 1);
  *fullWidth = cinfo.image_width;
  *fullHeight = cinfo.image_height;
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  if (minWidth || minHeight) {
    for (unsigned denom = 8; denom > 1; denom /= 2) {
      if ((cinfo.image_width + denom - 1) / denom >= minWidth && (cinfo.image_height + denom - 1) / denom >= minHeight) {
        cinfo.scale_denom = denom;
        break;
      }
    }
  }
  jpeg_calc_output_dimensions(&cinfo);
  result = image->Allocate(cinfo.output_width, cinfo.output_height);
  if (FAILED(result)) longjmp(errors.jump, 1);
  result = CTL_E_INVALIDPICTURE;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != image->width || cinfo.output_height != image->height ||
      cinfo.output_components != 4)
    longjmp(errors.jump, 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    rows[0] = reinterpret_cast<JSAMPROW>(image->Row(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, rows, 1);
    if (errors.truncated) longjmp(errors.jump, 1);
  }
  if (cmyk) {
    // Adobe writes CMYK inverted (0 is full ink); others write it plain.
    bool inverted = cinfo.saw_Adobe_marker;
    for (size_t i = 0, n = image->PixelCount(); i < n; ++i) {
      uint32_t p = image->pixels[i];
      uint32_t c = p & 0xFF, m = (p >> 8) & 0xFF, y = (p >> 16) & 0xFF, k = p >> 24;
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      uint32_t r = (c * k + 127) / 255, g = (m * k + 127) / 255, b = (y * k + 127) / 255;
      image->pixels[i] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return errors.truncated ? CTL_E_INVALIDPICTURE : S_OK;
}

HRESULT Compress(const Image& image, int quality, unsigned char** buffer, unsigned long* size) {
  jpeg_compress_struct cinfo;
  ErrorManager errors;
  JSAMPROW rows[1];
  cinfo.err = &errors.base;
  SetUpErrors(&errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return errors.outOfMemory ? E_OUTOFMEMORY : E_FAIL;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, buffer, size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.density_unit = 1;  // dots per inch
  cinfo.X_density = cinfo.Y_density = 96;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    rows[0] = reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(image.Row(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return S_OK;
}

}  // namespace

HRESULT DecodeJpeg(std::span<const uint8_t> data, Image* image) {
  uint32_t width = 0, height = 0;
  return DecodeJpegReduced(data, 0, 0, image, &width, &height);  // guarded there
}

HRESULT DecodeJpegReduced(std::span<const uint8_t> data, uint32_t minWidth, uint32_t minHeight, Image* image,
                          uint32_t* fullWidth, uint32_t* fullHeight) {
  return GuardAllocation([&]() -> HRESULT {
    if (data.size() < 4 || data.size() > 0xFFFFFFFFu) return CTL_E_INVALIDPICTURE;
    Image decoded;
    HRESULT hr = Decompress(data.data(), data.size(), minWidth, minHeight, &decoded, fullWidth, fullHeight);
    if (FAILED(hr)) return hr;
    *image = std::move(decoded);
    return S_OK;
  });
}

HRESULT EncodeJpeg(const Image& image, int quality, std::vector<uint8_t>* out) {
  if (!image.pixels || !image.width || !image.height || image.width > 65500 || image.height > 65500)
    return E_INVALIDARG;
  if (quality < 1 || quality > 100) quality = 75;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  HRESULT hr = Compress(image, quality, &buffer, &size);
  if (SUCCEEDED(hr)) hr = GuardAllocation([&] { out->insert(out->end(), buffer, buffer + size); });
  std::free(buffer);  // libjpeg's buffer, allocated with malloc
  return hr;
}

const ImageCodec kJpegCodec = {
    .format = ImageFormat::Jpeg,
    .sniff = [](std::span<const uint8_t> data) { return StartsWith(data, {0xFF, 0xD8, 0xFF}); },
    .looseSignature = false,
    .decode = DecodeJpeg,
    .encode = EncodeJpeg,
};

}  // namespace vantrel::imaging
