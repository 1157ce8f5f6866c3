/*
 * Checks both forms of a resolved path, the one for the OS and the one in the system's own
 * spelling. The fixture puts mixed-case folders and files on disk and the tests ask for them in
 * other spellings; the prefix test needs no files of its own.
 */
#include "platform/shell/os_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/com/utf.h"
#include "testing/test_support.h"

namespace fs = std::filesystem;
using vantrel::testing::ScratchPath;

namespace {

void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

std::u16string Wide(const fs::path& path) { return FromUtf8(path.string()); }

class OsPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ScratchPath("-paths");
    fs::create_directories(root_ / "Maps" / "Sub");
    Touch(root_ / "Maps" / "Tex.BMP");
    Touch(root_ / "Maps" / "Sub" / "wood.jpg");
  }
  fs::path root_;
};

TEST_F(OsPathTest, ExistingPathIsKeptAsSpelled) {
  const fs::path file = root_ / "Maps" / "Tex.BMP";
  EXPECT_EQ(ResolvePathForOs(Wide(file)), file.string());
}

TEST_F(OsPathTest, EachComponentIsLookedUpIgnoringCase) {
  const std::u16string spelled = Wide(root_) + u"\\maps\\SUB\\WOOD.JPG";
  EXPECT_EQ(ResolvePathForOs(spelled), (root_ / "Maps" / "Sub" / "wood.jpg").string());
  // The separators stay as given here, while the OS form above has `/` throughout.
  EXPECT_EQ(ResolvePathSpelling(spelled), Wide(root_) + u"\\Maps\\Sub\\wood.jpg");
}

TEST_F(OsPathTest, MissingTailIsKeptAsSpelledAfterTheExistingFolder) {
  const std::u16string spelled = Wide(root_) + u"/MAPS/New Folder/Name.m3d";
  EXPECT_EQ(ResolvePathForOs(spelled), (root_ / "Maps" / "New Folder" / "Name.m3d").string());
  // A name that differs only in case never stands in for a missing one.
  EXPECT_EQ(ResolvePathForOs(Wide(root_) + u"/maps/tex.bmpx"), (root_ / "Maps" / "tex.bmpx").string());
}

TEST_F(OsPathTest, SeveralSpellingsOnDiskGiveTheFirstInNameOrder) {
  // The request "TEX.bmp" matches neither file exactly. Both are equal in upper case, so byte
  // order decides, and 'T' comes before 't'.
  Touch(root_ / "Maps" / "tEX.bmp");
  EXPECT_EQ(ResolvePathForOs(Wide(root_) + u"/Maps/TEX.bmp"), (root_ / "Maps" / "Tex.BMP").string());
}

TEST(OsPath, PrefixesAndSeparators) {
  EXPECT_EQ(ResolvePathForOs(u""), "");
  EXPECT_EQ(ResolvePathForOs(u"C:\\"), "/");
  EXPECT_EQ(ResolvePathForOs(u"\\\\?\\C:\\"), "/");
  // A drive without a separator is relative, hence the working folder and not the root.
  EXPECT_EQ(ResolvePathForOs(u"C:"), ".");
  // A server name gets no special treatment: the leading separators only make the path absolute.
  EXPECT_EQ(ResolvePathForOs(u"\\\\nowhere\\x\\"), "/nowhere/x/");
  EXPECT_EQ(ResolvePathForOs(u"no such\\.\\..\\file"), "no such/./../file");
  // The doubled separator survives in this form, because the text between components is copied as
  // it stands.
  EXPECT_EQ(ResolvePathSpelling(u"C:\\no such//file"), u"C:\\no such//file");
}

}  // namespace
