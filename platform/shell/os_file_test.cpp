/*
 * Checks the time conversion at its turning points and the errno table code by code. The tests for
 * ENOENT depend on which folders exist on disk; the other codes are mapped without looking at the
 * path.
 */
#include "platform/shell/os_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/com/hresult.h"

namespace {

// The high half is widened first, because shifting a 32-bit value by 32 bits is undefined.
uint64_t Ticks(const FILETIME& time) { return uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime; }

TEST(FileTimeFromUnix, CountsHundredNanosecondTicksSince1601) {
  EXPECT_EQ(Ticks(FileTimeFromUnix(0, 0)), 116444736000000000u);
  // Both halves: 2026-01-01T00:00:00.1234567Z.
  EXPECT_EQ(Ticks(FileTimeFromUnix(1767225600, 123456789)), 116444736000000000u + 17672256001234567u);
  // Before 1970 still counts from 1601; before 1601 there is no FILETIME.
  EXPECT_EQ(Ticks(FileTimeFromUnix(-1, 0)), 116444736000000000u - 10000000u);
  // 11644473600 seconds before 1970 is the start of 1601, tick 0; one second earlier would be
  // -10000000 ticks and is clamped.
  EXPECT_EQ(Ticks(FileTimeFromUnix(-11644473600 - 1, 0)), 0u);
}

TEST(Win32ErrorFromErrno, MissingFileOrMissingFolder) {
  const std::string existingFolder = std::filesystem::temp_directory_path().string();
  EXPECT_EQ(Win32ErrorFromErrno(ENOENT, existingFolder + "/no-such-file"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Win32ErrorFromErrno(ENOENT, existingFolder + "/no-such-folder/file"), ERROR_PATH_NOT_FOUND);
  // Without a slash the folder tested is the working folder, which exists.
  EXPECT_EQ(Win32ErrorFromErrno(ENOENT, "no-such-file-in-the-working-folder"), ERROR_FILE_NOT_FOUND);
}

TEST(Win32ErrorFromErrno, MapsTheErrnoOfFileOperations) {
  const struct {
    int error;
    DWORD expected;
  } cases[] = {
      {ENOTDIR, ERROR_PATH_NOT_FOUND},       {ELOOP, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},         {EROFS, ERROR_ACCESS_DENIED},
      {EISDIR, ERROR_ACCESS_DENIED},         {EEXIST, ERROR_FILE_EXISTS},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE}, {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENOSPC, ERROR_DISK_FULL},             {EDQUOT, ERROR_DISK_FULL},
      {ENOMEM, ERROR_OUTOFMEMORY},           {EIO, ERROR_INVALID_FUNCTION},
  };
  // The path needs no file behind it, since ENOENT is not in the table.
  for (const auto& c : cases) EXPECT_EQ(Win32ErrorFromErrno(c.error, "/tmp/x"), c.expected) << "errno " << c.error;
  // What the stream functions answer for memory running out.
  EXPECT_EQ(HRESULT_FROM_WIN32(Win32ErrorFromErrno(ENOMEM, "/tmp/x")), E_OUTOFMEMORY);
}

}  // namespace
