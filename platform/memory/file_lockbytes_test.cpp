/*
 * Tests the lock-bytes object against real files in scratch folders, judging each outcome by what
 * is left on disk. Open turns a path into the platform's string form and calls the function under
 * test, while EntriesIn counts what stands in a folder, so a leftover working file shows up as one
 * entry too many. The replace test also forks a child that exits without cleanup, to stand for a
 * killed writer.
 */
#include "platform/memory/file_lockbytes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/com/utf.h"
#include "testing/test_support.h"

namespace fs = std::filesystem;
using vantrel::memory::FileDisposition;
using vantrel::memory::FinishFileLockBytes;
using vantrel::memory::OpenFileLockBytes;
using vantrel::testing::ScratchPath;
using vantrel::testing::WriteFileBytes;

namespace {

// Reads and writes while denying both to others, so two opens of one file with this mode conflict.
constexpr DWORD kExclusive = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

HRESULT Open(const fs::path& path, DWORD mode, FileDisposition disposition, ComPtr<ILockBytes>* out) {
  return OpenFileLockBytes(FromUtf8(path.string()).c_str(), mode, disposition, out->put());
}

// Counts direct entries only: a subfolder is one entry, and its contents are not visited.
size_t EntriesIn(const fs::path& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

// An open that fails never removes the file for STGM_DELETEONRELEASE, nor
// leaves a file of its own behind.
TEST(FileLockBytes, AFailedOpenRemovesNothing) {
  const fs::path folder = ScratchPath("-lockbytes");
  fs::create_directories(folder);
  const fs::path held = folder / "held.bin";
  WriteFileBytes(held, {1, 2, 3});
  ComPtr<ILockBytes> holder;
  // The holder stays open to the end of the test; the two share violations expected below depend
  // on it.
  ASSERT_EQ(Open(held, kExclusive, FileDisposition::kOpenExisting, &holder), S_OK);
  const fs::path subfolder = folder / "sub";
  fs::create_directories(subfolder);

  // The held file also serves the create case, where its existence must be answered rather than
  // its share mode.
  const struct {
    const char* what;
    fs::path path;
    FileDisposition disposition;
    HRESULT expected;
  } cases[] = {
      {"held open", held, FileDisposition::kOpenExisting, STG_E_SHAREVIOLATION},
      {"replacing a held file", held, FileDisposition::kReplace, STG_E_SHAREVIOLATION},
      {"creating over a file", held, FileDisposition::kCreateNew, STG_E_FILEALREADYEXISTS},
      {"a folder", subfolder, FileDisposition::kOpenExisting, STG_E_ACCESSDENIED},
      {"replacing a folder", subfolder, FileDisposition::kReplace, STG_E_ACCESSDENIED},
  };
  for (const auto& c : cases) {
    ComPtr<ILockBytes> bytes;
    // Delete-on-release is asked for in each case, so a failed open that ran the release cleanup
    // would remove the target and fail the existence check.
    EXPECT_EQ(Open(c.path, kExclusive | STGM_DELETEONRELEASE, c.disposition, &bytes), c.expected) << c.what;
    EXPECT_FALSE(bytes) << c.what;
    EXPECT_TRUE(fs::exists(c.path)) << c.what;
    EXPECT_EQ(EntriesIn(folder), 2u) << c.what;  // no new file beside them
  }
}

TEST(FileLockBytes, DeleteOnReleaseRemovesTheFileOnceOpened) {
  const fs::path path = ScratchPath("-delete-on-release.bin");
  WriteFileBytes(path, {1, 2, 3});
  // The order matters: the pass without the flag leaves the file in place for the pass that
  // removes it.
  for (const DWORD extra : {DWORD{0}, DWORD{STGM_DELETEONRELEASE}}) {
    ComPtr<ILockBytes> bytes;
    ASSERT_EQ(Open(path, kExclusive | extra, FileDisposition::kOpenExisting, &bytes), S_OK);
    bytes.reset();
    EXPECT_EQ(fs::exists(path), extra == 0);
  }
}

// A writer killed before it finishes leaves the old file and nothing beside
// it; a finished one leaves the new file with the old one's mode, and
// nothing beside it either.
TEST(FileLockBytes, ReplacingLeavesTheOldOrTheNewFileAndNothingBeside) {
  const fs::path folder = ScratchPath("-replace");
  fs::create_directories(folder);
  const fs::path path = folder / "doc.bin";
  WriteFileBytes(path, {1, 2, 3});
  ::chmod(path.c_str(), 0640);

  // The child reports through exit codes, 2 for the open and 3 for the write, since a failed test
  // assertion there would return and let the child run on as a second test process.
  const pid_t child = fork();
  if (child == 0) {
    ComPtr<ILockBytes> bytes;
    if (Open(path, kExclusive, FileDisposition::kReplace, &bytes) != S_OK) _exit(2);
    // Longer than the three old bytes and different from them, so a write that reached the target
    // would show in the parent's comparison.
    const uint8_t data[4096] = {7};
    ULARGE_INTEGER at{};
    if (bytes->WriteAt(at, data, sizeof data, nullptr) != S_OK) _exit(3);
    _exit(0);  // as if killed: no release, no finish
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(vantrel::testing::ReadFileBytes(path), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(EntriesIn(folder), 1u);

  ComPtr<ILockBytes> bytes;
  ASSERT_EQ(Open(path, kExclusive, FileDisposition::kReplace, &bytes), S_OK);
  const uint8_t data[2] = {9, 9};
  ULARGE_INTEGER at{};
  ASSERT_EQ(bytes->WriteAt(at, data, sizeof data, nullptr), S_OK);
  // The write has succeeded but is not finished, so the target must still show the old bytes.
  EXPECT_EQ(vantrel::testing::ReadFileBytes(path), (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_EQ(FinishFileLockBytes(bytes.get(), true), S_OK);
  // Released before the checks, so that they see what remains once the writer is gone.
  bytes.reset();
  EXPECT_EQ(vantrel::testing::ReadFileBytes(path), (std::vector<uint8_t>{9, 9}));
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits: a regular file's 0100640 becomes 0640.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(EntriesIn(folder), 1u);

  // Without its owner's write bit the file is refused, whoever asks.
  ::chmod(path.c_str(), 0444);
  EXPECT_EQ(Open(path, kExclusive, FileDisposition::kReplace, &bytes), STG_E_ACCESSDENIED);
  EXPECT_EQ(EntriesIn(folder), 1u);
}

}  // namespace
