/*
 * Runs folder searches against a small tree on disk and checks names, order, attributes, sizes,
 * write times and error codes. The fixture builds the tree before a test body runs, and FindAll
 * drives one search from its first match to its close, so most tests only compare vectors. The
 * failure test calls the search functions directly, because it needs the handles and error codes
 * that FindAll keeps to itself.
 */
#include "platform/shell/find_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/utf.h"
#include "platform/shell/last_error.h"
#include "testing/test_support.h"

namespace fs = std::filesystem;

namespace {

// One delivered entry, with the 32-bit halves of size and write time already joined into 64-bit
// values.
struct Found {
  std::u16string name;
  DWORD attributes;
  uint64_t size;
  uint64_t write_time;
};

// Every entry a search delivers, in order; the search is closed afterwards.
std::vector<Found> FindAll(const std::u16string& pattern) {
  std::vector<Found> found;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(pattern.c_str(), &data);
  // A failed start looks like an empty result here, so a test that cares about the error code has
  // to call FindFirstFileW itself.
  if (search == INVALID_HANDLE_VALUE) return found;
  // FindFirstFileW has already filled data with the first match, so that one is recorded before
  // the next is asked for.
  do {
    found.push_back({data.cFileName, data.dwFileAttributes,
                     (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                     (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime});
  } while (FindNextFileW(search, &data));
  // The loop ends on a real failure too; only the error code tells that the list is complete. It
  // is read before FindClose can change it.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(search));
  return found;
}

std::vector<std::u16string> Names(const std::vector<Found>& found) {
  std::vector<std::u16string> names;
  for (const Found& f : found) names.push_back(f.name);
  return names;
}

class FindFileTest : public ::testing::Test {
 protected:
  // The spellings are mixed on purpose of the order checks: by bytes "x.SAT.bak" would come before
  // "x.old", by upper-cased name it comes after "x.sat".
  void SetUp() override {
    root_ = vantrel::testing::ScratchPath("-find");
    fs::create_directories(root_ / "Models" / "x.old");
    // The temporary stream closes at the end of the statement, so the five bytes are on disk
    // before a search reads the size.
    std::ofstream(root_ / "Models" / "x.sat") << "12345";
    std::ofstream(root_ / "Models" / "x.SAT.bak") << "";
    std::ofstream(root_ / "Models" / "b.txt") << "";
    std::ofstream(root_ / "Models" / "A.txt") << "";
    base_ = FromUtf8(root_.string());
  }
  fs::path root_;
  std::u16string base_;
};

TEST_F(FindFileTest, WildcardSearchListsMatchesInNameOrder) {
  const std::vector<Found> found = FindAll(base_ + u"\\MODELS\\X.*");
  ASSERT_EQ(Names(found), (std::vector<std::u16string>{u"x.old", u"x.sat", u"x.SAT.bak"}));
  // Only the folder bit is compared, since an entry may carry other attribute bits as well.
  EXPECT_EQ(found[0].attributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(found[1].attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(found[1].size, 5u);

  // Write times are FILETIMEs: 100 ns ticks since 1601.
  const auto seconds_since_1970 = std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
  // The added constant is the 11644473600 seconds from 1601 to 1970 in ticks of 100 ns.
  const int64_t now_ticks = seconds_since_1970 * 10000000 + 116444736000000000;
  // Ten minutes of difference in either direction are allowed.
  EXPECT_LT(std::llabs(int64_t(found[1].write_time) - now_ticks), int64_t{600} * 10000000);
}

TEST_F(FindFileTest, StarListsDotEntriesFirst) {
  EXPECT_EQ(Names(FindAll(base_ + u"/Models/*")),
            (std::vector<std::u16string>{u".", u"..", u"A.txt", u"b.txt", u"x.old", u"x.sat", u"x.SAT.bak"}));
  EXPECT_EQ(Names(FindAll(base_ + u"/Models/*.TXT")), (std::vector<std::u16string>{u"A.txt", u"b.txt"}));
}

TEST_F(FindFileTest, NameWithoutWildcardFindsItsSpellingOnDisk) {
  EXPECT_EQ(Names(FindAll(base_ + u"\\models\\X.SAT")), (std::vector<std::u16string>{u"x.sat"}));
}

TEST_F(FindFileTest, FailuresAndHandles) {
  struct Case {
    std::u16string pattern;
    DWORD error;
  };
  // The last pattern ends in a separator, so its last component is empty: the folder exists, and
  // the answer is a missing file, not a missing path.
  const Case cases[] = {
      {base_ + u"\\Models\\*.jpg", ERROR_FILE_NOT_FOUND},
      {base_ + u"\\Nowhere\\*", ERROR_PATH_NOT_FOUND},
      {base_ + u"\\Mod*\\*", ERROR_INVALID_NAME},
      {base_ + u"\\Models\\", ERROR_FILE_NOT_FOUND},
  };
  WIN32_FIND_DATAW data;
  for (const Case& c : cases) {
    // Clears the code of the previous case, which could otherwise pass for the one expected here.
    SetLastError(0);
    EXPECT_EQ(FindFirstFileW(c.pattern.c_str(), &data), INVALID_HANDLE_VALUE) << ToUtf8(c.pattern);
    EXPECT_EQ(GetLastError(), c.error) << ToUtf8(c.pattern);
  }
  EXPECT_EQ(FindFirstFileW(nullptr, &data), INVALID_HANDLE_VALUE);

  HANDLE search = FindFirstFileW((base_ + u"\\Models\\*.txt").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FindClose(search));
  EXPECT_FALSE(FindClose(search));  // a closed handle is refused, not reused
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // An address that no search returned must be refused as a handle.
  int not_a_search = 0;
  EXPECT_FALSE(FindNextFileW(&not_a_search, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
