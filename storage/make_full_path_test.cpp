#include "storage/make_full_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/utf.h"
#include "testing/test_support.h"

namespace fs = std::filesystem;

namespace {

class MakeFullPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = vantrel::testing::ScratchPath("-fullpath");
    fs::create_directories(root_ / "Maps");
    std::ofstream(root_ / "Maps" / "Tex.BMP") << "x";
    std::ofstream(root_ / "Maps" / "caf\xC3\xA9.bmp") << "x";  // café.bmp
    base_ = FromUtf8(root_.string());
  }
  std::u16string Call(const char* name, const std::u16string& folder, bool expected) {
    std::vector<WCHAR> out(MAX_PATH + 8, u'#');
    EXPECT_EQ(MakeFullPath(name, folder.c_str(), out.data()), expected) << (name ? name : "(null)");
    for (size_t i = MAX_PATH; i < out.size(); ++i) EXPECT_EQ(out[i], u'#') << "written past the buffer";
    return expected ? std::u16string(out.data()) : std::u16string();
  }
  fs::path root_;
  std::u16string base_;
};

TEST_F(MakeFullPathTest, AnswersTheExistingFileAsSpelledOnDisk) {
  // The original answers the lower-cased path; here the path of the file as
  // it is spelled on disk, which is the one that exists.
  EXPECT_EQ(Call("tex.bmp", base_ + u"\\maps", true), base_ + u"\\Maps\\Tex.BMP");
  EXPECT_EQ(Call("TEX.bmp", base_ + u"\\Maps\\", true), base_ + u"\\Maps\\Tex.BMP");
  // An absolute name is used as it is.
  EXPECT_EQ(Call((root_.string() + "/maps/tex.bmp").c_str(), u"/elsewhere", true), base_ + u"/Maps/Tex.BMP");
  // The name is ANSI text: 0xE9 is é in Windows-1252.
  EXPECT_EQ(Call("CAF\xC9.BMP", base_ + u"\\Maps", true), base_ + u"\\Maps\\caf\u00E9.bmp");
}

TEST_F(MakeFullPathTest, FalseForEmptyMissingOrTooLong) {
  Call(nullptr, base_, false);
  Call("", base_, false);
  Call("other.bmp", base_ + u"\\Maps", false);
  Call("tex.bmp", base_ + u"\\Nowhere", false);
  const std::string long_name(300, 'n');
  Call(long_name.c_str(), base_ + u"\\Maps", false);
}

}  // namespace
