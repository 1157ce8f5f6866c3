// The byte encoding of every typed operation, its cost in medium calls, the
// object references, and what stated counts and sizes may allocate.

#include "storage/archive_base.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "platform/memory/global_memory.h"
#include "platform/memory/hglobal_stream.h"
#include "storage/mem_archive.h"
#include "storage/stream_archive.h"

// AddressSanitizer keeps its own allocator: the global operator new is not
// replaced under it.
#if defined(__SANITIZE_ADDRESS__)
#define ARCHIVE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARCHIVE_UNDER_ASAN 1
#endif
#endif

#if defined(ARCHIVE_UNDER_ASAN)
// From the sanitizer runtime (its header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

// Records the largest single allocation made while a check runs, so that
// the tests can tell that a count stated by the data was not allocated. Under
// AddressSanitizer its allocator hooks see every allocation; elsewhere the
// global operator new is replaced.
namespace {
// While this is false, NoteAllocation ignores what it is told, so test setup and the framework's
// own allocations do not raise the maximum.
bool g_trackAllocations = false;
size_t g_largestAllocation = 0;

// Runs inside the allocator, so it may only compare and store. An allocation made here would come
// back to this function and recurse.
void NoteAllocation(size_t size) {
  if (g_trackAllocations && size > g_largestAllocation) g_largestAllocation = size;
}

#if defined(ARCHIVE_UNDER_ASAN)
void MallocHook(const volatile void*, size_t size) { NoteAllocation(size); }
void FreeHook(const volatile void*) {}
// The initialiser exists for its call: it runs during static initialisation, so the hooks are in
// place before the first test starts.
const int g_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&MallocHook, &FreeHook);
#endif

// Keeps an allocation from being optimised away.
void* volatile g_allocationSink = nullptr;

// Gives the largest single request, not a sum: two allocations of 10 bytes give 10. The maximum is
// reset first, so the answer belongs to this run alone. The callable is already converted to
// std::function before tracking starts, so that conversion is not counted.
size_t LargestAllocationDuring(const std::function<void()>& run) {
  g_largestAllocation = 0;
  g_trackAllocations = true;
  run();
  g_trackAllocations = false;
  return g_largestAllocation;
}
}  // namespace

#if !defined(ARCHIVE_UNDER_ASAN)
// Out of line, so that the compiler never pairs an inlined free with new.
[[gnu::noinline]] void* operator new(size_t size) {
  // Noted before malloc is tried, so a huge request counts even when it cannot be satisfied.
  NoteAllocation(size);
  // malloc(0) may answer null, which would be taken for a lack of memory here, while operator new
  // has to return a pointer for size 0 as well. One byte is asked for instead.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Replaced together with operator new, because the memory now comes from malloc and has to go back
// through free.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
// Compilers may call this sized form when the type is complete, so it needs the same replacement.
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// A medium of the test's own: a byte vector that counts the calls made to it
// and, like a memory buffer, delivers what it has at its end.
class VectorArchive final : public CArchiveBase {
 public:
  // The position starts at 0, so an archive given bytes for loading reads them from the first one.
  explicit VectorArchive(ArchiveMode mode, Bytes bytes = {}) : CArchiveBase(mode), bytes_(std::move(bytes)) {}

  uint32_t GetPosition() override { return position_; }
  uint32_t SetPosition(uint32_t offset) override { return position_ = offset; }
  uint32_t GetLength() override { return static_cast<uint32_t>(bytes_.size()); }
  void SetLength(uint32_t size) override { bytes_.resize(size); }
  // No test clones this medium; the test of cloned back references uses CStreamArchive.
  std::unique_ptr<CArchiveBase> Clone() override { return nullptr; }
  void WriteBytes(const void* data, uint32_t count) override {
    ++calls;
    const auto* p = static_cast<const uint8_t*>(data);
    // Data goes to the end of the vector whatever position_ says. The tests write strictly in
    // sequence, so the end and the position advance together.
    bytes_.insert(bytes_.end(), p, p + count);
    position_ += count;
  }
  uint32_t ReadBytes(void* data, uint32_t count) override {
    // Counted even when nothing can be delivered, so the number is the cost in requests and not in
    // bytes.
    ++calls;
    // Delivers the smaller of the request and the rest: with 10 bytes and position 8, a request
    // for 4 gives 2. The short count is returned and nothing is thrown.
    const uint32_t k = std::min<uint32_t>(count, static_cast<uint32_t>(bytes_.size()) - position_);
    // An empty vector may have a null data pointer, which memcpy must not be given even for a
    // length of 0.
    if (k) std::memcpy(data, bytes_.data() + position_, k);
    position_ += k;
    return k;
  }

  const Bytes& bytes() const { return bytes_; }
  int calls = 0;

 private:
  Bytes bytes_;
  uint32_t position_ = 0;
};

// Turns the outcome of a call into a value to compare: the HRESULT of an archive exception, or
// S_OK when nothing was thrown. An exception of another type passes through and fails the test.
HRESULT ThrownBy(const std::function<void()>& run) {
  try {
    run();
  } catch (CArchiveBaseException e) {
    return e.hr;
  }
  return S_OK;
}

// The first three fields are stored low byte first and the last eight bytes in their given order,
// so 0x1CB11141 appears as 41 11 B1 1C while A2 54 keeps its order.
constexpr GUID kExampleGuid = {0x1CB11141, 0x62C6, 0x11D4, {0xA2, 0x54, 0x00, 0x60, 0x08, 0x6E, 0x6D, 0x73}};

struct EncodingCase {
  const char* name;
  std::function<void(CArchiveBase&)> write;
  Bytes expected;
  // One number serves both directions: the round trip compares it with the calls of the writer and
  // with those of the reader.
  int calls;
  // Reads the value back and answers whether it equals what was written.
  std::function<bool(CArchiveBase&)> readBack;
};

// The typed operations by value type, so that one table covers them all.
void Put(CArchiveBase& a, char v) { a.WriteInt8(v); }
// The type of the value in the table selects the overload and with it the archive method, so
// uint8_t{0xFE} lands here and not in the char version.
void Put(CArchiveBase& a, unsigned char v) { a.WriteInt8(v); }
void Put(CArchiveBase& a, bool v) { a.WriteInt8(v); }
void Put(CArchiveBase& a, int16_t v) { a.WriteInt16(v); }
void Put(CArchiveBase& a, uint16_t v) { a.WriteInt16(v); }
void Put(CArchiveBase& a, int32_t v) { a.WriteInt32(v); }
void Put(CArchiveBase& a, uint32_t v) { a.WriteInt32(v); }
void Put(CArchiveBase& a, char32_t v) { a.WriteInt32(v); }
void Put(CArchiveBase& a, float v) { a.WriteFloat(v); }
void Put(CArchiveBase& a, double v) { a.WriteDouble(v); }
void Put(CArchiveBase& a, GUID v) { a.WriteGuid(v); }
void Put(CArchiveBase& a, const std::u16string& v) { a.WriteString(v); }
// A non-const reference binds only to its exact type, so the reading side needs one overload for
// every type in the table.
void Get(CArchiveBase& a, char& v) { a.ReadInt8(v); }
void Get(CArchiveBase& a, unsigned char& v) { a.ReadInt8(v); }
void Get(CArchiveBase& a, bool& v) { a.ReadInt8(v); }
void Get(CArchiveBase& a, int16_t& v) { a.ReadInt16(v); }
void Get(CArchiveBase& a, uint16_t& v) { a.ReadInt16(v); }
void Get(CArchiveBase& a, int32_t& v) { a.ReadInt32(v); }
void Get(CArchiveBase& a, uint32_t& v) { a.ReadInt32(v); }
void Get(CArchiveBase& a, char32_t& v) { a.ReadInt32(v); }
void Get(CArchiveBase& a, float& v) { a.ReadFloat(v); }
void Get(CArchiveBase& a, double& v) { a.ReadDouble(v); }
void Get(CArchiveBase& a, GUID& v) { a.ReadGuid(v); }
void Get(CArchiveBase& a, std::u16string& v) { a.ReadString(v); }

// Builds a case from one value. The lambdas hold their own copies of it, so the case stays usable
// after the arguments are gone.
template <class T>
EncodingCase Value(const char* name, T value, Bytes expected, int calls = 1) {
  return {name, [value](CArchiveBase& a) { Put(a, value); }, std::move(expected), calls,
          [value](CArchiveBase& a) {
            // Starts zeroed, so the comparison proves a store only for values other than zero. For
            // the empty string, the checks on the calls and the position show that the count was
            // read.
            T read{};
            Get(a, read);
            return read == value;
          }};
}

std::vector<EncodingCase> EncodingCases() {
  // Static, so that the lambdas can name it without capturing it and it still exists when they
  // run, after this function has returned.
  static uint8_t record[56];
  // All 56 bytes differ, so a shifted or swapped byte shows up in the comparison.
  for (int i = 0; i < 56; ++i) record[i] = static_cast<uint8_t>(i);
  // A string is a 32-bit count of UTF-16 units, then two bytes for each unit, low byte first,
  // without a terminator: three units take 4 + 6 = 10 bytes.
  const Bytes abc = {3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0};
  // Worked values: int16 -2 is 0xFFFE and gives FE FF; 1.0f is 0x3F800000; -2.5 is
  // 0xC004000000000000. U+1F600 is one char32 value but two units in a string, D83D and DE00, so
  // its count is 2. Text costs two calls, one for the count and one for the characters; the empty
  // string has no characters and costs one.
  return {
      Value("char", 'A', {0x41}),
      Value("unsigned char", uint8_t{0xFE}, {0xFE}),
      Value("bool", true, {0x01}),
      Value("int16", int16_t{-2}, {0xFE, 0xFF}),
      Value("uint16", uint16_t{0x1234}, {0x34, 0x12}),
      Value("int32", int32_t{-1}, {0xFF, 0xFF, 0xFF, 0xFF}),
      Value("uint32", uint32_t{0x01020304}, {0x04, 0x03, 0x02, 0x01}),
      Value("char32", U'\U0001F600', {0x00, 0xF6, 0x01, 0x00}),
      Value("float", 1.0f, {0x00, 0x00, 0x80, 0x3F}),
      Value("double", -2.5, {0, 0, 0, 0, 0, 0, 0x04, 0xC0}),
      Value("guid", kExampleGuid,
            {0x41, 0x11, 0xB1, 0x1C, 0xC6, 0x62, 0xD4, 0x11, 0xA2, 0x54, 0x00, 0x60, 0x08, 0x6E, 0x6D, 0x73}),
      Value("string", std::u16string(u"abc"), abc, 2),
      Value("empty string", std::u16string(), {0, 0, 0, 0}),
      Value("non-BMP text", std::u16string(u"\U0001F600"), {2, 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE}, 2),
      {"wide chars", [](CArchiveBase& a) { a.WriteWideChars(u"abc"); }, abc, 2,
       [](CArchiveBase& a) {
         // Filled with ones so that the terminator has to come from ReadWideChars; the buffer has
         // room for exactly three characters and that zero.
         char16_t v[4] = {1, 1, 1, 1};
         a.ReadWideChars(v, 4);
         return std::u16string(v) == u"abc";
       }},
      {"record56", [](CArchiveBase& a) { a.WriteRecord56(record); }, Bytes(record, record + 56), 1,
       [](CArchiveBase& a) {
         uint8_t v[56] = {};
         a.ReadRecord56(v);
         return std::memcmp(v, record, 56) == 0;
       }},
      {"raw text",
       [](CArchiveBase& a) { a.WriteRaw("Pvo", 3); },
       {'P', 'v', 'o'},
       1,
       [](CArchiveBase& a) {
         // Raw data carries no count of its own, so the reader has to know the length; ReadRaw
         // answers how many bytes it got.
         char v[3] = {};
         return a.ReadRaw(v, 3) == 3 && std::memcmp(v, "Pvo", 3) == 0;
       }},
      {"raw bytes",
       [](CArchiveBase& a) { a.WriteRaw(static_cast<const void*>(record), 2); },
       {0, 1},
       1,
       [](CArchiveBase& a) {
         // The nines differ from the expected 0 and 1, so a read that stored nothing is noticed.
         uint8_t v[2] = {9, 9};
         return a.ReadRaw(static_cast<void*>(v), 2) == 2 && v[1] == 1;
       }},
  };
}

TEST(ArchiveEncoding, EachOperationWritesItsBytesInItsNumberOfMediumCallsAndReadsThemBack) {
  for (const EncodingCase& c : EncodingCases()) {
    SCOPED_TRACE(c.name);
    VectorArchive out(ArchiveMode::Store);
    c.write(out);
    EXPECT_EQ(out.bytes(), c.expected);
    EXPECT_EQ(out.calls, c.calls);

    // Reads the bytes just written rather than the expected ones, so this half tests the round
    // trip even when the comparison above fails.
    VectorArchive in(ArchiveMode::Load, out.bytes());
    EXPECT_TRUE(c.readBack(in));
    EXPECT_EQ(in.calls, c.calls);
    // Ending exactly at the size shows that the read consumed the whole encoding and nothing
    // beyond it.
    EXPECT_EQ(in.GetPosition(), c.expected.size());
  }
}

TEST(ArchiveEncoding, WideCharsStopsAtTheFirstZeroAndNeedsRoomForTheTerminator) {
  VectorArchive out(ArchiveMode::Store);
  // Only a pointer is passed, so the length is found by scanning: the zero after "ab" ends the
  // text and "cd" is not written.
  out.WriteWideChars(u"ab\0cd");
  // A null pointer is written as an empty string, which gives the last four zero bytes expected
  // below.
  out.WriteWideChars(nullptr);
  EXPECT_EQ(out.bytes(), (Bytes{2, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 0, 0}));

  VectorArchive in(ArchiveMode::Load, out.bytes());
  // Two units hold 'a' and 'b' but not the terminator. The x values show below that the failing
  // read left the buffer alone.
  char16_t small[2] = {u'x', u'x'};
  EXPECT_EQ(ThrownBy([&] { in.ReadWideChars(small, 2); }), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[0], u'x');
  EXPECT_EQ(in.GetPosition(), 8u);  // the string itself was read
}

TEST(ArchiveEncoding, BoolReadsAnyNonZeroByteAsTrue) {
  VectorArchive in(ArchiveMode::Load, {0x02, 0x00});
  // Each variable starts at the opposite of its expected value, so a read that stored nothing
  // would fail the test.
  bool a = false, b = true;
  in.ReadInt8(a);
  in.ReadInt8(b);
  EXPECT_TRUE(a);
  EXPECT_FALSE(b);
}

TEST(ArchiveStrings, HugeCountsFailWithOutOfMemoryBeforeAnyCharacterIsRead) {
  // 0x7FFFFFFF is refused here, while 0x7FFFFFFE is still taken up in the bad-input tests below.
  // The larger values matter because doubling them in 32 bits wraps: 0x80000000 units would come
  // out as 0 bytes.
  for (uint32_t count : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    Bytes bytes(4 + 16, 'z');
    std::memcpy(bytes.data(), &count, 4);
    VectorArchive in(ArchiveMode::Load, bytes);
    std::u16string text = u"kept";
    EXPECT_EQ(ThrownBy([&] { in.ReadString(text); }), E_OUTOFMEMORY);
    EXPECT_EQ(text, u"kept");
    // Position 4 after a single call means that the count was judged before any character was
    // asked for, although 16 bytes were waiting.
    EXPECT_EQ(in.GetPosition(), 4u);
    EXPECT_EQ(in.calls, 1);
  }
}

TEST(ArchiveStrings, LongStringsRoundTripAcrossTheReadSteps) {
  // Around the first read step (32768 units) and well past it.
  for (size_t length : {32767u, 32768u, 32769u, 100000u}) {
    SCOPED_TRACE(length);
    std::u16string text(length, u'x');
    // The letters repeat every 26 units, and 32768 leaves 8 when divided by 26, so a dropped or
    // repeated step of that length would shift them and be noticed.
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>(u'a' + i % 26);
    VectorArchive out(ArchiveMode::Store);
    out.WriteString(text);
    VectorArchive in(ArchiveMode::Load, out.bytes());
    std::u16string back;
    in.ReadString(back);
    EXPECT_EQ(back, text);
    EXPECT_EQ(in.GetPosition(), 4 + 2 * length);
  }
}

// Stated counts and sizes that run past the end of the data: the stream
// archive fails as its short read does, the memory archive delivers what it
// has; neither allocates what the data states.
TEST(ArchiveBadInput, AllocationTrackingSeesALargeAllocation) {
  // Checks the measuring itself with a 4 MiB vector. If the hooks saw nothing, the upper limits in
  // the tests below would hold without proving anything.
  const size_t largest = LargestAllocationDuring([] {
    std::vector<char> big(4u << 20);
    g_allocationSink = big.data();
  });
  EXPECT_GE(largest, 4u << 20);
}

TEST(ArchiveBadInput, StreamArchiveFailsACountPastTheEndWithoutAllocatingIt) {
  // Four units follow the count, so 5 is just past the end, while 0x7FFFFFFE states almost 4 GiB
  // of characters.
  for (uint32_t count : {5u, 0x7FFFFFFEu}) {
    SCOPED_TRACE(count);
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    // Written straight to the stream and not through an archive, so that the count can state more
    // than follows.
    stream->Write(&count, 4, nullptr);
    stream->Write(u"abcd", 8, nullptr);
    CStreamArchive in(stream.get(), ArchiveMode::Load);
    // The two writes left the stream at offset 12, so the archive has to go back to the count.
    in.SetPosition(0);
    std::u16string text = u"kept";
    HRESULT hr = S_OK;
    // ThrownBy sits inside the measured run, so the exception is caught there and
    // LargestAllocationDuring gets to switch the tracking off again.
    const size_t largest = LargestAllocationDuring([&] { hr = ThrownBy([&] { in.ReadString(text); }); });
    EXPECT_EQ(hr, STG_E_DOCFILECORRUPT);
    EXPECT_EQ(text, u"kept");
    // 1 MiB leaves room for reading in steps, yet lies far below what the larger count states.
    EXPECT_LT(largest, 1u << 20);
  }
}

TEST(ArchiveBadInput, StreamArchiveFailsABlobSizePastTheEndWithoutAllocatingIt) {
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  // States nearly 4 GiB, with ten bytes following.
  const uint32_t size = 0xFFFFFFF0u;
  stream->Write(&size, 4, nullptr);
  stream->Write("0123456789", 10, nullptr);
  CStreamArchive in(stream.get(), ArchiveMode::Load);
  in.SetPosition(0);
  HGLOBAL block = nullptr;
  EXPECT_EQ(ThrownBy([&] { in.ReadGlobal(block); }), STG_E_DOCFILECORRUPT);
  ASSERT_NE(block, nullptr);  // the caller owns the block it was handed
  // The block may be no larger than 64 KiB when the read fails, so its size has to follow the data
  // that arrives and not the stated size.
  EXPECT_LE(GlobalSize(block), 64u * 1024);
  GlobalFree(block);
}

TEST(ArchiveBadInput, MemoryArchiveDeliversTheCharactersThatRemainAndStopsAtTheEnd) {
  // Stated 1000 units (or nearly 2^31); 3 whole units and half of one follow.
  for (uint32_t count : {1000u, 0x7FFFFFFEu}) {
    SCOPED_TRACE(count);
    Bytes bytes(4);
    std::memcpy(bytes.data(), &count, 4);
    // Seven bytes follow the count: three whole units and a lone low byte, which makes 11 bytes in
    // all.
    for (uint8_t b : Bytes{'x', 0, 'y', 0, 'z', 0, 'w'}) bytes.push_back(b);
    CMemArchive in(bytes.data(), static_cast<uint32_t>(bytes.size()), ArchiveMode::Load);
    std::u16string text;
    const size_t largest = LargestAllocationDuring([&] { EXPECT_EQ(ThrownBy([&] { in.ReadString(text); }), S_OK); });
    EXPECT_EQ(text, u"xyz");
    // The odd last byte is consumed although it yields no character, so the position is 11 while
    // the text has three units.
    EXPECT_EQ(in.GetPosition(), bytes.size());
    EXPECT_LT(largest, 1u << 20);
  }
}

TEST(ArchiveBadInput, MemoryArchiveCountTakesTheBytesThatRemainAsItsLowBytes) {
  // No bytes left: an empty string. Two bytes 01 00: a count of 1 with no characters.
  Bytes none;
  CMemArchive empty(none.data(), 0, ArchiveMode::Load);
  std::u16string text = u"old";
  // Running out of data is no failure for this archive: the count reads as 0 and the old text is
  // replaced by an empty one.
  empty.ReadString(text);
  EXPECT_EQ(text, u"");

  Bytes two = {0x01, 0x00};
  CMemArchive partial(two.data(), 2, ArchiveMode::Load);
  text = u"old";
  // The missing high bytes of the count are taken as zero, so 01 00 becomes 1. That character is
  // then missing as well, which leaves the text empty.
  partial.ReadString(text);
  EXPECT_EQ(text, u"");
  EXPECT_EQ(partial.GetPosition(), 2u);
}

TEST(ArchiveBadInput, MemoryArchiveBlobHoldsExactlyWhatTheBufferHas) {
  // States 0x7FFFFFFF bytes and supplies three, so the block has to end up with a size of 3.
  Bytes bytes = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b', 'c'};
  CMemArchive in(bytes.data(), static_cast<uint32_t>(bytes.size()), ArchiveMode::Load);
  HGLOBAL block = nullptr;
  EXPECT_EQ(ThrownBy([&] { in.ReadGlobal(block); }), S_OK);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(GlobalSize(block), 3u);
  auto* data = static_cast<const char*>(GlobalLock(block));
  EXPECT_EQ(std::string(data, 3), "abc");
  GlobalUnlock(block);
  GlobalFree(block);
  EXPECT_EQ(in.GetPosition(), bytes.size());
}

// Blobs.

HGLOBAL BlockWith(const Bytes& bytes) {
  // The caller owns the block and frees it. For an empty vector it has size 0 and is left without
  // a lock or a copy.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!bytes.empty()) {
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
  }
  return block;
}

TEST(ArchiveBlobs, BlockIsItsSizeThenItsBytesAndReadsBackIntoANewMovableBlock) {
  // 65536 and 65537 lie on either side of 64 KiB, the limit used in the failing stream read above;
  // 300000 needs several times that.
  for (size_t size : {1u, 5u, 65536u, 65537u, 300000u}) {
    SCOPED_TRACE(size);
    Bytes content(size);
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(i * 7);
    HGLOBAL source = BlockWith(content);
    VectorArchive out(ArchiveMode::Store);
    out.WriteGlobal(source);
    // One call for the size and one for the whole content, however large the block is.
    EXPECT_EQ(out.calls, 2);
    EXPECT_EQ(GlobalFlags(source) & GMEM_LOCKCOUNT, 0u);  // unlocked again; the caller keeps it
    GlobalFree(source);
    ASSERT_EQ(out.bytes().size(), 4 + size);
    uint32_t stated = 0;
    std::memcpy(&stated, out.bytes().data(), 4);
    EXPECT_EQ(stated, size);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), out.bytes().begin() + 4));

    VectorArchive in(ArchiveMode::Load, out.bytes());
    HGLOBAL block = nullptr;
    in.ReadGlobal(block);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(GlobalSize(block), size);
    EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);  // the read left no lock behind
    auto* data = static_cast<const uint8_t*>(GlobalLock(block));
    EXPECT_TRUE(std::equal(content.begin(), content.end(), data));
    GlobalUnlock(block);
    GlobalFree(block);
  }
}

TEST(ArchiveBlobs, SizeZeroFailsWithOutOfMemoryBeforeAnythingIsRead) {
  // The 'x' after the size is there to be left unread, which the position of 4 confirms.
  VectorArchive in(ArchiveMode::Load, {0, 0, 0, 0, 'x'});
  HGLOBAL block = nullptr;
  EXPECT_EQ(ThrownBy([&] { in.ReadGlobal(block); }), E_OUTOFMEMORY);
  EXPECT_EQ(in.GetPosition(), 4u);
  ASSERT_NE(block, nullptr);  // handed over at once: the caller frees it
  EXPECT_EQ(GlobalSize(block), 0u);
  GlobalFree(block);

  // A movable block of size 0 cannot be locked, so it cannot be written either.
  HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
  VectorArchive out(ArchiveMode::Store);
  EXPECT_EQ(ThrownBy([&] { out.WriteGlobal(empty); }), E_OUTOFMEMORY);
  // The failure comes before the size is written, so the output does not hold half a record.
  EXPECT_TRUE(out.bytes().empty());
  GlobalFree(empty);
}

// Object references, with persistable classes of the test's own.

class TestNode : public CPersistObj {
 public:
  // ReadObject finds this record by the class name in the data and creates the object through its
  // factory.
  static PersistClassInfo Info;
  static CPersistObj* Create() { return new TestNode; }
  const PersistClassInfo& GetPersistClassInfo() const override { return Info; }
  // Both branches have to keep the same order: two 16-bit schema numbers, the 32-bit value, then
  // the reference. A node met for the first time through next is nested whole inside this record,
  // so a chain recurses once for each node.
  void Serialize(CArchiveBase& ar) override {
    // The schema numbers of the record lead, as in every class of the system.
    if (ar.IsLoading()) {
      ar.ReadInt16(schema[0]);
      ar.ReadInt16(schema[1]);
      ar.ReadInt32(value);
      ar.ReadObject(next);
    } else {
      ar.WriteInt16(Info.schema1);
      ar.WriteInt16(Info.schema2);
      ar.WriteInt32(value);
      ar.WriteObject(next);
    }
  }
  // Set only by loading, so a test can tell that the numbers 4 and 7 really came from the data.
  uint16_t schema[2] = {0, 0};
  int32_t value = 0;
  // The node does not own this pointer. Tests that load nodes delete each of them separately.
  CPersistObj* next = nullptr;
};
// The name has to match the one in the data exactly. 4 and 7 are the schema numbers that Serialize
// writes, seen in the output as 04 00 07 00.
PersistClassInfo TestNode::Info(u"ArchiveTestNode", sizeof(TestNode), 4, 7, &TestNode::Create);
// A record without a factory, as an abstract class has.
PersistClassInfo g_abstractInfo(u"ArchiveTestAbstract", 8, 4, 7, nullptr);

// Builds the string encoding for a plain ASCII name. Only the lowest byte of the count is set, so
// the name has to stay below 256 characters; "ArchiveTestNode" gives 0F 00 00 00 and 30 more
// bytes.
Bytes NameBytes(const char* name) {
  Bytes b(4);
  b[0] = static_cast<uint8_t>(std::strlen(name));
  for (const char* c = name; *c; ++c) {
    b.push_back(static_cast<uint8_t>(*c));
    b.push_back(0);
  }
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(ArchiveObjects, SecondAppearanceCarriesOnlyTheIndexAndLoadsAsTheSamePointer) {
  TestNode node;
  // Four different bytes, so that a wrong byte order would show.
  node.value = 0x11223344;
  VectorArchive out(ArchiveMode::Store);
  out.WriteObject(&node);
  out.WriteObject(&node);
  const Bytes name = NameBytes("ArchiveTestNode");
  // Tag 1 introduces a new object: class name, then the fields from Serialize, ending with tag 0
  // for the null next. Tag 2 is a back reference: the class name again and the index, 0 for the
  // first object stored.
  EXPECT_EQ(out.bytes(), Concat({{1, 0, 0, 0},
                                 name,
                                 {4, 0, 7, 0},
                                 {0x44, 0x33, 0x22, 0x11},
                                 {0, 0, 0, 0},
                                 {2, 0, 0, 0},
                                 name,
                                 {0, 0, 0, 0}}));

  VectorArchive in(ArchiveMode::Load, out.bytes());
  CPersistObj* first = nullptr;
  CPersistObj* second = nullptr;
  in.ReadObject(first);
  in.ReadObject(second);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  auto* loaded = dynamic_cast<TestNode*>(first);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->value, 0x11223344);
  EXPECT_EQ(loaded->schema[0], 4);
  EXPECT_EQ(loaded->schema[1], 7);
  EXPECT_EQ(loaded->next, nullptr);
  // Both pointers name one object, so it is deleted once.
  delete first;
}

TEST(ArchiveObjects, ReferencesResolveInsideAnObjectAndAcrossRecords) {
  // a -> b -> a (a cycle), then b again as a record of its own.
  TestNode a, b;
  a.value = 1;
  b.value = 2;
  a.next = &b;
  b.next = &a;
  VectorArchive out(ArchiveMode::Store);
  // This call already writes b, nested in a, and the reference from b back to a is only an index,
  // which ends the cycle. The next call therefore writes just a back reference.
  out.WriteObject(&a);
  out.WriteObject(&b);

  VectorArchive in(ArchiveMode::Load, out.bytes());
  CPersistObj* ra = nullptr;
  CPersistObj* rb = nullptr;
  in.ReadObject(ra);
  in.ReadObject(rb);
  auto* la = dynamic_cast<TestNode*>(ra);
  ASSERT_NE(la, nullptr);
  auto* lb = dynamic_cast<TestNode*>(la->next);
  ASSERT_NE(lb, nullptr);
  EXPECT_EQ(la->value, 1);
  EXPECT_EQ(lb->value, 2);
  // The reference back to a is resolved while a itself is still being read, so an object has to
  // enter the table before its Serialize runs.
  EXPECT_EQ(lb->next, la);
  EXPECT_EQ(rb, lb);
  EXPECT_EQ(in.GetPosition(), out.bytes().size());
  delete la;
  delete lb;
}

TEST(ArchiveObjects, NestingIsBoundedWhenReading) {
  // A chain of nodes each holding the next: 1000 levels read, one more fails.
  for (size_t length : {1000u, 1001u}) {
    SCOPED_TRACE(length);
    std::vector<TestNode> chain(length);
    // The last node keeps a null next, so the nesting depth equals the length.
    for (size_t i = 0; i + 1 < length; ++i) chain[i].next = &chain[i + 1];
    VectorArchive out(ArchiveMode::Store);
    out.WriteObject(&chain[0]);
    VectorArchive in(ArchiveMode::Load, out.bytes());
    CPersistObj* read = nullptr;
    const HRESULT hr = ThrownBy([&] { in.ReadObject(read); });
    EXPECT_EQ(hr, length == 1000 ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    size_t count = 0;
    // Walks and frees the chain; a null pointer ends the loop. This works after the failure too,
    // because ReadObject hands over each pointer before it reads the contents of that object. With
    // 1001 nodes the last one is refused before it is created.
    while (auto* node = dynamic_cast<TestNode*>(read)) {
      read = node->next;
      delete node;
      ++count;
    }
    EXPECT_EQ(count, 1000u);  // the caller owns what was created, also on failure
  }
}

TEST(ArchiveObjects, NullIsTagZeroAlone) {
  VectorArchive out(ArchiveMode::Store);
  out.WriteObject(nullptr);
  EXPECT_EQ(out.bytes(), (Bytes{0, 0, 0, 0}));
  VectorArchive in(ArchiveMode::Load, out.bytes());
  TestNode dummy;
  // Starts at a real object, so the null seen afterwards has to come from the read.
  CPersistObj* read = &dummy;
  in.ReadObject(read);
  EXPECT_EQ(read, nullptr);
}

TEST(ArchiveObjects, MalformedReferencesFail) {
  // Tag 3 follows the last tag with a meaning. Names have to match whole and in case, otherwise
  // the class is not found. A class that is found but has no factory, and an index into a still
  // empty table, count as invalid data instead.
  struct Case {
    const char* name;
    Bytes bytes;
    HRESULT hr;
  } cases[] = {
      {"tag 3", {3, 0, 0, 0}, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
      {"unknown class", Concat({{1, 0, 0, 0}, NameBytes("NoSuchClass")}), HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},
      {"name differs in case", Concat({{1, 0, 0, 0}, NameBytes("archivetestnode")}),
       HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},
      {"name is a prefix", Concat({{1, 0, 0, 0}, NameBytes("ArchiveTest")}), HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},
      {"abstract class", Concat({{1, 0, 0, 0}, NameBytes("ArchiveTestAbstract")}),
       HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
      {"index never read", Concat({{2, 0, 0, 0}, NameBytes("ArchiveTestNode"), {0, 0, 0, 0}}),
       HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VectorArchive in(ArchiveMode::Load, c.bytes);
    CPersistObj* read = nullptr;
    EXPECT_EQ(ThrownBy([&] { in.ReadObject(read); }), c.hr);
    // The pointer stays null because each case fails before an object is created.
    EXPECT_EQ(read, nullptr);
  }
}

TEST(ArchiveObjects, ReferencesNeedTheirDirectionPrimitivesWorkInAnyMode) {
  TestNode node;
  // Mode 0 is neither Store nor Load: plain values can be written, but both directions of object
  // references are refused.
  VectorArchive other(static_cast<ArchiveMode>(0));
  EXPECT_FALSE(other.IsLoading());
  other.WriteInt32(uint32_t{7});
  EXPECT_EQ(ThrownBy([&] { other.WriteObject(&node); }), E_UNEXPECTED);
  CPersistObj* read = nullptr;
  EXPECT_EQ(ThrownBy([&] { other.ReadObject(read); }), E_UNEXPECTED);

  VectorArchive load(ArchiveMode::Load);
  EXPECT_TRUE(load.IsLoading());
  EXPECT_EQ(ThrownBy([&] { load.WriteObject(&node); }), E_UNEXPECTED);
}

TEST(ArchiveObjects, CloneContinuesTheBackReferences) {
  TestNode node;
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  CStreamArchive out(stream.get(), ArchiveMode::Store);
  out.WriteObject(&node);
  const uint32_t afterFirst = out.GetPosition();
  std::unique_ptr<CArchiveBase> clone = out.Clone();
  // The clone knows that the node is already stored, so the table of written objects has to reach
  // it through Clone.
  clone->WriteObject(&node);
  // Tag 2, the name, index 0.
  EXPECT_EQ(clone->GetPosition() - afterFirst, 4 + 4 + 2 * 15 + 4);
}

TEST(PersistClassList, RecordsLinkThemselvesInAndOut) {
  EXPECT_EQ(PersistClassInfo::Find(u"ArchiveTestNode", 15), &TestNode::Info);
  EXPECT_EQ(PersistClassInfo::Find(u"ArchiveTestAbstract", 19), &g_abstractInfo);
  // One character more than a registered name finds nothing, so the whole name is compared and not
  // just its beginning.
  EXPECT_EQ(PersistClassInfo::Find(u"ArchiveTestAbstractX", 20), nullptr);
  {
    // The constructor puts the record at the head of the list and the destructor takes it out at
    // the end of this scope. Otherwise the list would keep pointing at a dead local object.
    PersistClassInfo passing(u"PassingRecord", 8, 1, 2, nullptr);
    EXPECT_EQ(PersistClassInfo::First(), &passing);
    EXPECT_EQ(PersistClassInfo::Find(u"PassingRecord", 13), &passing);
  }
  EXPECT_EQ(PersistClassInfo::Find(u"PassingRecord", 13), nullptr);
  int records = 0;
  for (const PersistClassInfo* info = PersistClassInfo::First(); info; info = info->Next()) ++records;
  // A lower bound, because other code linked into the program may register classes too.
  EXPECT_GE(records, 2);
}

}  // namespace
