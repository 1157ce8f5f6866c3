/*
 * Exercises the storage entry points from outside: files are created, opened, saved over, dropped
 * and read back, and the answers are compared with expected HRESULTs and bytes. Create and Open
 * wrap the two calls that take a path, so that a test reads as a series of modes and results.
 * Releasing a root is itself a step under test, since it closes the file, puts an uncommitted new
 * file in place or removes a temporary one, so the order of the resets matters. Recorder plays a
 * persistent object and logs the calls OleSave makes. The last test holds streams against byte
 * vectors that receive the same edits.
 */
#include "platform/cfb/storage_api.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/cfb/cfb_test_support.h"
#include "platform/com/utf.h"
#include "testing/test_support.h"

using namespace vantrel::cfb::testing;
using vantrel::testing::ReadFileBytes;
using vantrel::testing::ScratchPath;
using vantrel::testing::WriteFileBytes;

namespace {

constexpr CLSID kClass = {0xCAFEF00D, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};

std::u16string PathOf(const std::filesystem::path& path) { return FromUtf8(path.string()); }

// PathOf returns a temporary string that lives until the end of the full expression, so the
// pointer is good during the call but not after it.
HRESULT Create(const std::filesystem::path& path, DWORD mode, IStorage** out) {
  return StgCreateDocfile(PathOf(path).c_str(), mode, 0, out);
}

HRESULT Open(const std::filesystem::path& path, DWORD mode, IStorage** out) {
  return StgOpenStorage(PathOf(path).c_str(), nullptr, mode, nullptr, 0, out);
}

// Files beside `path` other than itself: what an interrupted save would leave.
// A path in a folder of its own, so that whatever a save leaves beside it shows.
std::filesystem::path PathAlone(const std::string& suffix) {
  const auto folder = ScratchPath();
  std::filesystem::create_directory(folder);
  return folder / ("file" + suffix);
}

// The other entries of the path's folder.
std::vector<std::string> Neighbours(const std::filesystem::path& path) {
  // Entries are compared as whole paths. The iterator builds them from path.parent_path(), the
  // prefix that path itself has, so the file is recognised and left out.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
    if (entry.path() != path) names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace

TEST(StorageFiles, CreateAndOpenAnswerThePlatformsErrors) {
  const auto path = ScratchPath(".m3d");
  ComPtr<IStorage> root;
  // Nothing exists at path yet. A missing file and a missing folder on the way to it have
  // different error codes.
  EXPECT_EQ(Open(path, kRead, root.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(Open(path.parent_path() / "no-folder" / "x.m3d", kRead, root.put()), STG_E_PATHNOTFOUND);
  EXPECT_EQ(StgIsStorageFile(PathOf(path).c_str()), STG_E_FILENOTFOUND);

  ASSERT_EQ(Create(path, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_FAILIFTHERE, root.put()), S_OK);
  ASSERT_EQ(WriteStream(root.get(), u"Attributes", Pattern(300, 1)), S_OK);
  // The release closes the file, so the calls below see what reached the disk and meet no writer
  // that is still open.
  root.reset();
  EXPECT_EQ(StgIsStorageFile(PathOf(path).c_str()), S_OK);
  // The file now exists and the mode lacks STGM_CREATE, so it must not be replaced. The next two
  // calls ask for transacted and priority mode and are refused for the flag, although the file is
  // there.
  EXPECT_EQ(Create(path, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, root.put()), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(Create(path, kCreate | STGM_TRANSACTED, root.put()), STG_E_INVALIDFLAG);
  EXPECT_EQ(Open(path, kRead | STGM_PRIORITY, root.put()), STG_E_INVALIDFLAG);

  // Files that hold no compound file, an empty one included.
  const auto empty = ScratchPath(".m3d");
  WriteFileBytes(empty, {});
  const auto text = ScratchPath(".m3d");
  WriteFileBytes(text, std::vector<uint8_t>(2000, 'x'));
  for (const auto& other : {empty, text}) {
    // STG_E_FILEALREADYEXISTS is the platform's answer when the file to open is there but is no
    // compound file. S_FALSE counts as success in SUCCEEDED, so callers of StgIsStorageFile have
    // to compare with S_OK.
    EXPECT_EQ(Open(other, kRead, root.put()), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(StgIsStorageFile(PathOf(other).c_str()), S_FALSE);
  }

  void* object = nullptr;
  EXPECT_EQ(StgOpenStorageEx(PathOf(path).c_str(), kRead, STGFMT_FILE, 0, nullptr, nullptr, IID_IStorage, &object),
            STG_E_INVALIDPARAMETER);
  for (DWORD format : {STGFMT_DOCFILE, STGFMT_ANY}) {
    ASSERT_EQ(StgOpenStorageEx(PathOf(path).c_str(), kRead, format, 0, nullptr, nullptr, IID_IStorage, &object), S_OK);
    root = ComPtr<IStorage>::Adopt(static_cast<IStorage*>(object));
    std::vector<uint8_t> got;
    ASSERT_EQ(ReadStream(root.get(), u"Attributes", &got), S_OK);
    EXPECT_EQ(got, Pattern(300, 1));
    STATSTG stat;
    ASSERT_EQ(root->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    // The root reports the path it was opened with. Stat allocated the string, so the caller frees
    // it.
    EXPECT_EQ(std::u16string(stat.pwcsName), PathOf(path));
    EXPECT_EQ(stat.type, DWORD{STGTY_STORAGE});
    CoTaskMemFree(stat.pwcsName);
    root.reset();
  }
}

TEST(StorageFiles, ShareModesHoldBetweenOpens) {
  const auto path = ScratchPath(".m3d");
  ComPtr<IStorage> writer, reader, second;
  ASSERT_EQ(Create(path, kCreate, writer.put()), S_OK);
  writer.reset();
  ASSERT_EQ(Open(path, kReadWrite, writer.put()), S_OK);
  // The reader denies nothing to others; the open fails because of what the writer denies.
  EXPECT_EQ(Open(path, STGM_READ | STGM_SHARE_DENY_NONE, reader.put()), STG_E_SHAREVIOLATION);
  writer.reset();
  // With the writer gone, a reader that denies writing lets a second reader in and keeps a writer
  // out. Both readers stay open across the fork below.
  ASSERT_EQ(Open(path, STGM_READ | STGM_SHARE_DENY_WRITE, reader.put()), S_OK);
  EXPECT_EQ(Open(path, STGM_READ | STGM_SHARE_DENY_NONE, second.put()), S_OK);
  EXPECT_EQ(Open(path, kReadWrite, writer.put()), STG_E_SHAREVIOLATION);

  // The same holds for another process.
  const pid_t child = fork();
  // The child is a copy of the test process. It leaves through _exit so that no destructor or exit
  // handler of the copy runs, and it answers by exit status because a failed EXPECT in it would
  // not reach the parent.
  if (child == 0) {
    IStorage* storage = nullptr;
    const HRESULT write = Open(path, kReadWrite, &storage);
    const HRESULT read = Open(path, STGM_READ | STGM_SHARE_DENY_WRITE, &storage);
    if (storage) storage->Release();
    _exit(write == STG_E_SHAREVIOLATION && read == S_OK ? 0 : 1);
  }
  // If fork fails, child is -1 and waitpid answers -1 as well. The start value -1 does not count
  // as a normal exit, so the last check fails in that case too.
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(StorageFiles, SavingOverAFileReplacesItOnCommitOrReleaseAndRevertDropsIt) {
  const auto path = PathAlone(".m3d");
  ComPtr<IStorage> root;
  ASSERT_EQ(Create(path, kCreate, root.put()), S_OK);
  ASSERT_EQ(WriteStream(root.get(), u"old", Pattern(5000, 1)), S_OK);
  root.reset();
  const std::vector<uint8_t> before = ReadFileBytes(path);
  EXPECT_TRUE(Neighbours(path).empty());

  // Until the commit the old document stays where it was; the commit puts
  // the new one in place and leaves nothing beside it.
  ASSERT_EQ(Create(path, kCreate, root.put()), S_OK);
  ASSERT_EQ(WriteStream(root.get(), u"new", Pattern(70000, 2)), S_OK);
  EXPECT_EQ(ReadFileBytes(path), before);
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  EXPECT_TRUE(Neighbours(path).empty());
  root.reset();
  ASSERT_EQ(Open(path, kRead, root.put()), S_OK);
  // The save replaces the whole document instead of adding to it, so the stream "old" is gone.
  EXPECT_EQ(ChildNames(root.get()), std::vector<std::u16string>{u"new"});
  root.reset();
  const std::vector<uint8_t> committed = ReadFileBytes(path);

  // A revert drops the new file: the old one stays and nothing is beside it.
  ASSERT_EQ(Create(path, kCreate, root.put()), S_OK);
  ASSERT_EQ(WriteStream(root.get(), u"dropped", Pattern(9000, 3)), S_OK);
  ASSERT_EQ(root->Revert(), S_OK);
  EXPECT_TRUE(Neighbours(path).empty());
  // Revert leaves the root object alive but with nothing to commit. The bytes are compared after
  // the release, which must not bring the dropped file back.
  EXPECT_EQ(root->Commit(STGC_DEFAULT), STG_E_REVERTED);
  root.reset();
  EXPECT_EQ(ReadFileBytes(path), committed);

  // Released without a commit, the new file replaces the old once flushed.
  ASSERT_EQ(Create(path, kCreate, root.put()), S_OK);
  ASSERT_EQ(WriteStream(root.get(), u"released", Pattern(100, 4)), S_OK);
  root.reset();
  EXPECT_TRUE(Neighbours(path).empty());
  ASSERT_EQ(Open(path, kRead, root.put()), S_OK);
  EXPECT_EQ(ChildNames(root.get()), std::vector<std::u16string>{u"released"});
}

TEST(StorageFiles, ATemporaryFileIsRemovedOnRelease) {
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreate, 0, root.put()), S_OK);
  ASSERT_EQ(WriteStream(root.get(), u"scratch", {1, 2}), S_OK);
  STATSTG stat;
  ASSERT_EQ(root->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  // Copied before the string is freed, because the path is needed again after the release.
  const std::string name = ToUtf8(stat.pwcsName);
  CoTaskMemFree(stat.pwcsName);
  EXPECT_TRUE(std::filesystem::exists(name)) << name;
  root.reset();
  EXPECT_FALSE(std::filesystem::exists(name));
}

namespace {

// A persistent object that records the calls it gets.
class Recorder final : public IPersistStorage {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The tests keep the object on the stack, so the counts are fixed and Release deletes nothing.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetClassID(CLSID* clsid) override {
    calls += "class ";
    *clsid = kClass;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_OK; }
  HRESULT InitNew(IStorage*) override { return S_OK; }
  HRESULT Load(IStorage*) override { return S_OK; }
  HRESULT Save(IStorage* storage, BOOL sameAsLoad) override {
    calls += sameAsLoad ? "save(same) " : "save ";
    // Reading the class id back from inside Save shows that it was written before the object was
    // asked to save.
    CLSID written{};
    ReadClassStg(storage, &written);
    if (!(written == kClass)) calls += "(class missing) ";
    return failSave ? STG_E_MEDIUMFULL : WriteStream(storage, u"Contents", {4, 2});
  }
  HRESULT SaveCompleted(IStorage*) override {
    calls += "completed";
    return S_OK;
  }
  HRESULT HandsOffStorage() override { return S_OK; }

  // Entries end in a space except "completed". The tests compare the whole string, so an extra,
  // missing or misplaced call shows.
  std::string calls;
  bool failSave = false;
};

}  // namespace

TEST(StorageFiles, OleSaveWritesTheClassThenSavesThenCompletes) {
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreate, 0, root.put()), S_OK);
  Recorder object;
  ASSERT_EQ(OleSave(&object, root.get(), FALSE), S_OK);
  EXPECT_EQ(object.calls, "class save completed");
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadStream(root.get(), u"Contents", &got), S_OK);
  EXPECT_EQ(got, (std::vector<uint8_t>{4, 2}));

  Recorder failing;
  failing.failSave = true;
  EXPECT_EQ(OleSave(&failing, root.get(), TRUE), STG_E_MEDIUMFULL);
  // The log stops after the save: when Save fails, its error is returned and SaveCompleted is not
  // called.
  EXPECT_EQ(failing.calls, "class save(same) ");
  EXPECT_EQ(OleSave(nullptr, root.get(), FALSE), E_INVALIDARG);
  EXPECT_EQ(WriteClassStg(nullptr, kClass), E_INVALIDARG);
}

// Streams in a file written in pieces of every kind (large ones that end
// inside a page, small ones, overwrites, writes to another stream between
// them, size changes, commits) read back what was written at every step
// and after the file is reopened.
TEST(StorageFiles, StreamsWrittenInPiecesReadBackAtEveryStepAndAfterReopening) {
  const auto path = ScratchPath(".m3d");
  // Expected contents, edited in step with the streams. They live outside the block because they
  // are compared again once the storage objects in it are gone.
  std::vector<uint8_t> modelA, modelB, modelC;
  {
    // Declared before the streams, so it is released after them at the end of the block.
    ComPtr<IStorage> root;
    ComPtr<IStream> a, b, c;
    ASSERT_EQ(Create(path, kCreate, root.put()), S_OK);
    ASSERT_EQ(root->CreateStream(u"A", kCreate, 0, 0, a.put()), S_OK);
    ASSERT_EQ(root->CreateStream(u"B", kCreate, 0, 0, b.put()), S_OK);
    ASSERT_EQ(root->CreateStream(u"C", kCreate, 0, 0, c.put()), S_OK);
    auto writeAt = [](IStream* stream, std::vector<uint8_t>& model, uint64_t at, const std::vector<uint8_t>& bytes) {
      LARGE_INTEGER to;
      to.QuadPart = static_cast<LONGLONG>(at);
      ASSERT_EQ(stream->Seek(to, STREAM_SEEK_SET, nullptr), S_OK);
      ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
      // The model grows only when a write passes its end: 80 bytes at 60 turn 100 bytes into 140,
      // while 20 bytes there leave 100.
      if (model.size() < at + bytes.size()) model.resize(at + bytes.size());
      std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<ptrdiff_t>(at));
    };
    auto check = [](IStream* stream, const std::vector<uint8_t>& model, uint64_t at, size_t count) {
      LARGE_INTEGER to;
      to.QuadPart = static_cast<LONGLONG>(at);
      ASSERT_EQ(stream->Seek(to, STREAM_SEEK_SET, nullptr), S_OK);
      std::vector<uint8_t> got(count);
      ULONG read = 0;
      ASSERT_EQ(stream->Read(got.data(), static_cast<ULONG>(count), &read), S_OK);
      // A read across the end is short but still S_OK: 9000 bytes asked for at 1000 in a stream of
      // 6000 give 5000.
      const size_t expected = at < model.size() ? std::min<size_t>(count, model.size() - at) : 0;
      ASSERT_EQ(read, expected);
      got.resize(read);
      ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + static_cast<ptrdiff_t>(at))) << at;
    };
    // C gets 1049576 bytes and then rests until the end, so writes to A or B that strayed into it
    // would show in the final comparison.
    writeAt(c.get(), modelC, 0, Pattern((1 << 20) + 1000, 998));
    // 65536 and 81920 are multiples of 4096, the other sizes are not. 5 and 3000 lie below the
    // 4096 bytes under which the format keeps a stream in its mini stream.
    const size_t sizes[] = {70000, 65536 + 123, 200001, 5, 3000, (1 << 20) + 7, 4096 * 20, 65536};
    // The standard fixes the output of this generator for a given seed, and it is used without a
    // distribution, so a failing step can be repeated.
    std::mt19937 random(11);
    for (int step = 0; step < 120; ++step) {
      const size_t size = sizes[random() % std::size(sizes)];
      const std::vector<uint8_t> bytes = Pattern(size, static_cast<uint32_t>(step));
      switch (random() % 8) {
        case 0:
        case 1:
        case 2:
          writeAt(a.get(), modelA, modelA.size(), bytes);
          break;
        case 3:
          // Starts inside A but may run past its end and lengthen it. The test for empty avoids a
          // modulus of zero.
          writeAt(a.get(), modelA, modelA.empty() ? 0 : random() % modelA.size(), bytes);
          break;
        case 4:
          writeAt(b.get(), modelB, modelB.size(), bytes);
          break;
        case 5: {
          ULARGE_INTEGER size2;
          // Cuts 0 to 9999 bytes, or adds 777 when A holds 10000 or fewer. resize fills the added
          // part of the model with zeros, so the stream has to read as zeros there.
          size2.QuadPart = modelA.size() > 10000 ? modelA.size() - random() % 10000 : modelA.size() + 777;
          ASSERT_EQ(a->SetSize(size2), S_OK);
          modelA.resize(static_cast<size_t>(size2.QuadPart));
          break;
        }
        case 6:
          ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
          break;
        default:
          break;
      }
      // Covers at most the last 5000 bytes and asks for 9000, so each such check also reads across
      // the end of A.
      if (modelA.size() > 0) check(a.get(), modelA, modelA.size() - std::min<size_t>(modelA.size(), 5000), 9000);
      check(b.get(), modelB, 0, modelB.size());
    }
    // Guards the test itself: other sizes or another seed might leave A too small to mean much.
    ASSERT_GT(modelA.size(), size_t{4} << 20);
    // Last, after a commit, an overwrite that changes no size or structure.
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    // 100001 bytes fit within C's 1049576, and no commit follows, so the releases at the end of
    // the block must bring them to the file.
    writeAt(c.get(), modelC, 0, Pattern(100001, 999));
  }
  ComPtr<IStorage> root;
  ASSERT_EQ(Open(path, kRead, root.put()), S_OK);
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadStream(root.get(), u"A", &got), S_OK);
  EXPECT_TRUE(got == modelA);
  ASSERT_EQ(ReadStream(root.get(), u"B", &got), S_OK);
  EXPECT_TRUE(got == modelB);
  ASSERT_EQ(ReadStream(root.get(), u"C", &got), S_OK);
  EXPECT_TRUE(got == modelC);
}
