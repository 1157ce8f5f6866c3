/*
 * Runs the path functions over tables of inputs and expected texts, most of them without touching
 * the disk. PathBuffer stands for the caller's MAX_PATH buffer and shows through its guard whether
 * a function wrote past the end. Only the last test creates files, since PathFileExistsW has to
 * find them in other spellings.
 */
#include "platform/shell/path_functions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/utf.h"
#include "testing/test_support.h"

namespace fs = std::filesystem;

namespace {

// A MAX_PATH buffer followed by a guard that must stay untouched.
struct PathBuffer {
  static constexpr char16_t kGuard = u'#';
  // The initial text must be shorter than the whole vector, because the terminator is written
  // right behind it. It may reach into the guard only if GuardIntact is not asked.
  explicit PathBuffer(std::u16string_view initial = u"") : units(MAX_PATH + 16, kGuard) {
    initial.copy(units.data(), initial.size());
    units[initial.size()] = 0;
  }
  LPWSTR data() { return units.data(); }
  // Reads up to the first terminator, so leftovers of a longer earlier text do not show.
  std::u16string text() const { return std::u16string(units.data()); }
  bool GuardIntact() const {
    // Index MAX_PATH is the first unit the functions may not write; the terminator of the longest
    // result sits one before it.
    for (size_t i = MAX_PATH; i < units.size(); ++i) {
      if (units[i] != kGuard) return false;
    }
    return true;
  }
  std::vector<char16_t> units;
};

TEST(PathMatchSpec, WildcardsIgnoreCaseOverTheWholePath) {
  struct Case {
    const char16_t* file;
    const char16_t* spec;
    bool matches;
  };
  // A pattern has to cover the whole text, so `*.sat` does not match `x.SAT.bak`, while `*.*` is
  // expected to match a name without a dot. The last case cannot match for lack of a 'c', and its
  // many stars would keep a matcher that tries all splits busy for very long.
  const Case cases[] = {
      {u"C:\\Models\\CHAIR.3DS", u"*.3ds", true},
      {u"chair.3ds", u"*.bmp;*.3DS", true},
      {u"photo.jpg", u"*.bmp; *.jpg", true},
      {u"photo.jpg", u"*.bmp", false},
      {u"photo.jpgx", u"*.jpg", false},
      {u"abc", u"a?c", true},
      {u"ac", u"a?c", false},
      {u"x", u"x.*", true},
      {u"x.SAT.bak", u"*.sat", false},
      {u"x.SAT.bak", u"x.*", true},
      {u"no dot", u"*.*", true},
      {u"", u"*", true},
      {u"caf\u00C9.BMP", u"CAF\u00E9.bmp", true},
      {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*a*a*c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathMatchSpecW(c.file, c.spec), c.matches ? TRUE : FALSE)
        << ToUtf8(c.file) << " against " << ToUtf8(c.spec);
  }
  EXPECT_FALSE(PathMatchSpecW(nullptr, u"*"));
  EXPECT_FALSE(PathMatchSpecW(u"a", nullptr));
}

TEST(PathCombine, JoinsAndCanonicalizes) {
  struct Case {
    const char16_t* folder;
    const char16_t* file;
    const char16_t* expected;
  };
  // Covers the choice of separator, absolute files, and dot components. `a` with `..\..\b` keeps
  // one "..", as only the first has a component to cancel; `C:\` with `..\x` drops it at the root.
  const Case cases[] = {
      {u"C:\\Maps", u"tex.bmp", u"C:\\Maps\\tex.bmp"},
      {u"C:\\Maps\\", u"tex.bmp", u"C:\\Maps\\tex.bmp"},
      {u"/home/u/maps", u"tex.bmp", u"/home/u/maps/tex.bmp"},
      {u"C:\\Maps", u"D:\\other\\x.bmp", u"D:\\other\\x.bmp"},
      {u"C:\\Maps", u"\\root.bmp", u"C:\\root.bmp"},
      {u"/data/maps", u"/abs/x.bmp", u"/abs/x.bmp"},
      {u"C:\\Maps\\sub", u"..\\tex.bmp", u"C:\\Maps\\tex.bmp"},
      {u"C:\\", u"..\\x", u"C:\\x"},
      {u"C:\\a", u".\\b\\.\\c\\", u"C:\\a\\b\\c\\"},
      {u"..\\a", u"b", u"..\\a\\b"},
      {u"a", u"..\\..\\b", u"..\\b"},
      {u"C:", u"x", u"C:\\x"},
      {nullptr, u"x", u"x"},
      {u"x", nullptr, u"x"},
      {u"", u"x", u"x"},
  };
  for (const Case& c : cases) {
    PathBuffer dest;
    // A successful call returns dest itself, so the text is compared only after this holds.
    ASSERT_EQ(PathCombineW(dest.data(), c.folder, c.file), dest.data());
    EXPECT_EQ(dest.text(), c.expected);
  }
  // Starts with text in it, so that the empty result below shows that the function cleared it.
  PathBuffer dest(u"junk");
  EXPECT_EQ(PathCombineW(dest.data(), nullptr, nullptr), nullptr);
  EXPECT_EQ(dest.text(), u"");
}

TEST(PathCombine, DestinationMayBeAnInput) {
  PathBuffer buffer(u"C:\\Maps");
  // Folder and destination are the same memory here; writing the result while still reading the
  // folder would spoil the input.
  ASSERT_NE(PathCombineW(buffer.data(), buffer.data(), u"tex.bmp"), nullptr);
  EXPECT_EQ(buffer.text(), u"C:\\Maps\\tex.bmp");
}

TEST(PathCombine, ResultsOfMaxPathOrMoreFailWithoutOverrun) {
  const std::u16string folder = u"C:\\" + std::u16string(250, u'f');  // 253 characters
  PathBuffer fits;
  // 253 characters, a separator and 5 more make 259, which with the terminator fills the buffer
  // exactly.
  ASSERT_NE(PathCombineW(fits.data(), folder.c_str(), u"12345"), nullptr);  // 259 characters
  EXPECT_EQ(fits.text().size(), 259u);
  PathBuffer too_long;
  EXPECT_EQ(PathCombineW(too_long.data(), folder.c_str(), u"123456"), nullptr);  // 260 characters
  EXPECT_EQ(too_long.text(), u"");
  EXPECT_TRUE(too_long.GuardIntact());
  // Joined with itself this gives 10001 characters, far more than the buffer and its guard could
  // hold.
  const std::u16string huge(5000, u'x');
  EXPECT_EQ(PathCombineW(too_long.data(), huge.c_str(), huge.c_str()), nullptr);
  EXPECT_TRUE(too_long.GuardIntact());
}

TEST(PathParts, FileNameAndExtension) {
  // A trailing separator stays with the name, and a bare root has no component and comes back
  // whole.
  const std::pair<const char16_t*, const char16_t*> names[] = {
      {u"C:\\a\\b.txt", u"b.txt"}, {u"b.txt", u"b.txt"}, {u"C:\\a\\", u"a\\"},
      {u"/x/y", u"y"},             {u"C:\\", u"C:\\"},   {u"C:x", u"x"},
  };
  // Both functions return pointers into the path, so comparing up to the terminator also checks
  // the position.
  for (const auto& [path, name] : names) EXPECT_EQ(std::u16string(PathFindFileNameW(path)), name);

  // Only the last dot of the last component counts, and a blank behind it cancels it.
  const std::pair<const char16_t*, const char16_t*> extensions[] = {
      {u"a\\b.txt", u".txt"}, {u"a.b\\c", u""}, {u"a.tar.gz", u".gz"}, {u"a. b", u""}, {u"a.b/c", u""},
  };
  for (const auto& [path, extension] : extensions) {
    EXPECT_EQ(std::u16string(PathFindExtensionW(path)), extension);
  }
  EXPECT_EQ(PathFindFileNameW(nullptr), nullptr);
}

TEST(PathParts, RemoveFileSpec) {
  struct Case {
    const char16_t* path;
    const char16_t* expected;
    BOOL removed;
  };
  // In `C:\a\` only the trailing separator goes. A lone `a.txt` leaves an empty path and still
  // counts as removed, while a bare root and an empty path report FALSE.
  const Case cases[] = {
      {u"C:\\a\\b.txt", u"C:\\a", TRUE}, {u"C:\\a.txt", u"C:\\", TRUE}, {u"C:\\", u"C:\\", FALSE},
      {u"\\a", u"\\", TRUE},             {u"a.txt", u"", TRUE},         {u"C:\\a\\", u"C:\\a", TRUE},
      {u"/x/y/z", u"/x/y", TRUE},        {u"", u"", FALSE},
  };
  for (const Case& c : cases) {
    PathBuffer buffer(c.path);
    EXPECT_EQ(PathRemoveFileSpecW(buffer.data()), c.removed) << ToUtf8(c.path);
    EXPECT_EQ(buffer.text(), c.expected) << ToUtf8(c.path);
  }
}

TEST(PathParts, RenameAndRemoveExtension) {
  PathBuffer lamp(u"D:\\m\\lamp.sat");
  // The extension is copied as plain text, so a wildcard is accepted like any other character.
  EXPECT_TRUE(PathRenameExtensionW(lamp.data(), u".*"));
  EXPECT_EQ(lamp.text(), u"D:\\m\\lamp.*");
  PathBuffer bare(u"noext");
  // There is no dot to replace, so the new extension goes where the terminator was.
  EXPECT_TRUE(PathRenameExtensionW(bare.data(), u".bmp"));
  EXPECT_EQ(bare.text(), u"noext.bmp");
  PathRemoveExtensionW(bare.data());
  EXPECT_EQ(bare.text(), u"noext");

  // Only the stem counts towards the limit, as the old extension is overwritten: 255 and the 5 of
  // ".long" make 260 and fail, 255 and the 4 of ".abc" make 259 and fit.
  const std::u16string long_stem(255, u's');
  PathBuffer near_full(long_stem + u".x");
  EXPECT_FALSE(PathRenameExtensionW(near_full.data(), u".long"));  // 260 characters would not fit
  EXPECT_EQ(near_full.text(), long_stem + u".x");
  EXPECT_TRUE(near_full.GuardIntact());
  // Works on the same buffer, whose stem the refused call left at 255 characters.
  EXPECT_TRUE(PathRenameExtensionW(near_full.data(), u".abc"));  // 259 characters
}

TEST(PathParts, MakePrettyLowersOnlyAllUpperCasePaths) {
  // Accented capitals must be lowered as well, and so is the drive letter.
  PathBuffer upper(u"C:\\MAPS\\\u00C9T\u00C9.BMP");
  EXPECT_TRUE(PathMakePrettyW(upper.data()));
  EXPECT_EQ(upper.text(), u"c:\\maps\\\u00E9t\u00E9.bmp");
  // The lower-case letters in one component are enough to leave the others alone too.
  PathBuffer mixed(u"C:\\Maps\\TEX.BMP");
  EXPECT_FALSE(PathMakePrettyW(mixed.data()));
  EXPECT_EQ(mixed.text(), u"C:\\Maps\\TEX.BMP");
}

TEST(PathFileExists, FindsFilesAndFoldersInAnySpelling) {
  const fs::path root = vantrel::testing::ScratchPath("-exists");
  fs::create_directories(root / "Maps");
  // The temporary stream closes here, so the file exists before the first lookup.
  std::ofstream(root / "Maps" / "Tex.BMP") << "x";
  const std::u16string base = FromUtf8(root.string());
  EXPECT_TRUE(PathFileExistsW((base + u"\\Maps\\Tex.BMP").c_str()));
  // Both the folder and the file have to be found under another spelling.
  EXPECT_TRUE(PathFileExistsW((base + u"\\maps\\tex.bmp").c_str()));
  EXPECT_TRUE(PathFileExistsW((base + u"/MAPS").c_str()));
  // The folder resolves but no spelling of the file exists in it.
  EXPECT_FALSE(PathFileExistsW((base + u"\\maps\\tex.jpg").c_str()));
  EXPECT_FALSE(PathFileExistsW(u""));
  EXPECT_FALSE(PathFileExistsW(nullptr));
}

}  // namespace
