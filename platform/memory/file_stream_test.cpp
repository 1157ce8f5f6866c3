/*
 * Runs file-backed streams against real files in scratch paths and compares the HRESULTs and bytes
 * they give with what separate file reads find on disk. Small helpers turn paths into UTF-16, open
 * a stream and read or write a whole file behind the stream's back. An open stream keeps its share
 * mode until its last reference goes, so where a test opens the same path again, the order of
 * resets decides the answer. One test forks a child process, which holds the file open while the
 * parent tries it, with two pipes keeping the two in step.
 */
#include "platform/memory/file_stream.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/com/utf.h"
#include "platform/memory/hglobal_stream.h"
#include "testing/test_support.h"

namespace fs = std::filesystem;
using vantrel::testing::ReadFileBytes;
using vantrel::testing::ScratchPath;
using vantrel::testing::WriteFileBytes;

namespace {

std::u16string Wide(const fs::path& path) { return FromUtf8(path.string()); }

// The temporary string from Wide lives until the end of the full expression, so the pointer from
// c_str stays valid for the whole call.
HRESULT Open(const fs::path& path, DWORD mode, ComPtr<IStream>* out) {
  return SHCreateStreamOnFileW(Wide(path).c_str(), mode, out->put());
}

// Reads the file itself rather than the stream, so a call made while a stream is open shows what
// its writes have already put in the file.
std::string Contents(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void Put(const fs::path& path, const std::string& text) {
  WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Setting QuadPart fills all 64 bits at once, so negative distances such as -5 keep their sign.
LARGE_INTEGER Offset(int64_t value) {
  LARGE_INTEGER result;
  result.QuadPart = value;
  return result;
}

constexpr HRESULT kSharingViolation = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);

}  // namespace

TEST(FileStream, CreatesWritesAndReadsBack) {
  const fs::path path = ScratchPath("-new.bin");
  ComPtr<IStream> stream;
  ASSERT_EQ(Open(path, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &stream), S_OK);
  ASSERT_EQ(stream->Write("hello world", 11, nullptr), S_OK);
  // Five back from the end of 11 bytes is offset 6, the "w". The read then asks for 16 bytes, gets
  // the 5 that are left and still answers S_OK: a short read is no error.
  ASSERT_EQ(stream->Seek(Offset(-5), STREAM_SEEK_END, nullptr), S_OK);
  char buffer[16] = {};
  ULONG read = 0;
  ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), "world");

  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 11u);
  EXPECT_EQ(stat.type, DWORD{STGTY_STREAM});
  ASSERT_NE(stat.pwcsName, nullptr);
  // Stat reports the file name alone, without its folder. The string belongs to the caller, who
  // frees it with CoTaskMemFree.
  EXPECT_EQ(std::u16string(stat.pwcsName), Wide(path.filename()));
  CoTaskMemFree(stat.pwcsName);
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.pwcsName, nullptr);

  // Past the end: a write leaves zeros in the gap; SetSize cuts.
  ASSERT_EQ(stream->Seek(Offset(13), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Write("!", 1, nullptr), S_OK);
  // The explicit length of 14 is needed because the literal holds zeros; without it the string
  // would end after "hello world". 11 bytes, a gap of 2 and the "!" make 14.
  EXPECT_EQ(Contents(path), std::string("hello world\0\0!", 14));
  ASSERT_EQ(stream->SetSize({{5, 0}}), S_OK);
  EXPECT_EQ(stream->Seek(Offset(-1), STREAM_SEEK_CUR, nullptr), S_OK);
  // The position has been at most 14 so far, so going back 20 would land before the start of the
  // file, which is refused.
  EXPECT_EQ(stream->Seek(Offset(-20), STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->LockRegion({{0, 0}}, {{1, 0}}, LOCK_WRITE), STG_E_INVALIDFUNCTION);

  // CopyTo a memory stream from the start.
  ComPtr<IStream> memory;
  CreateStreamOnHGlobal(nullptr, TRUE, memory.put());
  stream->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
  ULARGE_INTEGER copied{}, written{};
  // Asking for 100 bytes when only the 5 left by SetSize remain succeeds, and both counts give the
  // real amount.
  ASSERT_EQ(stream->CopyTo(memory.get(), {{100, 0}}, &copied, &written), S_OK);
  EXPECT_EQ(copied.QuadPart, 5u);
  EXPECT_EQ(written.QuadPart, 5u);
  stream.reset();
  EXPECT_EQ(Contents(path), "hello");
}

TEST(FileStream, CreateFlagsAndMissingFiles) {
  const fs::path path = ScratchPath("-flags.txt");
  ComPtr<IStream> stream;
  EXPECT_EQ(Open(path, STGM_READ, &stream), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // STGM_CREATE makes the file but not its folder, so a missing folder still fails.
  EXPECT_EQ(Open(path.parent_path() / "no-such-folder" / "x.txt", STGM_CREATE | STGM_WRITE, &stream),
            HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(SHCreateStreamOnFileW(u"", STGM_READ, stream.put()), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));

  // Opening without STGM_CREATE keeps the contents; with it, they are gone.
  Put(path, "contents");
  ASSERT_EQ(Open(path, STGM_READWRITE, &stream), S_OK);
  stream.reset();
  EXPECT_EQ(Contents(path), "contents");
  // Read access is enough here: the file is emptied by the create flag, not by the right to write.
  ASSERT_EQ(Open(path, STGM_CREATE | STGM_READ, &stream), S_OK);
  stream.reset();
  EXPECT_EQ(Contents(path), "");

  // Create-new fails on an existing file and creates a missing one.
  EXPECT_EQ(SHCreateStreamOnFileEx(Wide(path).c_str(), STGM_WRITE, 0, TRUE, nullptr, stream.put()),
            HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  const fs::path fresh = ScratchPath("-fresh.txt");
  ASSERT_EQ(SHCreateStreamOnFileEx(Wide(fresh).c_str(), STGM_WRITE, 0, TRUE, nullptr, stream.put()), S_OK);
  stream.reset();
  EXPECT_TRUE(fs::exists(fresh));

  EXPECT_EQ(Open(path.parent_path(), STGM_READ, &stream), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  // The file exists by now, so each refusal comes from the mode itself and not from a failed
  // look-up.
  for (DWORD bad : {DWORD{3}, DWORD{0x50}, STGM_READ | STGM_TRANSACTED, STGM_READ | STGM_CONVERT})
    EXPECT_EQ(Open(path, bad, &stream), E_INVALIDARG) << bad;
  EXPECT_EQ(SHCreateStreamOnFileW(nullptr, STGM_READ, stream.put()), E_INVALIDARG);
}

TEST(FileStream, AccessIsEnforcedPerStream) {
  const fs::path path = ScratchPath("-access.txt");
  Put(path, "abc");
  ComPtr<IStream> reader, writer;
  ASSERT_EQ(Open(path, STGM_READ, &reader), S_OK);
  EXPECT_EQ(reader->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
  EXPECT_EQ(reader->SetSize({{0, 0}}), STG_E_ACCESSDENIED);
  // The reader is still open. Neither mode names a share flag, and the two opens do not shut each
  // other out.
  ASSERT_EQ(Open(path, STGM_WRITE, &writer), S_OK);
  char byte;
  EXPECT_EQ(writer->Read(&byte, 1, nullptr), STG_E_ACCESSDENIED);
  // The refused calls above changed nothing, so this write replaces the first byte only and "abc"
  // becomes "Xbc".
  EXPECT_EQ(writer->Write("X", 1, nullptr), S_OK);
  EXPECT_EQ(Contents(path), "Xbc");
}

TEST(FileStream, ShareModesBetweenOpens) {
  // The expected value is the answer to the second open while the first stream is still held.
  struct Case {
    DWORD first, second;
    HRESULT expected;
  };
  // The check runs both ways: the first stream must share what the second wants, and the second
  // must share what the first already has. In the fourth row the first denies nothing, yet the
  // open fails because the second denies writing to a file already open for writing.
  const Case cases[] = {
      {STGM_READ | STGM_SHARE_DENY_WRITE, STGM_READ | STGM_SHARE_DENY_WRITE, S_OK},
      {STGM_READ | STGM_SHARE_DENY_NONE, STGM_READWRITE | STGM_SHARE_DENY_NONE, S_OK},
      {STGM_READ | STGM_SHARE_DENY_WRITE, STGM_READWRITE | STGM_SHARE_DENY_NONE, kSharingViolation},
      {STGM_READWRITE | STGM_SHARE_DENY_NONE, STGM_READ | STGM_SHARE_DENY_WRITE, kSharingViolation},
      {STGM_READWRITE | STGM_SHARE_EXCLUSIVE, STGM_READ | STGM_SHARE_DENY_NONE, kSharingViolation},
      {STGM_READ | STGM_SHARE_DENY_NONE, STGM_READ | STGM_SHARE_EXCLUSIVE, kSharingViolation},
      {STGM_READ | STGM_SHARE_DENY_READ, STGM_WRITE | STGM_SHARE_DENY_NONE, S_OK},
      {STGM_READ | STGM_SHARE_DENY_READ, STGM_READ | STGM_SHARE_DENY_NONE, kSharingViolation},
      {STGM_READ | STGM_SHARE_DENY_WRITE, STGM_CREATE | STGM_WRITE, kSharingViolation},
  };
  const fs::path path = ScratchPath("-share.txt");
  for (const Case& c : cases) {
    Put(path, "kept");
    // Declared inside the loop so that both streams are gone before the next round rewrites the
    // same file.
    ComPtr<IStream> first, second;
    ASSERT_EQ(Open(path, c.first, &first), S_OK);
    EXPECT_EQ(Open(path, c.second, &second), c.expected) << std::hex << c.first << " then " << c.second;
    EXPECT_EQ(Contents(path), "kept");  // a refused STGM_CREATE does not empty the file
    // Repeating the refused open after the first stream closes shows that the conflict caused the
    // refusal, not the mode.
    if (FAILED(c.expected)) {
      first.reset();
      EXPECT_EQ(Open(path, c.second, &second), S_OK) << "once the first is closed";
    }
  }
}

TEST(FileStream, ShareModesHoldAcrossProcesses) {
  const fs::path path = ScratchPath("-process.txt");
  Put(path, "x");
  // The child reports on the first pipe that it has tried to open the file; the parent uses the
  // second to let it exit.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child never releases this stream, so the share mode has to end with the process.
    IStream* stream = nullptr;
    const HRESULT hr = SHCreateStreamOnFileW(Wide(path).c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &stream);
    const char status = SUCCEEDED(hr) ? 'y' : 'n';
    (void)!write(ready[1], &status, 1);
    char wait;
    (void)!read(done[0], &wait, 1);
    // Leaves without running the exit handlers and static destructors copied from the test
    // process.
    _exit(0);
  }
  char status = 0;
  // Blocks until the child has made its attempt; without this wait the parent could open the file
  // first.
  ASSERT_EQ(read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'y');
  ComPtr<IStream> stream;
  EXPECT_EQ(Open(path, STGM_READ | STGM_SHARE_DENY_NONE, &stream), kSharingViolation);
  (void)!write(done[1], "q", 1);
  int exitStatus = 0;
  // The child must be gone before the file is opened again, or its exclusive mode could still be
  // in force.
  waitpid(child, &exitStatus, 0);
  EXPECT_EQ(Open(path, STGM_READ | STGM_SHARE_DENY_NONE, &stream), S_OK);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST(FileStream, FindsAPathSpelledInAnotherCase) {
  const fs::path folder = ScratchPath("-Case");
  fs::create_directories(folder / "Maps");
  Put(folder / "Maps" / "Wood.TXT", "grain");
  // Only the part below the scratch folder differs in case, and it uses backslashes, which must
  // work as separators too.
  const std::u16string path = Wide(folder) + u"\\maps\\wood.txt";
  ComPtr<IStream> stream;
  ASSERT_EQ(SHCreateStreamOnFileW(path.c_str(), STGM_READ, stream.put()), S_OK);
  char buffer[8];
  ULONG read = 0;
  ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), "grain");
}

TEST(FileStream, DeleteOnReleaseRemovesTheFile) {
  const fs::path path = ScratchPath("-scratch.tmp");
  ComPtr<IStream> stream;
  ASSERT_EQ(Open(path, STGM_CREATE | STGM_READWRITE | STGM_DELETEONRELEASE, &stream), S_OK);
  ComPtr<IStream> clone;
  // Deletion depends on the last stream left, not on the one that was opened first.
  ASSERT_EQ(stream->Clone(clone.put()), S_OK);
  stream.reset();
  EXPECT_TRUE(fs::exists(path));  // the clone still holds it
  clone.reset();
  EXPECT_FALSE(fs::exists(path));
}
