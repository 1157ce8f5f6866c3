/*
 * Checks how a loader is chosen and what reaches the target record, then the file classes in
 * file_dummy.h. The loader tests use a record that notes calls instead of loading, so they can
 * tell the direct route (LoadFromFile) from the kit route (SetPicture). The pixel comparison needs
 * ImageMagick and is skipped without it. The file tests work on scratch files and on an archive
 * over a memory stream.
 */
#include "picture/picture_loader.h"

#include <gtest/gtest.h>

#include <string>

#include "model/preview_data.h"
#include "picture/file_dummy.h"
#include "picture/picture_test_images.h"
#include "platform/com/utf.h"
#include "platform/imaging/olectl.h"
#include "platform/memory/hglobal_stream.h"
#include "storage/stream_archive.h"
#include "testing/test_support.h"

namespace {

using vantrel::testing::ScratchPath;
using vantrel::testing::WriteFileBytes;

// A picture record that tells which of its operations a loader called.
class RecordingRecord : public CPictureData {
 public:
  HRESULT LoadFromFile(const char16_t* path) override {
    loadedPath = path;
    return S_OK;
  }
  // Reads the pixels during the call, so the record need not keep a reference to the picture.
  HRESULT SetPicture(IPicture* picture) override {
    ++setCount;
    return PicturePixels(picture, &width, &height, &pixels);
  }

  std::u16string loadedPath;
  int setCount = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

TEST(LoadPictureFile, ChoosesTheLoaderByExtensionIgnoringCase) {
  struct Case {
    const char16_t* path;
    HRESULT result;
    bool direct;
  };
  // The kit formats name files that do not exist: E_FAIL shows that a kit loader was chosen and
  // failed, while an unmatched extension gives ERROR_UNSUPPORTED_TYPE. The pattern must fit the
  // whole path, so "a.bmp.txt" matches nothing.
  const Case cases[] = {
      {u"C:\\tex\\Wood.JPG", S_OK, true},
      {u"a.bmp", S_OK, true},
      {u"a.Dib", S_OK, true},
      {u"a.jpeg", S_OK, true},
      {u"a.gif", S_OK, true},
      {u"missing.tif", E_FAIL, false},
      {u"missing.TIFF", E_FAIL, false},
      {u"missing.tga", E_FAIL, false},
      {u"missing.pcx", E_FAIL, false},
      {u"a.png", HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE), false},
      {u"a.bmp.txt", HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE), false},
  };
  for (const Case& c : cases) {
    RecordingRecord record;
    EXPECT_EQ(LoadPictureFile(c.path, &record), c.result) << ToUtf8(c.path);
    // An empty loadedPath means that LoadFromFile was not called.
    EXPECT_EQ(record.loadedPath, c.direct ? c.path : u"") << ToUtf8(c.path);
    EXPECT_EQ(record.setCount, 0);
  }
}

TEST(LoadPictureFile, DirectLoaderFailureIsPassedOn) {
  // The override is private here, but the virtual call through CPictureData still reaches it.
  class Failing : public RecordingRecord {
    HRESULT LoadFromFile(const char16_t*) override { return STG_E_FILENOTFOUND; }
  } record;
  EXPECT_EQ(LoadPictureFile(u"x.bmp", &record), STG_E_FILENOTFOUND);
}

TEST(LoadPictureFile, NotATargaFileLeavesTheTargetUnchanged) {
  auto path = ScratchPath(".tga");
  // The content starts with a GIF signature, yet the extension alone picks the Targa reader, which
  // refuses it.
  WriteFileBytes(path, {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  RecordingRecord record;
  EXPECT_EQ(LoadPictureFile(FromUtf8(path.string()).c_str(), &record), E_FAIL);
  EXPECT_EQ(record.setCount, 0);
}

// The kit formats decode to the pixels ImageMagick reads from the same file.
TEST(LoadPictureFile, KitFormatsGiveThePixelsImageMagickReads) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  for (const char* extension : {".tga", ".tif", ".tiff", ".pcx"}) {
    auto source = WriteTestPattern(extension);
    RecordingRecord record;
    ASSERT_EQ(LoadPictureFile(FromUtf8(source.string()).c_str(), &record), S_OK) << extension;
    EXPECT_EQ(record.setCount, 1);
    // The expected pixels come from the written file and not from the pattern, so whatever the
    // format itself changes affects both sides alike.
    MagickPixels expected = ReadWithMagick(source);
    EXPECT_EQ(record.width, expected.width) << extension;
    EXPECT_EQ(record.height, expected.height) << extension;
    EXPECT_EQ(record.pixels, expected.pixels) << extension;
  }
}

TEST(ArchiveFileDummy, SeeksRelativeToTheArchive) {
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  CStreamArchive archive(stream.get(), ArchiveMode::Store);
  CArchiveFileDummy file(&archive);
  const char bytes[40] = {};
  file.Write(bytes, sizeof bytes);
  EXPECT_EQ(file.GetLength(), 40u);
  // With 40 bytes written, 10 back from the end is 30, and 5 further on is 35.
  EXPECT_EQ(file.Seek(-10, CFileDummy::end), 30u);
  EXPECT_EQ(file.GetPosition(), 30u);
  EXPECT_EQ(file.Seek(5, CFileDummy::current), 35u);
  EXPECT_EQ(file.Seek(3, CFileDummy::begin), 3u);
  EXPECT_EQ(file.Seek(1, 7), 0u);  // an unknown origin does nothing
  EXPECT_EQ(file.GetPosition(), 3u);
  CFileExceptionDummy error;
  EXPECT_FALSE(file.Open(u"any", 0, &error));
  // Starts non-null, so that the null seen afterwards must have been written by GetBufferPtr.
  void* start = &file;
  EXPECT_EQ(file.GetBufferPtr(0, 0, &start, nullptr), 0u);
  EXPECT_EQ(start, nullptr);
}

TEST(FileDummy, OpenFailuresCarryTheirCause) {
  CFileDummy file;
  CFileExceptionDummy error;
  auto missing = ScratchPath(".bin");
  EXPECT_FALSE(file.Open(FromUtf8(missing.string()).c_str(), 0, &error));
  EXPECT_EQ(error.cause(), CFileExceptionDummy::fileNotFound);
  EXPECT_EQ(error.osError(), 2);
  // The scratch folder is never created, so the folder is what is missing here and the cause
  // differs from that of a missing file.
  auto inMissingFolder = ScratchPath("") / "x.bin";
  EXPECT_FALSE(file.Open(FromUtf8(inMissingFolder.string()).c_str(), 0, &error));
  EXPECT_EQ(error.cause(), CFileExceptionDummy::badPath);
  // Without an error object to fill, the same failure is thrown.
  EXPECT_THROW(file.Open(FromUtf8(missing.string()).c_str(), 0), CFileExceptionDummy);
}

TEST(FileDummy, CreateFlagsTruncateOrKeep) {
  auto path = ScratchPath(".bin");
  std::u16string wide = FromUtf8(path.string());
  WriteFileBytes(path, {1, 2, 3, 4});
  {
    CFileDummy file;
    // modeNoTruncate keeps the four existing bytes; the next block opens without it and finds
    // length 0. Each block closes its file before the next one opens it.
    ASSERT_TRUE(file.Open(wide.c_str(), CFileDummy::modeCreate | CFileDummy::modeNoTruncate | CFileDummy::modeReadWrite));
    EXPECT_EQ(file.GetLength(), 4u);
  }
  {
    CFileDummy file;
    ASSERT_TRUE(file.Open(wide.c_str(), CFileDummy::modeCreate | CFileDummy::modeWrite));
    EXPECT_EQ(file.GetLength(), 0u);
    file.Write("abc", 3);
  }
  CFileDummy file;
  ASSERT_TRUE(file.Open(wide.c_str(), CFileDummy::modeRead));
  char buffer[8] = {};
  // Asking for 8 bytes of a 3-byte file is a short read, not an error. The zeroed buffer ends the
  // string for the comparison below.
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 3u);
  EXPECT_EQ(std::string(buffer), "abc");
  // One back from the end of 3 bytes is 2; four back would be -1, before the start, and throws.
  EXPECT_EQ(file.Seek(-1, CFileDummy::end), 2u);
  EXPECT_THROW(file.Seek(-4, CFileDummy::end), CFileExceptionDummy);
}

}  // namespace
