/*
 * Checks picture import and export end to end on files in scratch paths. Tests on the fixture
 * start from a small pattern file of 7 x 5 pixels and are skipped without ImageMagick; the plain
 * tests build their images in memory. Results are judged by decoding the stored bytes again, by
 * fingerprints of those bytes, or by letting ImageMagick, tiffinfo and djpeg read the exported
 * files, so that an error shared by the kit's own reader and writer would still show.
 */
#include "picture/picture_import.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "model/model3d_descr.h"
#include "model/preview_data.h"
#include "model/texture_data.h"
#include "picture/picture_test_images.h"
#include "platform/com/guid.h"
#include "platform/com/utf.h"
#include "platform/imaging/test_images.h"
#include "platform/memory/hglobal_stream.h"
#include "testing/test_support.h"

namespace {

using vantrel::testing::ReadFileBytes;
using vantrel::testing::RunCommand;
using vantrel::testing::ScratchPath;

std::u16string Wide(const std::filesystem::path& path) { return FromUtf8(path.string()); }

// The pixels a record's stored picture decodes to.
MagickPixels StoredPixels(const CPictureData& record) {
  const std::vector<uint8_t>& bytes = record.GetPictureBytes();
  ComPtr<IStream> stream;
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with a
  // result cannot do.
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  LARGE_INTEGER start{};
  // The write leaves the position at the end of the stream; the decoder has to start at the first
  // byte.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  ComPtr<IPicture> picture;
  MagickPixels result;
  // A failed decode is not reported here: result goes back as constructed, so callers check width
  // and height before they index the pixels.
  if (SUCCEEDED(LoadPictureFromStream(stream.get(), picture.put())))
    PicturePixels(picture.get(), &result.width, &result.height, &result.pixels);
  return result;
}

// A skip in SetUp keeps the test body from running, so tests on this fixture may use ImageMagick
// without asking again.
class PictureImport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  }
};

TEST_F(PictureImport, TextureGetsNameIdAndThumbnail) {
  auto folder = ScratchPath("");
  std::filesystem::create_directories(folder);
  auto source = WriteTestPattern(".jpg");
  // The name has two dots, so the test shows that only the last extension is dropped and
  // "Oak.Light" stays whole.
  std::filesystem::rename(source, folder / "Oak.Light.jpg");

  CTextureData texture;
  // Set before the import to show that the parameters the import has no reason to touch survive
  // it.
  texture.GetParams().Length = 2.5;
  ASSERT_EQ(ImportTextureFile(Wide(folder / "Oak.Light.jpg").c_str(), &texture), S_OK);
  EXPECT_EQ(texture.GetParams().Name, u"Oak.Light");
  EXPECT_EQ(texture.GetParams().Length, 2.5);
  GUID first = texture.GetParams().TextureID;
  EXPECT_FALSE(IsEqualGUID(first, GUID_NULL));
  ASSERT_EQ(texture.GetPreviewCount(), 1u);
  EXPECT_EQ(texture.GetPreview(0)->Size, 64);
  MagickPixels thumbnail = StoredPixels(*texture.GetPreview(0));
  EXPECT_EQ(thumbnail.width, 64u);
  EXPECT_EQ(thumbnail.height, 64u);
  // A 7 x 5 picture fitted on white: the top row is outside the picture.
  EXPECT_EQ(thumbnail.pixels.front(), 0x00FFFFFFu);

  // A second import into the same texture appends its thumbnail to the previews already there,
  // hence 2, and gives another id.
  ASSERT_EQ(ImportTextureFile(Wide(folder / "Oak.Light.jpg").c_str(), &texture), S_OK);
  EXPECT_EQ(texture.GetPreviewCount(), 2u);
  EXPECT_FALSE(IsEqualGUID(texture.GetParams().TextureID, first));
}

// A picture far wider than high (or higher than wide) is imported: its
// thumbnail is a centred band one pixel across.
TEST(PictureImportNarrow, VeryWideOrHighPictureGetsABandThumbnail) {
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "high");
    auto path = ScratchPath(".bmp");
    // Fitted to 64 pixels, 650 x 5 would be 5 * 64 / 650 = 0.49 pixels high, and 4 x 600 would be
    // 0.43 wide. Both round to nothing, so the thumbnail has to hold the short side at one pixel.
    uint32_t width = wide ? 650 : 4, height = wide ? 5 : 600;
    auto red = [](uint32_t, uint32_t) { return 0x00FF0000u; };
    vantrel::testing::WriteFileBytes(path, vantrel::imaging::testing::BmpOf(
                                               vantrel::imaging::testing::MakeImage(width, height, red)));
    CTextureData texture;
    ASSERT_EQ(ImportTextureFile(Wide(path).c_str(), &texture), S_OK);
    ASSERT_EQ(texture.GetPreviewCount(), 1u);
    MagickPixels thumbnail = StoredPixels(*texture.GetPreview(0));
    ASSERT_EQ(thumbnail.width, 64u);
    ASSERT_EQ(thumbnail.height, 64u);
    // Lets one set of checks serve both shapes: along runs with the long side, across with the
    // short one. Pixels are stored row by row, so the row is the factor of 64.
    auto at = [&](uint32_t along, uint32_t across) {
      return wide ? thumbnail.pixels[across * 64 + along] : thumbnail.pixels[along * 64 + across];
    };
    // The band lies at 31 of 0 to 63, with white on either side at 30 and 32. The mask leaves the
    // top byte out of the comparison.
    EXPECT_EQ(at(20, 31) & 0x00FFFFFF, 0x00FF0000u);
    EXPECT_EQ(at(20, 30) & 0x00FFFFFF, 0x00FFFFFFu);
    EXPECT_EQ(at(20, 32) & 0x00FFFFFF, 0x00FFFFFFu);
  }
}

// FNV-1a, 64 bits: a short fingerprint of a byte image.
uint64_t Fingerprint(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xCBF29CE484222325ull;
  // The byte is mixed in before the multiplication, which is what makes this the 1a variant. The
  // product wraps at 64 bits by design, and empty input gives the starting value itself.
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
  return hash;
}

// Mid-size pictures whose sides are no multiple of 64, so that the thumbnail's
// area weights are fractions: the stored bytes, the average colour and the
// thumbnail of an import stay exactly what they were when these figures were
// taken, whatever way the import takes to them.
TEST(PictureImportExact, StoredBytesAverageColourAndThumbnailAreUnchanged) {
  namespace img = vantrel::imaging;
  auto pattern = [](uint32_t x, uint32_t y) {
    // Red runs from 0 to 127, green from 0 to 255 and blue from 200 to 231. At x = 10, y = 20: red
    // is 130 >> 1 = 65, green 200 >> 4 = 12, blue 200 + 30 = 230, so the pixel is 0x00410CE6.
    return (((x * 7 + y * 3) & 255) >> 1 << 16) | (((x * y) >> 4 & 255) << 8) | (200 + ((x ^ y) & 31));
  };
  struct Case {
    const char* extension;
    uint32_t width, height;
    uint64_t storedBytes;
    int32_t rho;
    uint32_t baseColor;
    uint64_t thumbnail;
  };
  // The base colours have blue in the high byte, the reverse of the pixels: the pattern's blue
  // averages about 215 (0xD7) and its red about 63 (0x3F). The JPEG row differs slightly because
  // its encoding is lossy.
  const Case cases[] = {
      {".bmp", 1000, 750, 0x884C85D092558EA8ull, 36, 0x00D77E3F, 0xBCA85BEC82CD899Cull},
      {".bmp", 640, 1000, 0x9FC6ECD790681436ull, 36, 0x00D77E3F, 0xCA1B1DF65F6ABFDAull},
      {".jpg", 1200, 900, 0x6E3C7D2F7A87DB9Aull, 36, 0x00D57E41, 0xAF4262B812EBB1A1ull},
      {".tga", 700, 500, 0x732F2104E1F5BF33ull, 36, 0x00D77D3F, 0x66002A9D66F87E44ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.width) + " x " + std::to_string(c.height));
    img::Image image = img::testing::MakeImage(c.width, c.height, pattern);
    const std::string extension = c.extension;
    std::vector<uint8_t> file;
    if (extension == ".bmp") {
      file = img::testing::BmpOf(image);
    } else if (extension == ".jpg") {
      file = img::testing::JpegOf(image, 90);
    } else {
      ASSERT_EQ(img::EncodeTarga(image, &file), S_OK);
    }
    auto path = ScratchPath(c.extension);
    vantrel::testing::WriteFileBytes(path, file);

    CTextureData texture;
    ASSERT_EQ(ImportTextureFile(Wide(path).c_str(), &texture), S_OK);
    // The Targa's stored bytes are not compared with its file; the fingerprint below is their only
    // check.
    if (extension != ".tga") {
      EXPECT_EQ(texture.GetPictureBytes(), file);  // the file's own bytes
    }
    EXPECT_EQ(Fingerprint(texture.GetPictureBytes()), c.storedBytes);
    EXPECT_EQ(texture.GetParams().Rho, c.rho);
    EXPECT_EQ(texture.GetParams().BaseColor, c.baseColor);
    ASSERT_EQ(texture.GetPreviewCount(), 1u);
    EXPECT_EQ(texture.GetPreview(0)->Size, 64);
    // Taken over the stored bytes and not the decoded pixels, so a change in how the thumbnail is
    // saved fails here too, even if it looks the same.
    EXPECT_EQ(Fingerprint(texture.GetPreview(0)->GetPictureBytes()), c.thumbnail);
  }
}

TEST_F(PictureImport, TextureFileIsLoadedWithoutNewIdOrPreview) {
  CTextureData original;
  ASSERT_EQ(ImportTextureFile(Wide(WriteTestPattern(".bmp")).c_str(), &original), S_OK);
  // Differs from the name of the file it is saved to, so a load that wrongly renamed the texture
  // after its path would be noticed.
  original.GetParams().Name = u"Saved";
  // In capitals on purpose: the "*.dtf" match that selects the texture loader ignores case.
  auto file = ScratchPath(".DTF");
  ASSERT_EQ(original.SaveToFile(Wide(file).c_str()), S_OK);

  CTextureData loaded;
  ASSERT_EQ(ImportTextureFile(Wide(file).c_str(), &loaded), S_OK);
  EXPECT_EQ(loaded.GetParams().Name, u"Saved");
  EXPECT_TRUE(IsEqualGUID(loaded.GetParams().TextureID, original.GetParams().TextureID));
  EXPECT_EQ(loaded.GetPreviewCount(), original.GetPreviewCount());
}

TEST_F(PictureImport, PreviewOfUnsupportedTypeIsRefused) {
  CPreviewData preview;
  EXPECT_EQ(ImportPictureFile(Wide(WriteTestPattern(".png")).c_str(), &preview), HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE));
  // The refusal must leave the preview without a picture; the same object then takes a GIF, so a
  // failed import does not spoil it for the next.
  EXPECT_TRUE(preview.GetPictureBytes().empty());
  ASSERT_EQ(ImportPictureFile(Wide(WriteTestPattern(".gif")).c_str(), &preview), S_OK);
  EXPECT_EQ(preview.Size, 7);
}

// Every importable format, saved in a document and reloaded, exports to
// every writable format with the pixels ImageMagick reads from the source.
TEST_F(PictureImport, RoundTripThroughDocumentGivesTheSourcePixels) {
  struct Writer {
    const char* extension;
    bool lossy;
  };
  const Writer writers[] = {{".bmp", false}, {".tga", false}, {".tif", false}, {".jpg", true}};
  for (const char* format : {".bmp", ".dib", ".jpg", ".gif", ".tga", ".tif", ".tiff", ".pcx"}) {
    auto source = WriteTestPattern(format);
    MagickPixels expected = ReadWithMagick(source);
    // 7 x 5 = 35 pixels. This stops the test if ImageMagick could not read the source, before
    // anything is compared with an empty result.
    ASSERT_EQ(expected.pixels.size(), 35u) << format;

    CModel3DDescr document;
    CTextureData* texture = document.AddTexture();
    ASSERT_EQ(ImportTextureFile(Wide(source).c_str(), texture), S_OK) << format;
    auto file = ScratchPath(".m3d");
    ASSERT_EQ(document.SaveToFile(Wide(file).c_str()), S_OK);
    CModel3DDescr reloaded;
    ASSERT_EQ(reloaded.LoadFromFile(Wide(file).c_str()), S_OK);
    ASSERT_EQ(reloaded.GetTextureCount(), 1u);

    for (const Writer& writer : writers) {
      auto exported = ScratchPath(writer.extension);
      // Exports from the reloaded document, so the stored picture has been through both saving and
      // loading.
      HRESULT hr = ExportPictureFile(reloaded.GetTexture(0), Wide(exported).c_str());
      if (std::string(format) == ".gif") {
        // A stored GIF has no reader: nothing is written.
        EXPECT_EQ(hr, E_FAIL) << format << " to " << writer.extension;
        // The path's extension is a writable one, so the failure comes from reading the stored
        // picture, before the target is touched.
        EXPECT_FALSE(std::filesystem::exists(exported));
        continue;
      }
      ASSERT_EQ(hr, S_OK) << format << " to " << writer.extension;
      MagickPixels actual = ReadWithMagick(exported);
      EXPECT_EQ(actual.width, expected.width);
      EXPECT_EQ(actual.height, expected.height);
      if (writer.lossy) {
        // A 7 x 5 pattern of sharp colour steps is the worst case for JPEG's
        // chroma subsampling: bound the mean error, not each pixel.
        EXPECT_LE(MeanChannelDifference(actual.pixels, expected.pixels), 12.0) << format << " to " << writer.extension;
      } else {
        int jpegSource = std::string(format) == ".jpg" ? 2 : 0;  // two JPEG decoders may round differently
        EXPECT_LE(MaxChannelDifference(actual.pixels, expected.pixels), jpegSource) << format << " to " << writer.extension;
      }
    }
  }
}

TEST_F(PictureImport, ExportedFilesAreReadByLibtiffAndDjpeg) {
  CTextureData texture;
  ASSERT_EQ(ImportTextureFile(Wide(WriteTestPattern(".tga")).c_str(), &texture), S_OK);
  auto tiff = ScratchPath(".tif");
  auto jpeg = ScratchPath(".jpg");
  ASSERT_EQ(ExportPictureFile(&texture, Wide(tiff).c_str()), S_OK);
  ASSERT_EQ(ExportPictureFile(&texture, Wide(jpeg).c_str()), S_OK);
  if (vantrel::testing::HaveProgram("tiffinfo")) {
    std::string info;
    // Error output is merged in so that a failing check can print it along with the rest.
    EXPECT_EQ(RunCommand("tiffinfo '" + tiff.string() + "' 2>&1", &info), 0);
    EXPECT_NE(info.find("Image Width: 7 Image Length: 5"), std::string::npos) << info;
  }
  if (vantrel::testing::HaveProgram("djpeg")) {
    std::string ppm;
    EXPECT_EQ(RunCommand("djpeg -pnm '" + jpeg.string() + "'", &ppm), 0);
    // The start of a binary PPM: width 7, height 5, highest value 255. Searching backwards from
    // position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(ppm.rfind("P6\n7 5\n255\n", 0), 0u);
  }
}

TEST_F(PictureImport, ExportFailuresWriteNothing) {
  CTextureData texture;
  ASSERT_EQ(ImportTextureFile(Wide(WriteTestPattern(".tga")).c_str(), &texture), S_OK);
  // Export knows fewer extensions than import: .tiff, .dib, .gif and .pcx can be imported, yet
  // none of them matches a writer's pattern, and neither does .jpeg.
  for (const char* extension : {".png", ".jpeg", ".tiff", ".gif", ".dib", ".pcx"}) {
    auto path = ScratchPath(extension);
    EXPECT_EQ(ExportPictureFile(&texture, Wide(path).c_str()), HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE)) << extension;
    EXPECT_FALSE(std::filesystem::exists(path)) << extension;
  }
  // A failed write keeps the file that was there.
  auto kept = ScratchPath(".bmp");
  vantrel::testing::WriteFileBytes(kept, {'o', 'l', 'd'});
  // A texture without a stored picture passes the extension check and fails only when every reader
  // has refused the empty bytes, which is still ahead of the write.
  CTextureData empty;
  EXPECT_EQ(ExportPictureFile(&empty, Wide(kept).c_str()), E_FAIL);
  EXPECT_EQ(ReadFileBytes(kept), (std::vector<uint8_t>{'o', 'l', 'd'}));
  // The folder is named but not created, so reading and encoding succeed and the write itself
  // fails. The last check makes sure the export did not create the folder.
  auto inMissingFolder = ScratchPath("") / "out.bmp";
  EXPECT_EQ(ExportPictureFile(&texture, Wide(inMissingFolder).c_str()), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(std::filesystem::exists(inMissingFolder.parent_path()));
}

}  // namespace
