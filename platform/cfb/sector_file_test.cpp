#include "platform/cfb/sector_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/cfb/cfb_test_support.h"
#include "platform/memory/file_lockbytes.h"
#include "platform/memory/hglobal_lockbytes.h"
#include "testing/test_support.h"

namespace vantrel::cfb {
namespace {

using testing::Pattern;

// Passes every call to a lock-bytes object and counts the reads and writes
// that reach it.
class CountingLockBytes final : public ILockBytes {
 public:
  explicit CountingLockBytes(ILockBytes* inner) : inner_(inner) {}
  int reads = 0;
  int writes = 0;

  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT ReadAt(ULARGE_INTEGER at, void* buffer, ULONG count, ULONG* read) override {
    ++reads;
    return inner_->ReadAt(at, buffer, count, read);
  }
  HRESULT WriteAt(ULARGE_INTEGER at, const void* buffer, ULONG count, ULONG* written) override {
    ++writes;
    return inner_->WriteAt(at, buffer, count, written);
  }
  HRESULT Flush() override { return inner_->Flush(); }
  HRESULT SetSize(ULARGE_INTEGER size) override { return inner_->SetSize(size); }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
  HRESULT Stat(STATSTG* stat, DWORD flag) override { return inner_->Stat(stat, flag); }

 private:
  ILockBytes* inner_;
};

std::vector<uint8_t> ReadBack(const SectorFile& file, uint64_t offset, size_t count) {
  std::vector<uint8_t> bytes(count, 0xEE);
  EXPECT_EQ(file.Read(offset, bytes.data(), count), S_OK);
  return bytes;
}

TEST(SectorFileReads, SmallReadsComeFromOneWindowThatWritesKeepCurrent) {
  ComPtr<ILockBytes> memory;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, memory.put()), S_OK);
  CountingLockBytes counted(memory.get());
  SectorFile file(&counted, 9);
  std::vector<uint8_t> model = Pattern(100000, 1);
  ASSERT_EQ(file.Write(0, model.data(), model.size()), S_OK);

  // Field-sized reads across the first 60 KB: one read of the medium.
  counted.reads = 0;
  for (uint64_t at = 100; at + 200 < 60000; at += 173)
    ASSERT_EQ(ReadBack(file, at, 37), std::vector<uint8_t>(model.begin() + at, model.begin() + at + 37)) << at;
  EXPECT_EQ(counted.reads, 1);

  // A write inside the window, one just beyond its end and one growing the
  // medium: each read afterwards sees them.
  const std::vector<uint8_t> changes[] = {Pattern(300, 2), Pattern(5000, 3), Pattern(700, 4)};
  const uint64_t where[] = {1000, 4096 + 65536 - 10, 100000 + 50};
  for (int i = 0; i < 3; ++i) {
    ReadBack(file, where[i], 8);  // the window now covers the place of the write
    ASSERT_EQ(file.Write(where[i], changes[i].data(), changes[i].size()), S_OK);
    if (model.size() < where[i] + changes[i].size()) model.resize(where[i] + changes[i].size());
    std::memcpy(model.data() + where[i], changes[i].data(), changes[i].size());
    EXPECT_EQ(ReadBack(file, where[i], changes[i].size() < 16384 ? changes[i].size() : 16384),
              std::vector<uint8_t>(model.begin() + where[i], model.begin() + where[i] + std::min<size_t>(changes[i].size(), 16384)));
  }
  EXPECT_EQ(ReadBack(file, 0, model.size()), model);
  // Past the end of the medium, a small read and a large one give zeros.
  EXPECT_EQ(ReadBack(file, model.size() + 3, 100), std::vector<uint8_t>(100, 0));
  std::vector<uint8_t> tail = ReadBack(file, model.size() - 10, 30000);
  EXPECT_EQ(std::vector<uint8_t>(tail.begin(), tail.begin() + 10), std::vector<uint8_t>(model.end() - 10, model.end()));
  EXPECT_EQ(std::vector<uint8_t>(tail.begin() + 10, tail.end()), std::vector<uint8_t>(30000 - 10, 0));
}

// Small reads going back and forth between a few places (the mini stream,
// the directory, a table) read each place once; the pieces of a large read
// and reads beyond the small size go to the medium as they are asked for.
TEST(SectorFileReads, SmallReadsInAFewPlacesReadEachOnceAndLargeReadsGoStraightThrough) {
  ComPtr<ILockBytes> memory;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, memory.put()), S_OK);
  CountingLockBytes counted(memory.get());
  SectorFile file(&counted, 9);
  const std::vector<uint8_t> model = Pattern(4 << 20, 5);
  ASSERT_EQ(file.Write(0, model.data(), model.size()), S_OK);
  auto expected = [&](uint64_t at, size_t count) {
    return std::vector<uint8_t>(model.begin() + at, model.begin() + at + count);
  };

  counted.reads = 0;
  const uint64_t places[] = {4096, 1 << 20, 2 << 20, 3 << 20};
  for (int round = 0; round < 50; ++round)
    for (const uint64_t place : places) {
      const uint64_t at = place + 64 * round;
      ASSERT_EQ(ReadBack(file, at, 64), expected(at, 64)) << at;
    }
  EXPECT_EQ(counted.reads, 4);

  counted.reads = 0;
  std::vector<uint8_t> piece(512);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(file.ReadDirect(8192 + 512 * i, piece.data(), piece.size()), S_OK);
    EXPECT_EQ(piece, expected(8192 + 512 * i, 512));
  }
  EXPECT_EQ(ReadBack(file, 100000, 12342), expected(100000, 12342));
  EXPECT_EQ(counted.reads, 4);
}

// A new file of ours, its writes held and gathered, beside a model of the
// bytes it should hold.
struct GatheredFile {
  std::filesystem::path path = vantrel::testing::ScratchPath(".bin");
  ComPtr<ILockBytes> bytes = Open(path);
  SectorFile file{bytes.get(), 9};
  std::vector<uint8_t> model;

  GatheredFile() { file.HoldTails(true); }
  static ComPtr<ILockBytes> Open(const std::filesystem::path& path) {
    ComPtr<ILockBytes> bytes;
    EXPECT_EQ(memory::OpenFileLockBytes(path.u16string().c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                        memory::FileDisposition::kCreateNew, bytes.put()),
              S_OK);
    return bytes;
  }
  void Write(uint64_t at, const std::vector<uint8_t>& data) {
    ASSERT_EQ(file.Write(at, data.data(), data.size()), S_OK);
    if (model.size() < at + data.size()) model.resize(at + data.size());
    std::memcpy(model.data() + at, data.data(), data.size());
  }
  // Everything written reached the file: its size and bytes are the model's.
  void ExpectTheModel() {
    ASSERT_EQ(file.WriteHeld(), S_OK);
    uint64_t size = 0;
    ASSERT_EQ(file.Size(&size), S_OK);
    EXPECT_EQ(size, model.size());
    EXPECT_EQ(ReadBack(file, 0, model.size()), model);
    bytes.reset();
    EXPECT_EQ(vantrel::testing::ReadFileBytes(path), model);
  }
};

TEST(SectorFileWrites, SmallWritesOnAFileOfOursAreGatheredAndReadBackAsWritten) {
  GatheredFile gathered;
  const SectorFile& file = gathered.file;
  std::vector<uint8_t>& model = gathered.model;
  auto write = [&](uint64_t at, const std::vector<uint8_t>& data) { gathered.Write(at, data); };
  write(0, std::vector<uint8_t>(300000, 0));
  // Mini-sector sized pieces one after another, overwrites of pieces held,
  // a jump elsewhere and back, a large write continuing small ones, and
  // reads between them of bytes still held.
  for (uint32_t i = 0; i < 900; ++i) write(512 + i * 160, Pattern(160, i));
  write(512 + 40 * 160 + 7, Pattern(500, 1000));
  EXPECT_EQ(ReadBack(file, 512 + 899 * 160, 160), Pattern(160, 899));
  write(250000, Pattern(64, 1001));
  write(512 + 900 * 160, Pattern(90000, 1002));
  write(100, Pattern(20, 1003));
  EXPECT_EQ(ReadBack(file, 0, 1024), std::vector<uint8_t>(model.begin(), model.begin() + 1024));
  write(1024, Pattern(3000, 1004));
  gathered.ExpectTheModel();
}

// Small writes a little apart join the held bytes only past the end of the
// file, where the gap between reads as zeros anyway; a gap inside the file
// keeps what the file holds there.
TEST(SectorFileWrites, GapsAreGatheredAsZerosOnlyPastTheEndOfTheFile) {
  GatheredFile gathered;
  auto write = [&](uint64_t at, const std::vector<uint8_t>& data) { gathered.Write(at, data); };
  write(0, Pattern(10000, 1));
  ASSERT_EQ(gathered.file.WriteHeld(), S_OK);
  write(2000, Pattern(100, 2));  // inside the file, 2900 bytes apart
  write(5000, Pattern(100, 3));
  write(9950, Pattern(300, 4));  // across the end, then past it
  write(11000, Pattern(300, 5));
  write(10600, Pattern(50, 6));   // into the gap held as zeros
  write(9000, Pattern(20, 7));    // back inside the file
  write(20000, Pattern(64, 8));
  gathered.ExpectTheModel();
}

}  // namespace
}  // namespace vantrel::cfb
