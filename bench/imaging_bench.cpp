// Picture objects on a 4096 x 4096 JPEG: decoding through OleLoadPicture
// beside libjpeg-turbo's bare decode of the same bytes, and the average
// colour and the 64 x 64 thumbnail of the decoded picture. Targets: the
// OleLoadPicture decode within 1.2 times the bare decode; the average and the
// thumbnail each cheaper than the decode. On a busy machine compare them with
// --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "picture_helper/picture_helper.h"
#include "platform/imaging/image_codec.h"
#include "platform/memory/hglobal_stream.h"

namespace {

constexpr uint32_t kSide = 4096;

// Smooth gradients with some detail, encoded once per process.
const std::vector<uint8_t>& Jpeg4096() {
  static const std::vector<uint8_t> bytes = [] {
    vantrel::imaging::Image image;
    if (FAILED(image.Allocate(kSide, kSide))) std::abort();
    for (uint32_t y = 0; y < kSide; ++y) {
      uint32_t* row = image.Row(y);
      for (uint32_t x = 0; x < kSide; ++x)
        row[x] = 0xFF000000u | ((x >> 4) << 16) | ((y >> 4) << 8) | (((x * 7 ^ y * 3) & 0x7F) + 64);
    }
    std::vector<uint8_t> out;
    if (FAILED(vantrel::imaging::EncodeJpeg(image, 90, &out))) std::abort();
    return out;
  }();
  return bytes;
}

ComPtr<IStream> StreamOver(const std::vector<uint8_t>& bytes) {
  ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) std::abort();
  ULONG written = 0;
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  return stream;
}

void Rewind(IStream* stream) {
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

ComPtr<IPicture> LoadedPicture() {
  auto stream = StreamOver(Jpeg4096());
  Rewind(stream.get());
  ComPtr<IPicture> picture;
  if (FAILED(LoadPictureFromStream(stream.get(), picture.put()))) std::abort();
  return picture;
}

void BM_Imaging_BareLibjpegDecode4096(benchmark::State& state) {
  const auto& bytes = Jpeg4096();
  std::vector<uint8_t> rgb(static_cast<size_t>(kSide) * kSide * 3);
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = rgb.data() + static_cast<size_t>(cinfo.output_scanline) * kSide * 3;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(rgb.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_Imaging_BareLibjpegDecode4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Imaging_OleLoadPictureJpeg4096(benchmark::State& state) {
  auto stream = StreamOver(Jpeg4096());
  for (auto _ : state) {
    Rewind(stream.get());
    ComPtr<IPicture> picture;
    if (FAILED(OleLoadPicture(stream.get(), 0, FALSE, IID_IPicture, picture.put_void()))) {
      state.SkipWithError("OleLoadPicture failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_Imaging_OleLoadPictureJpeg4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Imaging_GetAverageColor4096(benchmark::State& state) {
  auto picture = LoadedPicture();
  for (auto _ : state) {
    // A helper lives for one question: the pixel copy is made every time.
    CPictureHelper helper(picture.get());
    LONG reflectance = 0;
    COLORREF color = 0;
    if (FAILED(helper.GetAverageColor(&reflectance, &color))) {
      state.SkipWithError("GetAverageColor failed");
      break;
    }
    benchmark::DoNotOptimize(color);
  }
}
BENCHMARK(BM_Imaging_GetAverageColor4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Imaging_CreateThumbnail4096(benchmark::State& state) {
  auto picture = LoadedPicture();
  for (auto _ : state) {
    CPictureHelper helper(picture.get());
    HBITMAP thumbnail = helper.CreateThumbnail();
    if (!thumbnail) {
      state.SkipWithError("CreateThumbnail failed");
      break;
    }
    DeleteObject(thumbnail);
  }
}
BENCHMARK(BM_Imaging_CreateThumbnail4096)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
