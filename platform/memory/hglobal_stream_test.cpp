/*
 * Checks the stream through its interface and looks at the global block beneath where size,
 * contents or lifetime matter. Most tests start from NewStream, whose block goes with the last
 * reference, so they have nothing to free; one passes in a block of the caller's own. Steps within
 * a test build on the position left by earlier ones, and the ReadAll helper moves it too: it
 * rewinds first and ends behind the last byte read.
 */
#include "platform/memory/hglobal_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/memory/global_memory.h"

namespace {

LARGE_INTEGER Offset(int64_t value) {
  LARGE_INTEGER result;
  result.QuadPart = value;
  return result;
}

ULARGE_INTEGER Size(uint64_t value) {
  ULARGE_INTEGER result;
  result.QuadPart = value;
  return result;
}

// A move of 0 from the current position reports it without changing it.
uint64_t Position(IStream* stream) {
  ULARGE_INTEGER position{};
  EXPECT_EQ(stream->Seek(Offset(0), STREAM_SEEK_CUR, &position), S_OK);
  return position.QuadPart;
}

// Reads at most 64 bytes in one call, so it suits only the short contents used here; anything
// longer would come back cut off.
std::string ReadAll(IStream* stream) {
  stream->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
  std::string text(64, '\0');
  ULONG read = 0;
  EXPECT_EQ(stream->Read(text.data(), static_cast<ULONG>(text.size()), &read), S_OK);
  text.resize(read);
  return text;
}

ComPtr<IStream> NewStream() {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  return stream;
}

}  // namespace

TEST(HGlobalStream, WritesGrowTheBlockAndReadsStopAtTheEnd) {
  ComPtr<IStream> stream = NewStream();
  ULONG written = 0;
  ASSERT_EQ(stream->Write("hello", 5, &written), S_OK);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(Position(stream.get()), 5u);

  HGLOBAL block = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(stream.get(), &block), S_OK);
  EXPECT_EQ(GlobalSize(block), 5u);  // the block holds exactly the stream
  EXPECT_EQ(std::memcmp(GlobalLock(block), "hello", 5), 0);
  GlobalUnlock(block);

  // A short read is a success that tells how much it delivered.
  ASSERT_EQ(stream->Seek(Offset(3), STREAM_SEEK_SET, nullptr), S_OK);
  char buffer[8] = {};
  // Starts at a value the read cannot deliver, so the check below proves that Read sets it.
  ULONG read = 99;
  EXPECT_EQ(stream->Read(buffer, 8, &read), S_OK);
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(std::string(buffer, 2), "lo");
  // At the end a read still succeeds and reports 0 bytes; callers have to look at the count, not
  // the result code, to notice the end.
  EXPECT_EQ(stream->Read(buffer, 8, &read), S_OK);
  EXPECT_EQ(read, 0u);

  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.type, DWORD{STGTY_STREAM});
  EXPECT_EQ(stat.cbSize.QuadPart, 5u);
  EXPECT_EQ(stat.pwcsName, nullptr);  // memory streams have no name
  // 0x10 is outside the two flags that Stat accepts.
  EXPECT_EQ(stream->Stat(&stat, 0x10), STG_E_INVALIDFLAG);
  EXPECT_EQ(stream->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
}

TEST(HGlobalStream, SeekRules) {
  ComPtr<IStream> stream = NewStream();
  stream->Write("0123456789", 10, nullptr);
  ULARGE_INTEGER at{};
  // From the end, 10 - 4 = 6; the next move goes from there to 6 - 2 = 4.
  EXPECT_EQ(stream->Seek(Offset(-4), STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 6u);
  EXPECT_EQ(stream->Seek(Offset(-2), STREAM_SEEK_CUR, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 4u);

  // Before the start: refused, the position stays.
  EXPECT_EQ(stream->Seek(Offset(-5), STREAM_SEEK_CUR, &at), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(Offset(-11), STREAM_SEEK_END, &at), STG_E_INVALIDFUNCTION);
  // The origins run from 0 to 2, so 3 names none of them.
  EXPECT_EQ(stream->Seek(Offset(0), 3, &at), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(Position(stream.get()), 4u);
  // STREAM_SEEK_SET takes the offset unsigned.
  EXPECT_EQ(stream->Seek(Offset(-1), STREAM_SEEK_SET, &at), S_OK);
  EXPECT_EQ(at.QuadPart, UINT64_MAX);
  char byte;
  ULONG read = 1;
  // Nothing is available this far past the end, so the read succeeds with 0 bytes, while the write
  // below is refused because its end would not fit.
  EXPECT_EQ(stream->Read(&byte, 1, &read), S_OK);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_MEDIUMFULL);

  // Writing past the end fills the gap with zeros.
  ASSERT_EQ(stream->Seek(Offset(12), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Write("!", 1, nullptr), S_OK);
  // The explicit length 13 is needed, since a string built from the bare literal would stop at the
  // first zero byte: ten digits, two zeros and the mark.
  EXPECT_EQ(ReadAll(stream.get()), std::string("0123456789\0\0!", 13));
}

TEST(HGlobalStream, SetSizeKeepsThePosition) {
  ComPtr<IStream> stream = NewStream();
  stream->Write("abcdef", 6, nullptr);
  ASSERT_EQ(stream->SetSize(Size(2)), S_OK);
  // Shrinking to 2 bytes leaves the position at 6, past the end, rather than pulling it back.
  EXPECT_EQ(Position(stream.get()), 6u);
  ASSERT_EQ(stream->SetSize(Size(4)), S_OK);
  EXPECT_EQ(ReadAll(stream.get()), std::string("ab\0\0", 4));  // regrown bytes are zero, not the old ones
}

TEST(HGlobalStream, CloneSharesTheBytesNotThePosition) {
  HGLOBAL block = nullptr;
  {
    ComPtr<IStream> stream = NewStream();
    stream->Write("shared", 6, nullptr);
    ComPtr<IStream> clone;
    ASSERT_EQ(stream->Clone(clone.put()), S_OK);
    // The clone starts at the position its source had when it was cloned; from then on the two
    // move apart.
    EXPECT_EQ(Position(clone.get()), 6u);
    clone->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
    clone->Write("S", 1, nullptr);
    // Has to come before ReadAll, which moves this stream's position.
    EXPECT_EQ(Position(stream.get()), 6u);
    EXPECT_EQ(ReadAll(stream.get()), "Shared");
    GetHGlobalFromStream(clone.get(), &block);
    stream.reset();
    EXPECT_EQ(GlobalSize(block), 6u);  // the clone still holds the block
  }
  EXPECT_EQ(GlobalFlags(block), GMEM_INVALID_HANDLE);  // freed with the last one
}

TEST(HGlobalStream, CallerKeepsTheBlockWithoutDeleteOnRelease) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
  std::memcpy(GlobalLock(block), "old", 3);
  GlobalUnlock(block);
  {
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, stream.put()), S_OK);
    EXPECT_EQ(Position(stream.get()), 0u);
    EXPECT_EQ(ReadAll(stream.get()), "old");  // the block's contents are the stream
    // ReadAll left the position at 3, the end of the old contents, so these two bytes are appended
    // and the block grows to 5.
    stream->Write("er", 2, nullptr);
  }
  EXPECT_EQ(GlobalSize(block), 5u);
  EXPECT_EQ(std::memcmp(GlobalLock(block), "older", 5), 0);
  GlobalUnlock(block);
  GlobalFree(block);

  IStream* stream = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), E_INVALIDARG);  // freed handle
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, FALSE, nullptr), E_INVALIDARG);
}

TEST(HGlobalStream, CopyToCountsAndAdvances) {
  ComPtr<IStream> source = NewStream();
  source->Write("0123456789", 10, nullptr);
  source->Seek(Offset(2), STREAM_SEEK_SET, nullptr);
  ComPtr<IStream> target = NewStream();
  ULARGE_INTEGER read{}, written{};
  ASSERT_EQ(source->CopyTo(target.get(), Size(5), &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 5u);
  EXPECT_EQ(written.QuadPart, 5u);
  // The copy began at 2 and took 5 bytes, which leaves 3 of the 10 for the next copy.
  EXPECT_EQ(Position(source.get()), 7u);
  EXPECT_EQ(ReadAll(target.get()), "23456");

  // More than remains copies what remains.
  ASSERT_EQ(source->CopyTo(target.get(), Size(UINT64_MAX), &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 3u);

  // Onto a clone of itself, which grows the shared block while copying.
  ComPtr<IStream> clone;
  source->Clone(clone.put());
  source->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
  // Both streams stood at 10 when cloned, so the clone appends while the rewound source reads from
  // 0. The count of 10 ends the copy at the old end, and the shared block grows to 20 bytes.
  ASSERT_EQ(source->CopyTo(clone.get(), Size(10), &read, &written), S_OK);
  EXPECT_EQ(ReadAll(source.get()), "01234567890123456789");
  // The null target is what fails here; null counters are allowed.
  EXPECT_EQ(source->CopyTo(nullptr, Size(1), nullptr, nullptr), STG_E_INVALIDPOINTER);
}

TEST(HGlobalStream, NotTransactedAndWithoutRegionLocks) {
  ComPtr<IStream> stream = NewStream();
  stream->Write("abc", 3, nullptr);
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(stream->Revert(), S_OK);
  EXPECT_EQ(ReadAll(stream.get()), "abc");  // Revert undoes nothing
  EXPECT_EQ(stream->LockRegion(Size(0), Size(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->UnlockRegion(Size(0), Size(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);

  ComPtr<ISequentialStream> sequential;
  // One object answers for both the sequential and the full stream interface, but for no storage
  // interface.
  EXPECT_EQ(stream.As(IID_ISequentialStream, &sequential), S_OK);
  ComPtr<IStorage> storage;
  EXPECT_EQ(stream.As(IID_IStorage, &storage), E_NOINTERFACE);
}

TEST(HGlobalStream, ValueByValueWritesDoNotReallocateEachTime) {
  ComPtr<IStream> stream = NewStream();
  std::set<void*> addresses;
  for (int i = 0; i < 200000; ++i) {
    const double value = i;
    ASSERT_EQ(stream->Write(&value, sizeof(value), nullptr), S_OK);
    if (i % 97 == 0) {
      HGLOBAL block;
      GetHGlobalFromStream(stream.get(), &block);
      addresses.insert(GlobalLock(block));
      GlobalUnlock(block);
    }
  }
  // The loop writes 1,600,000 bytes and samples the address 2,062 times. If each write moved the
  // block, far more than 40 distinct addresses would be likely, so growth has to leave spare room
  // behind the reported size.
  EXPECT_LT(addresses.size(), 40u);
}
