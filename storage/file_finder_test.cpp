#include "storage/file_finder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/utf.h"
#include "testing/test_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::u16string> AllFiles(FileFinder& finder) {
  std::vector<std::u16string> names;
  std::u16string name;
  while (finder.NextFile(name)) names.push_back(name);
  return names;
}

class FileFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = vantrel::testing::ScratchPath("-finder");
    fs::create_directories(root_ / "Lamps" / "x.old");
    for (const char* name : {"x.sat", "x.SAT.bak", "X.bmp", "other.txt"}) std::ofstream(root_ / "Lamps" / name) << "x";
    folder_ = FromUtf8((root_ / "Lamps").string());
  }
  fs::path root_;
  std::u16string folder_;
};

TEST_F(FileFinderTest, SearchPathGetsOneSeparator) {
  EXPECT_EQ(FileFinder(u"C:\\Maps", u"*.bmp").SearchPath(), u"C:\\Maps\\*.bmp");
  EXPECT_EQ(FileFinder(u"C:\\Maps\\", u"*.bmp").SearchPath(), u"C:\\Maps\\*.bmp");
  EXPECT_EQ(FileFinder(u"/data/maps/", u"*.bmp").SearchPath(), u"/data/maps/*.bmp");
}

TEST_F(FileFinderTest, ListsMatchingFilesAndPassesOverFolders) {
  FileFinder finder(folder_, u"x.*");
  // x.old is a folder; "x.*" also matches the names with more dots.
  EXPECT_EQ(AllFiles(finder), (std::vector<std::u16string>{u"X.bmp", u"x.sat", u"x.SAT.bak"}));
  std::u16string name = u"unchanged";
  EXPECT_FALSE(finder.NextFile(name));  // exhausted stays exhausted
  EXPECT_EQ(name, u"unchanged");

  // The folder is found in any spelling, with either separator.
  const std::u16string lower = FromUtf8(root_.string()) + u"/lamps";
  FileFinder texts(lower, u"*.TXT");
  EXPECT_EQ(AllFiles(texts), (std::vector<std::u16string>{u"other.txt"}));
}

TEST_F(FileFinderTest, ASearchThatCannotStartAnswersFalse) {
  FileFinder missing(folder_ + u"\\Nowhere", u"*");
  std::u16string name;
  EXPECT_FALSE(missing.NextFile(name));
  EXPECT_FALSE(missing.NextFile(name));
  FileFinder nothing(folder_, u"*.jpg");
  EXPECT_FALSE(nothing.NextFile(name));
  FileFinder only_folders(FromUtf8(root_.string()), u"*");  // ".", ".." and Lamps
  EXPECT_FALSE(only_folders.NextFile(name));
}

}  // namespace
