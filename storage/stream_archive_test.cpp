// The stream archive over memory and file streams: its medium calls, its
// errors at the end of the data and on failing streams, and its stream
// reference.

#include "storage/stream_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/com/utf.h"
#include "platform/memory/file_stream.h"
#include "platform/memory/global_memory.h"
#include "platform/memory/hglobal_stream.h"
#include "testing/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Turns a thrown archive error into a value that EXPECT_EQ can compare. S_OK means that nothing
// was thrown, so a missing error shows up as a mismatch with the expected code. An exception of
// another type is not caught here and fails the test.
HRESULT ThrownBy(const std::function<void()>& run) {
  try {
    run();
  } catch (CArchiveBaseException e) {
    return e.hr;
  }
  return S_OK;
}

// The stream owns its memory block (the TRUE argument) and frees it with its last release. Writing
// leaves the position at the end, so the stream is rewound; without that, a loading archive would
// find no data.
ComPtr<IStream> MemoryStream(const Bytes& bytes = {}) {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

// Copies the whole content without moving the stream's position. The block still belongs to the
// stream, so it is unlocked here but not freed.
Bytes StreamBytes(IStream* stream) {
  HGLOBAL block = nullptr;
  EXPECT_EQ(GetHGlobalFromStream(stream, &block), S_OK);
  Bytes bytes(GlobalSize(block));
  if (!bytes.empty()) {
    std::memcpy(bytes.data(), GlobalLock(block), bytes.size());
    GlobalUnlock(block);
  }
  return bytes;
}

// Release answers the count after its own decrement, which is the count before the AddRef: with
// one owner it goes 1, 2, 1 and the answer is 1.
ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// A stream that takes at most `limit` bytes per write, or fails reads and
// writes with a given error; everything else goes to a memory stream.
class FaultyStream final : public IStream {
 public:
  ULONG writeLimit = 0xFFFFFFFF;
  // While this is a failure code, Seek and Stat give it too, so position and length queries can be
  // made to fail; SetSize does not look at it.
  HRESULT failure = S_OK;

  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  // Reaching zero deletes nothing, because the object lives on the stack of the test. It must
  // therefore outlive each archive that refers to it.
  ULONG Release() override { return --references_; }
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (FAILED(failure)) return failure;
    return inner_->Read(buffer, count, read);
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (FAILED(failure)) return failure;
    // A cut write still succeeds: with a limit of 3 and a count of 4, the inner stream takes 3
    // bytes and answers S_OK, so only the written count tells the caller.
    return inner_->Write(buffer, std::min(count, writeLimit), written);
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    if (FAILED(failure)) return failure;
    return inner_->Seek(move, origin, position);
  }
  HRESULT SetSize(ULARGE_INTEGER size) override { return inner_->SetSize(size); }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (FAILED(failure)) return failure;
    return inner_->Stat(stat, flags);
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  ComPtr<IStream> inner_ = MemoryStream();
  ULONG references_ = 1;
};

TEST(StreamArchive, WritesTheEncodingIntoTheStreamAndReadsItBack) {
  ComPtr<IStream> stream = MemoryStream();
  {
    CStreamArchive out(stream.get(), ArchiveMode::Store);
    out.WriteInt32(int32_t{-2});
    out.WriteString(u"abc");
    out.WriteDouble(0.5);
    // 4 bytes for the integer, 4 for the string length, 6 for three UTF-16 units and 8 for the
    // double make 22.
    EXPECT_EQ(out.GetPosition(), 22u);
  }
  // Numbers are little-endian and the string length counts UTF-16 units, not bytes. 0.5 is
  // 0x3FE0000000000000, hence six zero bytes before E0 3F.
  EXPECT_EQ(StreamBytes(stream.get()),
            (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}));

  CStreamArchive in(stream.get(), ArchiveMode::Load);
  EXPECT_EQ(in.GetPosition(), 22u);  // the archive does not rewind the stream
  EXPECT_EQ(in.SetPosition(0), 0u);
  int32_t i = 0;
  std::u16string s;
  double d = 0;
  in.ReadInt32(i);
  in.ReadString(s);
  in.ReadDouble(d);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(s, u"abc");
  EXPECT_EQ(d, 0.5);
}

TEST(StreamArchive, ShortReadFailsWithDocfileCorrupt) {
  ComPtr<IStream> stream = MemoryStream({1, 2, 3, 4, 5, 6, 7});
  CStreamArchive in(stream.get(), ArchiveMode::Load);
  // From position 4 only 3 of the 7 bytes are left, one too few for a 32-bit value. The raw read
  // below starts at 5 and finds 2 of the 4 it wants.
  in.SetPosition(4);
  uint32_t value = 0;
  EXPECT_EQ(ThrownBy([&] { in.ReadInt32(value); }), STG_E_DOCFILECORRUPT);
  // Nothing is rolled back: the stream stays after the bytes it gave.
  EXPECT_EQ(in.GetPosition(), 7u);
  uint8_t raw[4];
  in.SetPosition(5);
  EXPECT_EQ(ThrownBy([&] { in.ReadRaw(raw, 4); }), STG_E_DOCFILECORRUPT);
}

TEST(StreamArchive, StreamFailuresAndShortWritesThrow) {
  // Declared before the archive so that it is destroyed after it.
  FaultyStream faulty;
  CStreamArchive archive(&faulty, ArchiveMode::Store);
  faulty.writeLimit = 3;
  // The stream takes 3 of the 4 bytes and reports success, so the archive has to notice the short
  // count itself and choose the error.
  EXPECT_EQ(ThrownBy([&] { archive.WriteInt32(uint32_t{1}); }), STG_E_WRITEFAULT);
  // From here on the stream fails by itself, and its own code must come through unchanged.
  faulty.failure = STG_E_ACCESSDENIED;
  EXPECT_EQ(ThrownBy([&] { archive.WriteInt8(true); }), STG_E_ACCESSDENIED);
  bool flag = false;
  // The archive was made for storing, yet the read is expected to reach the stream and bring back
  // its error: the mode does not stop it.
  EXPECT_EQ(ThrownBy([&] { archive.ReadInt8(flag); }), STG_E_ACCESSDENIED);
  EXPECT_EQ(ThrownBy([&] { archive.GetPosition(); }), STG_E_ACCESSDENIED);
  EXPECT_EQ(ThrownBy([&] { archive.SetPosition(0); }), STG_E_ACCESSDENIED);
  EXPECT_EQ(ThrownBy([&] { archive.GetLength(); }), STG_E_ACCESSDENIED);
}

TEST(StreamArchive, LengthIsTheWholeStreamWhateverThePosition) {
  ComPtr<IStream> stream = MemoryStream(Bytes(10, 0xAA));
  CStreamArchive archive(stream.get(), ArchiveMode::Load);
  // Start, middle and end of the 10 bytes. Asking for the length must give 10 at each of them.
  for (uint32_t position : {0u, 4u, 10u}) {
    EXPECT_EQ(archive.SetPosition(position), position);
    EXPECT_EQ(archive.GetLength(), 10u);
  }
  archive.SetLength(3);
  EXPECT_EQ(archive.GetLength(), 3u);
  // Positions past the end are the stream's to allow.
  EXPECT_EQ(archive.SetPosition(100), 100u);
}

TEST(StreamArchive, HoldsOneReferenceToItsStreamAndNeedsOneForTheMedium) {
  ComPtr<IStream> first = MemoryStream();
  ComPtr<IStream> second = MemoryStream();
  {
    CStreamArchive archive(nullptr, ArchiveMode::Store);
    // An archive may be built without a stream; the error comes only when a call needs the medium.
    EXPECT_EQ(ThrownBy([&] { archive.WriteInt8('x'); }), E_POINTER);
    EXPECT_EQ(ThrownBy([&] { archive.GetLength(); }), E_POINTER);
    archive.SetStream(first.get());
    EXPECT_EQ(References(first.get()), 2u);
    // Setting the stream it already holds must leave the count at 2, one for the test and one for
    // the archive, neither leaking a reference nor dropping the last one it has.
    archive.SetStream(first.get());
    EXPECT_EQ(References(first.get()), 2u);
    archive.SetStream(second.get());
    EXPECT_EQ(References(first.get()), 1u);
    EXPECT_EQ(References(second.get()), 2u);
    archive.WriteInt8('x');
    std::unique_ptr<CArchiveBase> clone = archive.Clone();
    // The test, the archive and its clone hold one reference each.
    EXPECT_EQ(References(second.get()), 3u);
    EXPECT_FALSE(clone->IsLoading());
    clone->WriteInt8('y');  // the same stream, the same position
  }
  // The end of the scope destroyed the clone and the archive, which leaves only the reference of
  // the test.
  EXPECT_EQ(References(second.get()), 1u);
  EXPECT_EQ(StreamBytes(second.get()), (Bytes{'x', 'y'}));
  EXPECT_TRUE(StreamBytes(first.get()).empty());
}

TEST(StreamArchive, WorksOnAFileStream) {
  const auto path = vantrel::testing::ScratchPath(".bin");
  const std::u16string widePath = FromUtf8(path.string());
  {
    ComPtr<IStream> file;
    // The file is opened for exclusive use, so the inner scope releases the archive and the stream
    // before the bytes are read back through the path.
    ASSERT_EQ(SHCreateStreamOnFileW(widePath.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, file.put()),
              S_OK);
    CStreamArchive out(file.get(), ArchiveMode::Store);
    out.WriteInt16(uint16_t{0xBEEF});
    out.WriteWideChars(u"Hi");
  }
  // 0xBEEF is stored low byte first. The wide characters follow a 32-bit count of units, the same
  // layout that WriteString gives in the first test.
  EXPECT_EQ(vantrel::testing::ReadFileBytes(path), (Bytes{0xEF, 0xBE, 2, 0, 0, 0, 'H', 0, 'i', 0}));
}

}  // namespace
