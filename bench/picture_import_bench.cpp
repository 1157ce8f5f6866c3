// Importing a large JPEG file as a texture (decode, average colour, 64 x 64
// thumbnail preview, stored bytes) beside a bare libjpeg-turbo decode of the
// same file, and a large 24-bit BMP file the same way.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <jpeglib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "model/texture_data.h"
#include "picture/picture_import.h"
#include "platform/com/utf.h"
#include "platform/imaging/image_codec.h"

namespace {

constexpr uint32_t kSide = 4096;

// A 4096 x 4096 picture of smooth gradients with some detail, written once
// in a format of `encode` to a file named `name`.
std::filesystem::path WriteLargePicture(const char* name, HRESULT (*encode)(const vantrel::imaging::Image&,
                                                                          std::vector<uint8_t>*)) {
  vantrel::imaging::Image image;
  if (FAILED(image.Allocate(kSide, kSide))) std::abort();
  for (uint32_t y = 0; y < kSide; ++y) {
    uint32_t* row = image.Row(y);
    for (uint32_t x = 0; x < kSide; ++x)
      row[x] = 0xFF000000u | ((x >> 4) << 16) | ((y >> 4) << 8) | (((x ^ y) & 0x3F) + 96);
  }
  std::vector<uint8_t> bytes;
  if (FAILED(encode(image, &bytes))) std::abort();
  auto file = std::filesystem::temp_directory_path() / name;
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return file;
}

const std::filesystem::path& LargeJpeg() {
  static const std::filesystem::path path = WriteLargePicture(
      "vantrel-bench-4096.jpg", [](const vantrel::imaging::Image& image, std::vector<uint8_t>* out) {
        return vantrel::imaging::EncodeJpeg(image, 90, out);
      });
  return path;
}

const std::filesystem::path& LargeBmp() {
  static const std::filesystem::path path = WriteLargePicture("vantrel-bench-4096.bmp", vantrel::imaging::EncodeBmp);
  return path;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void BM_BareJpegDecode(benchmark::State& state) {
  const auto& path = LargeJpeg();
  std::vector<uint8_t> rgb;
  for (auto _ : state) {
    std::vector<uint8_t> bytes = ReadAll(path);
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), bytes.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    rgb.resize(static_cast<size_t>(info.output_width) * info.output_height * 4);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = rgb.data() + static_cast<size_t>(info.output_scanline) * info.output_width * 4;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(rgb.data());
  }
  state.SetLabel("4096x4096");
}
BENCHMARK(BM_BareJpegDecode)->Unit(benchmark::kMillisecond);

void ImportTexture(benchmark::State& state, const std::filesystem::path& file) {
  const std::u16string path = FromUtf8(file.string());
  for (auto _ : state) {
    CTextureData texture;
    if (FAILED(ImportTextureFile(path.c_str(), &texture))) {
      state.SkipWithError("import failed");
      return;
    }
    benchmark::DoNotOptimize(texture.GetPictureBytes().data());
  }
  state.SetLabel("4096x4096");
}

void BM_ImportJpegTexture(benchmark::State& state) { ImportTexture(state, LargeJpeg()); }
BENCHMARK(BM_ImportJpegTexture)->Unit(benchmark::kMillisecond);

// The file's bytes become the texture's, its pixels are decoded once and the
// thumbnail is drawn from them.
void BM_ImportBmpTexture(benchmark::State& state) { ImportTexture(state, LargeBmp()); }
BENCHMARK(BM_ImportBmpTexture)->Unit(benchmark::kMillisecond);

}  // namespace
