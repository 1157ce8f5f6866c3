#include "storage/global_storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/cfb/storage_api.h"
#include "platform/memory/global_memory.h"
#include "storage/mem_archive.h"
#include "storage/stream_archive.h"
#include "testing/short_stream.h"

namespace {

constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;

// A VARIANT holding a one-dimensional array of `vt` with the given bounds,
// element i being (i * 3) & 0xFF.
VARIANT ArrayVariant(VARTYPE vt, LONG lower, ULONG count) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | vt;
  v.parray = SafeArrayCreateVector(vt, lower, count);
  uint8_t* data = nullptr;
  SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data));
  for (ULONG i = 0; i < count * SafeArrayGetElemsize(v.parray); ++i) data[i] = static_cast<uint8_t>(i * 3);
  SafeArrayUnaccessData(v.parray);
  return v;
}

std::vector<uint8_t> BlockBytes(HGLOBAL block) {
  std::vector<uint8_t> bytes(GlobalSize(block));
  if (!bytes.empty()) {
    std::memcpy(bytes.data(), GlobalLock(block), bytes.size());
    GlobalUnlock(block);
  }
  return bytes;
}

std::vector<uint8_t> ArrayBytes(const VARIANT& v) {
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(v.parray, 1, &lower);
  SafeArrayGetUBound(v.parray, 1, &upper);
  std::vector<uint8_t> bytes(static_cast<size_t>(upper - lower + 1));
  void* data = nullptr;
  SafeArrayAccessData(v.parray, &data);
  if (!bytes.empty()) std::memcpy(bytes.data(), data, bytes.size());
  SafeArrayUnaccessData(v.parray);
  return bytes;
}

}  // namespace

TEST(GlobalStorage, FromVariantTakesOneDimensionalByteArraysOfAnyLowerBound) {
  CGlobalStorage holder;
  VARIANT v = ArrayVariant(VT_UI1, 5, 10);  // bounds 5..14
  ASSERT_EQ(holder.FromVariant(&v), S_OK);
  ASSERT_NE(holder.Block(), nullptr);
  EXPECT_EQ(BlockBytes(holder.Block()), ArrayBytes(v));
  EXPECT_EQ(GlobalSize(holder.Block()), 10u);
  EXPECT_EQ(GlobalFlags(holder.Block()) & GMEM_LOCKCOUNT, 0u);

  // Refused without touching the holder: by reference, of signed bytes, two
  // dimensions, not an array, or null.
  VARIANT byRef = v;
  byRef.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
  VARIANT signedBytes = ArrayVariant(VT_I1, 0, 4);
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  VARIANT twoDims;
  VariantInit(&twoDims);
  twoDims.vt = VT_ARRAY | VT_UI1;
  twoDims.parray = SafeArrayCreate(VT_UI1, 2, bounds);
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  HGLOBAL before = holder.Block();
  for (const VARIANT* bad : {&byRef, &signedBytes, &twoDims, &number, static_cast<VARIANT*>(nullptr)})
    EXPECT_EQ(holder.FromVariant(bad), E_INVALIDARG);
  EXPECT_EQ(holder.Block(), before);
  VariantClear(&v);
  VariantClear(&signedBytes);
  VariantClear(&twoDims);
}

TEST(GlobalStorage, ToVariantCopiesTheBlockWithLowerBoundZeroAndKeepsItLocked) {
  CGlobalStorage holder;
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_I4;
  out.lVal = 77;
  EXPECT_EQ(holder.ToVariant(&out), E_FAIL);
  EXPECT_EQ(out.vt, VT_I4);  // untouched
  EXPECT_EQ(out.lVal, 77);

  const uint8_t bytes[] = {1, 2, 3, 250};
  ASSERT_EQ(holder.SetBytes(bytes, 4), S_OK);
  ASSERT_EQ(holder.ToVariant(&out), S_OK);
  EXPECT_EQ(out.vt, VT_ARRAY | VT_UI1);
  LONG lower = -1;
  SafeArrayGetLBound(out.parray, 1, &lower);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(ArrayBytes(out), std::vector<uint8_t>(bytes, bytes + 4));
  EXPECT_EQ(GlobalFlags(holder.Block()) & GMEM_LOCKCOUNT, 1u);
  VariantClear(&out);

  HGLOBAL block = holder.Block();
  holder.Free();
  EXPECT_EQ(holder.Block(), nullptr);
  EXPECT_TRUE(holder.OwnsBlock());
  EXPECT_EQ(GlobalFlags(block), GMEM_INVALID_HANDLE);
}

TEST(GlobalStorage, SetBytesGrowsABlockTooSmallForThem) {
  CGlobalStorage holder;
  ASSERT_EQ(holder.SetBytes("ab", 2), S_OK);
  ASSERT_EQ(holder.SetBytes("0123456789", 10), S_OK);
  EXPECT_EQ(BlockBytes(holder.Block()), std::vector<uint8_t>({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
}

TEST(GlobalStorage, SaveAndLoadAWholeDocumentThroughTheByteArray) {
  VARIANT array;
  VariantInit(&array);
  {
    CGlobalStorage holder;
    ComPtr<IStorage> storage;
    ASSERT_EQ(holder.CreateStorage(storage.put(), false), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(storage->CreateStream(u"Attributes", kCreate, 0, 0, stream.put()), S_OK);
    ASSERT_EQ(stream->Write("document", 8, nullptr), S_OK);
    stream.reset();
    ASSERT_EQ(holder.ToVariant(&array), S_OK);  // while the storage is still open
  }
  const std::vector<uint8_t> bytes = ArrayBytes(array);
  ASSERT_GE(bytes.size(), 1536u);
  EXPECT_EQ(std::memcmp(bytes.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), 0);

  CGlobalStorage holder;
  ASSERT_EQ(holder.FromVariant(&array), S_OK);
  ComPtr<IStorage> storage;
  ASSERT_EQ(holder.CreateStorage(storage.put(), false), S_OK);
  ComPtr<IStream> stream;
  ASSERT_EQ(storage->OpenStream(u"Attributes", nullptr, kRead, 0, stream.put()), S_OK);
  char text[16] = {};
  ULONG read = 0;
  ASSERT_EQ(stream->Read(text, sizeof text, &read), S_OK);
  EXPECT_EQ(std::string(text, read), "document");
  VariantClear(&array);
}

TEST(GlobalStorage, CreateStorageOnBytesThatAreNoCompoundFileFailsAndKeepsThem) {
  CGlobalStorage holder;
  const std::vector<uint8_t> junk(700, 0x42);
  ASSERT_EQ(holder.SetBytes(junk.data(), static_cast<uint32_t>(junk.size())), S_OK);
  ComPtr<IStorage> storage;
  EXPECT_EQ(holder.CreateStorage(storage.put(), false), STG_E_INVALIDHEADER);
  EXPECT_EQ(storage.get(), nullptr);
  EXPECT_EQ(BlockBytes(holder.Block()), junk);

  // An empty block gets a new, empty compound file.
  CGlobalStorage empty;
  VARIANT none;
  VariantInit(&none);
  none.vt = VT_ARRAY | VT_UI1;
  none.parray = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_EQ(empty.FromVariant(&none), S_OK);
  ASSERT_EQ(empty.CreateStorage(storage.put(), false), S_OK);
  STATSTG stat;
  ASSERT_EQ(storage->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.type, DWORD{STGTY_STORAGE});
  VariantClear(&none);
}

TEST(GlobalStorage, AStreamThatDeletesTheBlockLeavesTheHolderOwningNothing) {
  CGlobalStorage holder;
  ComPtr<IStream> stream;
  ASSERT_EQ(holder.CreateStream(stream.put(), true), S_OK);
  EXPECT_FALSE(holder.OwnsBlock());
  ASSERT_EQ(stream->Write("xyz", 3, nullptr), S_OK);
  EXPECT_EQ(GlobalSize(holder.Block()), 3u);
  stream.reset();  // frees the block
  holder.Free();   // must not touch it again
  EXPECT_EQ(holder.Block(), nullptr);
}

TEST(GlobalStorage, SerializeMovesTheWholeMediumAndLoadFromStreamReportsFailures) {
  CGlobalStorage holder;
  ASSERT_EQ(holder.SetBytes("payload", 7), S_OK);
  CMemArchive store(16, ArchiveMode::Store);
  holder.Serialize(store);
  EXPECT_EQ(store.GetPosition(), 7u);  // no count before the bytes

  char source[] = "whole medium";
  CMemArchive load(source, 12, ArchiveMode::Load);
  CGlobalStorage loaded;
  loaded.Serialize(load);
  EXPECT_EQ(BlockBytes(loaded.Block()), std::vector<uint8_t>(source, source + 12));

  // From a stream: the whole stream; a stream not at its start reads short.
  CGlobalStorage writer;
  ComPtr<IStream> stream;
  ASSERT_EQ(writer.CreateStream(stream.put(), false), S_OK);
  ASSERT_EQ(stream->Write("stream bytes", 12, nullptr), S_OK);
  CGlobalStorage reader;
  EXPECT_NE(reader.LoadFromStream(stream.get()), S_OK);
  EXPECT_EQ(reader.Block(), nullptr);
  LARGE_INTEGER start{};
  ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(reader.LoadFromStream(stream.get()), S_OK);
  EXPECT_EQ(BlockBytes(reader.Block()),
            std::vector<uint8_t>({'s', 't', 'r', 'e', 'a', 'm', ' ', 'b', 'y', 't', 'e', 's'}));
  EXPECT_EQ(reader.LoadFromStream(nullptr), E_POINTER);
}

TEST(GlobalStorage, LoadFromAStreamThatOverstatesItsSizeFailsWithoutAllocatingTheStatedSize) {
  vantrel::testing::ShortStream stream("few", 0xFFFFFF00u);
  CGlobalStorage holder;
  ASSERT_EQ(holder.SetBytes("kept", 4), S_OK);
  EXPECT_TRUE(FAILED(holder.LoadFromStream(&stream)));
  EXPECT_EQ(holder.Block(), nullptr);
  // The reads grow with what the stream delivers, not with what it states.
  EXPECT_GT(stream.largestRead, 0u);
  EXPECT_LE(stream.largestRead, 64u * 1024);
}
