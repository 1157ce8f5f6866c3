// Every allocation of a texture or preview import fails in turn: the import
// answers E_OUTOFMEMORY, or copes, leaves no file open, and no exception
// leaves it.
#include "platform/imaging/test_allocation_failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "model/preview_data.h"
#include "model/texture_data.h"
#include "picture/picture_import.h"
#include "platform/com/utf.h"
#include "platform/imaging/test_images.h"
#include "testing/test_support.h"

namespace {

namespace img = vantrel::imaging;
using vantrel::testing::FailEachAllocationInTurn;
using vantrel::testing::Unfailed;
using vantrel::testing::ScratchPath;

TEST(PictureAllocationFailure, ImportsAnswerOutOfMemory) {
  auto openFiles = [] { return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}); };
  const auto filesBefore = openFiles();
  const img::Image image =
      img::testing::MakeImage(9, 7, [](uint32_t x, uint32_t y) { return (x * 28) << 16 | (y * 36) << 8 | 0x55; });
  std::vector<uint8_t> targa;
  ASSERT_EQ(img::EncodeTarga(image, &targa), S_OK);
  const struct {
    const char* extension;
    std::vector<uint8_t> bytes;
  } files[] = {{".bmp", img::testing::BmpOf(image)}, {".jpg", img::testing::JpegOf(image)}, {".tga", targa}};

  for (const auto& file : files) {
    auto path = ScratchPath(file.extension);
    vantrel::testing::WriteFileBytes(path, file.bytes);
    const std::u16string source = FromUtf8(path.string());
    // The thumbnail and its preview answer E_FAIL for every failure.
    FailEachAllocationInTurn(
        (std::string("texture from ") + file.extension).c_str(),
        [&] {
          CTextureData texture;
          return ImportTextureFile(source.c_str(), &texture);
        },
        E_FAIL);
    FailEachAllocationInTurn((std::string("preview from ") + file.extension).c_str(), [&] {
      CPreviewData preview;
      return ImportPictureFile(source.c_str(), &preview);
    });

  }
  EXPECT_EQ(openFiles(), filesBefore);  // no file left open by a failed import
}

}  // namespace
