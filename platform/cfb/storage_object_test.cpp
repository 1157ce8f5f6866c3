/*
 * Drives compound storages through the COM storage interfaces, over files held in memory blocks. A
 * typical test builds a MemoryFile, changes elements through its root, releases the child objects,
 * then calls Reopen, so that the checks see what was parsed back from the bytes and not what live
 * objects remember. Contents come from Pattern with differing seeds, which lets a mixed-up stream
 * show as a mismatch. Return codes are compared exactly, because callers of the platform API
 * branch on them. The tree checks go beneath the interfaces through FileOf.
 */
#include "platform/cfb/storage_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "platform/cfb/cfb_test_support.h"
#include "platform/com/test_interfaces.h"
#include "platform/memory/global_memory.h"
#include "platform/memory/hglobal_lockbytes.h"

using namespace vantrel::cfb::testing;

namespace {

// Differs from GUID_NULL, so a class id that was lost or not set cannot pass for this one.
constexpr CLSID kClass = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Members are destroyed in reverse order: root goes before bytes, so the storage is let go while
// this object still holds the medium below it.
struct MemoryFile {
  ComPtr<ILockBytes> bytes;
  ComPtr<IStorage> root;

  MemoryFile() {
    // TRUE makes the lock bytes own their memory block, which is freed with them. EXPECT is used
    // because ASSERT returns from the function and does not compile in a constructor.
    EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
    EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), kCreate, 0, root.put()), S_OK);
  }
  // Closes the root and opens the bytes again.
  void Reopen(DWORD mode = kReadWrite) {
    // The old root has to go first: what its release still writes must be in the bytes before they
    // are parsed again.
    root.reset();
    ASSERT_EQ(StgOpenStorageOnILockBytes(bytes.get(), nullptr, mode, nullptr, 0, root.put()), S_OK);
  }
  // Gives the length of the whole medium, free space inside the file included, not the sum of the
  // stream sizes. STATFLAG_NONAME means there is no name string to free.
  uint64_t Size() {
    STATSTG stat{};
    bytes->Stat(&stat, STATFLAG_NONAME);
    return stat.cbSize.QuadPart;
  }
};

// The query for the private interface id is what makes the downcast valid: a foreign IStorage
// fails it and yields null. The result is a borrowed pointer, since the reference taken here ends
// on return, so the caller must keep the storage alive while using it.
vantrel::cfb::CompoundFile* FileOf(IStorage* storage) {
  ComPtr<IStorage> ours;
  if (FAILED(storage->QueryInterface(vantrel::cfb::IID_CompoundFileStorage, ours.put_void()))) return nullptr;
  return static_cast<vantrel::cfb::StorageObject*>(ours.get())->File();
}

}  // namespace

TEST(CompoundStorage, StreamsOfEverySizeRoundTripAcrossTheMiniStreamCutoff) {
  MemoryFile file;
  // The sizes sit on both sides of the format's limits: 64 bytes is one mini sector, and a stream
  // of 4096 bytes or more leaves the mini stream for ordinary sectors. So 4095 is the largest size
  // kept in the mini stream, and 0 is a stream without any data.
  const std::vector<size_t> sizes = {0, 1, 63, 64, 65, 4095, 4096, 4097, 70000, 3 << 20};
  for (size_t i = 0; i < sizes.size(); ++i)
    ASSERT_EQ(WriteStream(file.root.get(), U16("s" + std::to_string(i)), Pattern(sizes[i], i)), S_OK);
  file.Reopen();
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::vector<uint8_t> got;
    ASSERT_EQ(ReadStream(file.root.get(), U16("s" + std::to_string(i)), &got), S_OK);
    EXPECT_EQ(got, Pattern(sizes[i], i)) << "size " << sizes[i];
  }
}

TEST(CompoundStorage, GrowingAndShrinkingAStreamMovesItBetweenMiniStreamAndSectorsKeepingItsBytes) {
  MemoryFile file;
  ComPtr<IStream> stream;
  ASSERT_EQ(file.root->CreateStream(u"grow", kCreate, 0, 0, stream.put()), S_OK);
  std::vector<uint8_t> expected;
  // The stream grows to 100, 3100, 5100 and 15100 bytes. The third write crosses 4096, so the
  // bytes already held in the mini stream have to be carried over to sectors.
  for (size_t step : {100u, 3000u, 2000u, 10000u}) {
    auto piece = Pattern(step, static_cast<uint32_t>(step));
    ASSERT_EQ(stream->Write(piece.data(), static_cast<ULONG>(piece.size()), nullptr), S_OK);
    expected.insert(expected.end(), piece.begin(), piece.end());
  }
  ULARGE_INTEGER size;
  size.QuadPart = 1000;
  ASSERT_EQ(stream->SetSize(size), S_OK);  // back into the mini stream
  expected.resize(1000);
  // Bytes 1000 to 4999 held pattern data before the shrink. Expecting zeros there proves that
  // growing again does not bring old contents back.
  size.QuadPart = 5000;
  ASSERT_EQ(stream->SetSize(size), S_OK);  // out again, the new bytes zero
  expected.resize(5000, 0);
  // A write past the end leaves zeros in the gap.
  LARGE_INTEGER at;
  at.QuadPart = 6000;
  // SetSize left the seek position at 15100, so the test moves it explicitly. Seeking beyond the
  // end is allowed and does not change the size by itself; the one-byte write then makes it 6001.
  ASSERT_EQ(stream->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Write("x", 1, nullptr), S_OK);
  expected.resize(6000, 0);
  expected.push_back('x');
  // Released ahead of the root, because a stream flushes on release only while its file is still
  // open.
  stream.reset();
  file.Reopen();
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadStream(file.root.get(), u"grow", &got), S_OK);
  EXPECT_EQ(got, expected);
}

// The names are created out of order, so the expected list can come only from the sorting and not
// from the order of insertion.
TEST(CompoundStorage, ChildrenEnumerateShorterNamesFirstThenByUpperCasedName) {
  MemoryFile file;
  for (const char16_t* name : {u"beta", u"Alpha", u"b", u"ALPHA2", u"a", u"zz", u"alphA1", u"\u00e9t\u00e9"})
    ASSERT_EQ(WriteStream(file.root.get(), name, {}), S_OK);
  // The order of the format: length first, then upper-cased units compared
  // as numbers, so "ÉTÉ" (3 units) sorts before "BETA".
  std::vector<std::u16string> names = ChildNames(file.root.get());
  // "alphA1" and "ALPHA2" tie on length and, once upper-cased, differ in the last digit alone.
  // Comparing the raw units would put "ALPHA2" first, as 'A' is below 'a'.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b", u"zz", u"\u00e9t\u00e9", u"beta", u"Alpha", u"alphA1",
                                                u"ALPHA2"}));
  file.Reopen(kRead);
  EXPECT_EQ(ChildNames(file.root.get()), names);
}

TEST(CompoundStorage, NamesAreCheckedAndMatchedWithoutRegardToCase) {
  MemoryFile file;
  ComPtr<IStream> stream;
  // A directory entry has room for 32 units including the closing zero, so 31 is the longest name
  // and one more unit must be refused.
  const std::u16string longest(31, u'n');
  struct Case {
    std::u16string name;
    HRESULT expected;
  } cases[] = {{longest, S_OK},
               {longest + u"n", STG_E_INVALIDNAME},
               {u"", STG_E_INVALIDNAME},
               {u"a/b", STG_E_INVALIDNAME},
               {u"a\\b", STG_E_INVALIDNAME},
               {u"a:b", STG_E_INVALIDNAME},
               {u"a!b", STG_E_INVALIDNAME},
               {u"\u0005Summary", S_OK},
               {u"with space.ext", S_OK}};
  for (const Case& c : cases) {
    EXPECT_EQ(file.root->CreateStream(c.name.c_str(), kCreate, 0, 0, stream.put()), c.expected)
        << std::string(c.name.begin(), c.name.end());
    stream.reset();
  }
  ComPtr<IStorage> sub;
  // Storages obey the same naming rule as streams.
  EXPECT_EQ(file.root->CreateStorage(u"a!b", kCreate, 0, 0, sub.put()), STG_E_INVALIDNAME);
  // A null name is a pointer error, unlike the empty name above, which is an invalid name.
  EXPECT_EQ(file.root->CreateStream(nullptr, kCreate, 0, 0, stream.put()), STG_E_INVALIDPOINTER);

  ASSERT_EQ(WriteStream(file.root.get(), u"Params", {1, 2, 3}), S_OK);
  std::vector<uint8_t> got;
  EXPECT_EQ(ReadStream(file.root.get(), u"PARAMS", &got), S_OK);
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3}));
  // The flags leave out STGM_CREATE, so a name already taken is an error instead of being
  // replaced. "params" collides with "Params" because matching ignores case.
  EXPECT_EQ(file.root->CreateStream(u"params", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.put()),
            STG_E_FILEALREADYEXISTS);
}

TEST(CompoundStorage, ModesAndErrorsFollowThePlatform) {
  MemoryFile file;
  ComPtr<IStream> stream, second;
  ComPtr<IStorage> sub;
  ASSERT_EQ(file.root->CreateStream(u"s", kCreate, 0, 0, stream.put()), S_OK);
  // An element open once cannot be opened again.
  EXPECT_EQ(file.root->OpenStream(u"s", nullptr, kRead, 0, second.put()), STG_E_ACCESSDENIED);
  // Letting the stream go ends its exclusive hold, which is why the same open succeeds on the next
  // line.
  stream.reset();
  EXPECT_EQ(file.root->OpenStream(u"s", nullptr, kRead, 0, second.put()), S_OK);
  second.reset();
  EXPECT_EQ(file.root->OpenStream(u"missing", nullptr, kRead, 0, second.put()), STG_E_FILENOTFOUND);
  // Asking for a stream as a storage reports that nothing was found, not that the type is wrong.
  EXPECT_EQ(file.root->OpenStorage(u"s", nullptr, kRead, nullptr, 0, sub.put()), STG_E_FILENOTFOUND);
  // Elements are opened exclusively, in direct mode.
  EXPECT_EQ(file.root->OpenStream(u"s", nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, 0, second.put()),
            STG_E_INVALIDFLAG);
  EXPECT_EQ(file.root->CreateStorage(u"t", kCreate | STGM_TRANSACTED, 0, 0, sub.put()), STG_E_INVALIDFLAG);
  // The third argument is reserved and must be zero.
  EXPECT_EQ(file.root->CreateStream(u"t", kCreate, 1, 0, second.put()), STG_E_INVALIDPARAMETER);

  ASSERT_EQ(file.root->CreateStorage(u"sub", kCreate, 0, 0, sub.put()), S_OK);
  ASSERT_EQ(WriteStream(sub.get(), u"inner", {9}), S_OK);
  sub.reset();

  // From here the root is read-only. Creating, destroying, setting the class and opening for
  // writing must all fail with access denied, in the child storage too, while opening for reading
  // still works.
  file.Reopen(kRead);
  EXPECT_EQ(file.root->CreateStream(u"new", kCreate, 0, 0, stream.put()), STG_E_ACCESSDENIED);
  EXPECT_EQ(file.root->OpenStream(u"s", nullptr, kReadWrite, 0, stream.put()), STG_E_ACCESSDENIED);
  EXPECT_EQ(file.root->DestroyElement(u"s"), STG_E_ACCESSDENIED);
  EXPECT_EQ(file.root->SetClass(kClass), STG_E_ACCESSDENIED);
  ASSERT_EQ(file.root->OpenStream(u"s", nullptr, kRead, 0, stream.put()), S_OK);
  EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
  ASSERT_EQ(file.root->OpenStorage(u"sub", nullptr, kRead, nullptr, 0, sub.put()), S_OK);
  EXPECT_EQ(WriteStream(sub.get(), u"more", {1}), STG_E_ACCESSDENIED);

  // Releasing the root reverts what is still open on the file.
  file.root.reset();
  char byte;
  // The stream object outlives the file's open state and must answer with an error instead of
  // touching the medium.
  EXPECT_EQ(stream->Read(&byte, 1, nullptr), STG_E_REVERTED);
  EXPECT_EQ(ChildNames(sub.get()).size(), 0u);
}

TEST(CompoundStorage, RootModesAreCheckedBeforeAnythingIsCreated) {
  ComPtr<ILockBytes> bytes;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
  ComPtr<IStorage> root;
  EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), kCreate | STGM_TRANSACTED, 0, root.put()), STG_E_INVALIDFLAG);
  EXPECT_EQ(
      StgCreateDocfileOnILockBytes(bytes.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_DENY_WRITE, 0, root.put()),
      STG_E_INVALIDFLAG);
  EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), STGM_CREATE | STGM_READ | STGM_SHARE_EXCLUSIVE, 0, root.put()),
            STG_E_INVALIDFLAG);
  // The bytes are still empty after three refused creations. Had one of them written a header
  // before checking its mode, this open would not report an invalid one.
  EXPECT_EQ(StgOpenStorageOnILockBytes(bytes.get(), nullptr, kRead, nullptr, 0, root.put()), STG_E_INVALIDHEADER);
  ASSERT_EQ(bytes->WriteAt({}, "not a compound file, but long enough to hold a header?", 54, nullptr), S_OK);
  EXPECT_EQ(StgOpenStorageOnILockBytes(bytes.get(), nullptr, kRead, nullptr, 0, root.put()), STG_E_INVALIDHEADER);
  // Creating with kReadWrite does not replace what the bytes already hold, even though that is no
  // compound file.
  EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), kReadWrite, 0, root.put()), STG_E_FILEALREADYEXISTS);
  // None of the failed calls may leave a pointer behind.
  EXPECT_EQ(root.get(), nullptr);
}

TEST(CompoundStorage, ClassIdsStateBitsAndTimesAreKept) {
  MemoryFile file;
  ComPtr<IStorage> sub;
  ASSERT_EQ(WriteClassStg(file.root.get(), kClass), S_OK);
  ASSERT_EQ(file.root->CreateStorage(u"sub", kCreate, 0, 0, sub.put()), S_OK);
  // The second argument is a mask: only bits set in it change. From zero, 0xF0F0 under 0xFF00
  // gives 0xF000, the value checked below, and the low 0xF0 is dropped.
  ASSERT_EQ(sub->SetStateBits(0xF0F0, 0xFF00), S_OK);
  sub.reset();
  FILETIME when{0x12345678, 0x01D00000};
  // The times are given in the order creation, access, modification; the null leaves the access
  // time alone.
  ASSERT_EQ(file.root->SetElementTimes(u"sub", &when, nullptr, &when), S_OK);
  EXPECT_EQ(file.root->SetElementTimes(u"none", &when, nullptr, &when), STG_E_FILENOTFOUND);
  file.Reopen();
  CLSID clsid{};
  ASSERT_EQ(ReadClassStg(file.root.get(), &clsid), S_OK);
  EXPECT_EQ(clsid, kClass);
  ComPtr<IEnumSTATSTG> elements;
  ASSERT_EQ(file.root->EnumElements(0, nullptr, 0, elements.put()), S_OK);
  STATSTG stat;
  ASSERT_EQ(elements->Next(1, &stat, nullptr), S_OK);
  EXPECT_EQ(std::u16string(stat.pwcsName), u"sub");
  // The name in a STATSTG is allocated for the caller, who has to free it.
  CoTaskMemFree(stat.pwcsName);
  EXPECT_EQ(stat.type, DWORD{STGTY_STORAGE});
  EXPECT_EQ(stat.grfStateBits, 0xF000u);
  EXPECT_EQ(stat.mtime.dwLowDateTime, when.dwLowDateTime);
  EXPECT_EQ(stat.ctime.dwHighDateTime, when.dwHighDateTime);
  // The class set on the root must not show up on its child.
  EXPECT_EQ(stat.clsid, GUID_NULL);
}

TEST(CompoundStorage, EnumeratorsFetchSkipResetCloneAndSurviveChanges) {
  MemoryFile file;
  for (const char16_t* name : {u"a", u"b", u"c", u"d"}) ASSERT_EQ(WriteStream(file.root.get(), name, {7}), S_OK);
  ComPtr<IEnumSTATSTG> elements, copy;
  ASSERT_EQ(file.root->EnumElements(0, nullptr, 0, elements.put()), S_OK);
  STATSTG stats[3];
  ULONG fetched = 0;
  ASSERT_EQ(elements->Next(2, stats, &fetched), S_OK);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(std::u16string(stats[1].pwcsName), u"b");
  EXPECT_EQ(stats[1].cbSize.QuadPart, 1u);
  for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(stats[i].pwcsName);
  // The fetched count may be null only when a single element is asked for. The refused call must
  // not advance either: had it passed "c" and "d", the later Next would return "e" alone.
  EXPECT_EQ(elements->Next(2, stats, nullptr), STG_E_INVALIDPARAMETER);
  // The clone takes over the position, which is just after "b".
  ASSERT_EQ(elements->Clone(copy.put()), S_OK);
  // Removing the next element and adding one later: the walk sees the tree as it is now.
  ASSERT_EQ(file.root->DestroyElement(u"c"), S_OK);
  ASSERT_EQ(WriteStream(file.root.get(), u"e", {}), S_OK);
  // "c" is gone and "e" has arrived, so two elements follow "b". Asking for three returns both,
  // with S_FALSE for the shortfall.
  ASSERT_EQ(elements->Next(3, stats, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(std::u16string(stats[0].pwcsName), u"d");
  EXPECT_EQ(std::u16string(stats[1].pwcsName), u"e");
  for (ULONG i = 0; i < fetched; ++i) CoTaskMemFree(stats[i].pwcsName);
  // The clone still stands after "b" and also sees the changed tree: skipping two passes "d" and
  // "e", and one more finds nothing. After Reset there are four elements to skip: "a", "b", "d"
  // and "e".
  EXPECT_EQ(copy->Skip(2), S_OK);
  EXPECT_EQ(copy->Skip(1), S_FALSE);
  EXPECT_EQ(copy->Reset(), S_OK);
  EXPECT_EQ(copy->Skip(4), S_OK);
  EXPECT_EQ(copy->Next(1, stats, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
}

TEST(CompoundStorage, DestroyRenameCopyAndMoveElements) {
  MemoryFile file;
  ComPtr<IStorage> a, b, inner;
  ASSERT_EQ(file.root->CreateStorage(u"A", kCreate, 0, 0, a.put()), S_OK);
  ASSERT_EQ(a->SetClass(kClass), S_OK);
  // "big" has 10000 bytes and lies in ordinary sectors, "small" has 10 and lies in the mini
  // stream, so the copies and moves below cover both kinds of storage.
  ASSERT_EQ(WriteStream(a.get(), u"big", Pattern(10000, 1)), S_OK);
  ASSERT_EQ(a->CreateStorage(u"inner", kCreate, 0, 0, inner.put()), S_OK);
  ASSERT_EQ(WriteStream(inner.get(), u"small", Pattern(10, 2)), S_OK);
  inner.reset();
  ASSERT_EQ(file.root->CreateStorage(u"B", kCreate, 0, 0, b.put()), S_OK);
  ASSERT_EQ(WriteStream(b.get(), u"keep", {1}), S_OK);

  // A storage cannot be copied into itself or below itself.
  EXPECT_EQ(file.root->CopyTo(0, nullptr, nullptr, a.get()), STG_E_ACCESSDENIED);
  ASSERT_EQ(a->OpenStorage(u"inner", nullptr, kReadWrite, nullptr, 0, inner.put()), S_OK);
  EXPECT_EQ(a->CopyTo(0, nullptr, nullptr, inner.get()), STG_E_ACCESSDENIED);
  inner.reset();

  // Copying merges into the target: "keep" stays beside the new elements, and the class id is
  // carried over as well.
  ASSERT_EQ(a->CopyTo(0, nullptr, nullptr, b.get()), S_OK);
  EXPECT_EQ(ChildNames(b.get()), (std::vector<std::u16string>{u"big", u"keep", u"inner"}));
  CLSID clsid{};
  ASSERT_EQ(ReadClassStg(b.get(), &clsid), S_OK);
  EXPECT_EQ(clsid, kClass);
  ComPtr<IStorage> c;
  ASSERT_EQ(file.root->CreateStorage(u"C", kCreate, 0, 0, c.put()), S_OK);
  // The interface list leaves out child storages, which drops "inner". The name list ends with a
  // null and matches without regard to case, so "BIG" drops "big", and nothing is left to copy.
  const IID noStorages[] = {IID_IStorage};
  OLECHAR big[] = u"BIG";
  OLECHAR* excluded[] = {big, nullptr};
  ASSERT_EQ(a->CopyTo(1, noStorages, excluded, c.get()), S_OK);
  EXPECT_EQ(ChildNames(c.get()).size(), 0u);
  c.reset();

  ASSERT_EQ(a->MoveElementTo(u"inner", b.get(), u"moved", STGMOVE_MOVE), S_OK);
  EXPECT_EQ(ChildNames(a.get()), (std::vector<std::u16string>{u"big"}));
  // STGMOVE_COPY leaves the source in place, unlike the move before it.
  ASSERT_EQ(a->MoveElementTo(u"big", b.get(), u"copy", STGMOVE_COPY), S_OK);
  ASSERT_EQ(b->RenameElement(u"keep", u"kept"), S_OK);
  // The new name differs from the existing "copy" only in case and therefore counts as taken.
  EXPECT_EQ(b->RenameElement(u"kept", u"COPY"), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(b->RenameElement(u"none", u"x"), STG_E_FILENOTFOUND);
  EXPECT_EQ(b->DestroyElement(u"none"), STG_E_FILENOTFOUND);
  a.reset();
  b.reset();
  // Removes "A", found by its lower-case name, together with the "big" still inside it. The
  // contents checked after reopening show that the copies in "B" do not share the sectors freed
  // here.
  ASSERT_EQ(file.root->DestroyElement(u"a"), S_OK);
  file.Reopen();
  EXPECT_EQ(ChildNames(file.root.get()), (std::vector<std::u16string>{u"B", u"C"}));
  ASSERT_EQ(file.root->OpenStorage(u"B", nullptr, kRead, nullptr, 0, b.put()), S_OK);
  EXPECT_EQ(ChildNames(b.get()), (std::vector<std::u16string>{u"big", u"copy", u"kept", u"inner", u"moved"}));
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadStream(b.get(), u"copy", &got), S_OK);
  EXPECT_EQ(got, Pattern(10000, 1));
  ASSERT_EQ(b->OpenStorage(u"moved", nullptr, kRead, nullptr, 0, inner.put()), S_OK);
  ASSERT_EQ(ReadStream(inner.get(), u"small", &got), S_OK);
  EXPECT_EQ(got, Pattern(10, 2));
}

TEST(CompoundStorage, FreedSectorsAreReusedSoTheFileDoesNotGrow) {
  MemoryFile file;
  ASSERT_EQ(WriteStream(file.root.get(), u"x", Pattern(1 << 20, 1)), S_OK);
  ASSERT_EQ(WriteStream(file.root.get(), u"m", Pattern(2000, 1)), S_OK);
  // The baseline is taken once both streams exist: "x" with 1 MiB in sectors, "m" with 2000 bytes
  // in the mini stream. Equality after five rounds of removing and rewriting requires reuse of the
  // space of both kinds.
  const uint64_t size = file.Size();
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(file.root->DestroyElement(u"x"), S_OK);
    ASSERT_EQ(file.root->DestroyElement(u"m"), S_OK);
    ASSERT_EQ(WriteStream(file.root.get(), u"x", Pattern(1 << 20, round)), S_OK);
    ASSERT_EQ(WriteStream(file.root.get(), u"m", Pattern(2000, round)), S_OK);
  }
  EXPECT_EQ(file.Size(), size);
}

TEST(CompoundStorage, SiblingTreesStayRedBlackThroughRandomInsertsAndRemovals) {
  MemoryFile file;
  // A fixed seed makes a failure repeatable. The standard defines this generator's output, and
  // taking it modulo 300 avoids distributions, whose results differ between libraries.
  std::mt19937 random(7);
  std::map<std::u16string, bool> present;
  for (int step = 0; step < 1500; ++step) {
    std::u16string name = U16("n" + std::to_string(random() % 300));
    // A name not seen before is inserted as false, so each step toggles its name: remove it if it
    // is there, create it if not. 1500 steps over 300 names mix both operations well.
    if (present[name]) {
      ASSERT_EQ(file.root->DestroyElement(name.c_str()), S_OK);
      present[name] = false;
    } else {
      ASSERT_EQ(WriteStream(file.root.get(), name, {}), S_OK);
      present[name] = true;
    }
    // The tree is checked at steps 0, 100 and so on up to 1400, and once more after the loop.
    if (step % 100 == 0) {
      ASSERT_TRUE(FileOf(file.root.get())->TreesAreValid()) << step;
    }
  }
  ASSERT_TRUE(FileOf(file.root.get())->TreesAreValid());
  file.Reopen();
  std::vector<std::u16string> expected;
  for (auto& [name, there] : present)
    if (there) expected.push_back(name);
  // Rebuilds the order of the format: "n9" comes before "n10" by length. Upper-casing can be left
  // out because the names differ only in digits.
  std::sort(expected.begin(), expected.end(), [](const std::u16string& a, const std::u16string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  EXPECT_EQ(ChildNames(file.root.get()), expected);
  EXPECT_TRUE(FileOf(file.root.get())->TreesAreValid());
}

TEST(CompoundStorage, StreamSeekStatCloneAndCopyTo) {
  MemoryFile file;
  ComPtr<IStream> stream, clone, target;
  ASSERT_EQ(file.root->CreateStream(u"s", kCreate, 0, 0, stream.put()), S_OK);
  ASSERT_EQ(stream->Write("0123456789", 10, nullptr), S_OK);
  LARGE_INTEGER move;
  move.QuadPart = -4;
  ULARGE_INTEGER position;
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 6u);
  // The clone starts at position 6 and then moves by itself. Reading 8 bytes gives the 4 that
  // remain, and a short read at the end is still S_OK.
  ASSERT_EQ(stream->Clone(clone.put()), S_OK);
  char buffer[8] = {};
  ULONG read = 0;
  ASSERT_EQ(clone->Read(buffer, 8, &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), "6789");
  move.QuadPart = -20;
  // The position is still 6, so moving back by 20 would land before the start.
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(std::u16string(stat.pwcsName), u"s");
  EXPECT_EQ(stat.cbSize.QuadPart, 10u);
  EXPECT_EQ(stat.type, DWORD{STGTY_STREAM});
  CoTaskMemFree(stat.pwcsName);
  EXPECT_EQ(stream->LockRegion({}, {}, LOCK_WRITE), STG_E_INVALIDFUNCTION);

  ASSERT_EQ(file.root->CreateStream(u"t", kCreate, 0, 0, target.put()), S_OK);
  move.QuadPart = 2;
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
  ULARGE_INTEGER count, done, written;
  // Asks for more than there is: from position 2 of 10 bytes only 8 can be copied.
  count.QuadPart = 100;
  ASSERT_EQ(stream->CopyTo(target.get(), count, &done, &written), S_OK);
  EXPECT_EQ(done.QuadPart, 8u);
  EXPECT_EQ(written.QuadPart, 8u);
  // ReadStream below opens "t" again, which would be denied while this object holds it.
  target.reset();
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadStream(file.root.get(), u"t", &got), S_OK);
  EXPECT_EQ(std::string(got.begin(), got.end()), "23456789");
}

TEST(CompoundStorage, TheBlockHoldsACompleteFileWhileTheStorageIsStillOpen) {
  MemoryFile file;
  ASSERT_EQ(WriteStream(file.root.get(), u"data", Pattern(5000, 3)), S_OK);
  ASSERT_EQ(WriteClassStg(file.root.get(), kClass), S_OK);
  HGLOBAL block = nullptr;
  // The block still belongs to the lock bytes, so it is copied here and not freed. The root stays
  // open on purpose: the changes must have reached the block without a release.
  ASSERT_EQ(GetHGlobalFromILockBytes(file.bytes.get(), &block), S_OK);
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(GlobalLock(block)),
                            static_cast<const uint8_t*>(GlobalLock(block)) + GlobalSize(block));
  // GlobalLock was called twice above, once for each end of the range, and each lock needs its own
  // unlock.
  GlobalUnlock(block);
  GlobalUnlock(block);
  ComPtr<ILockBytes> other;
  HGLOBAL copyBlock = GlobalAlloc(GMEM_MOVEABLE, copy.size());
  std::copy(copy.begin(), copy.end(), static_cast<uint8_t*>(GlobalLock(copyBlock)));
  GlobalUnlock(copyBlock);
  // Ownership of the copied block passes to the new lock bytes, so the test does not free it.
  ASSERT_EQ(CreateILockBytesOnHGlobal(copyBlock, TRUE, other.put()), S_OK);
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorageOnILockBytes(other.get(), nullptr, kRead, nullptr, 0, root.put()), S_OK);
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadStream(root.get(), u"data", &got), S_OK);
  EXPECT_EQ(got, Pattern(5000, 3));
}

TEST(CompoundStorage, RootAndChildStoragesAnswerStorageAndTheirOwnMark) {
  MemoryFile file;
  ComPtr<IStorage> child;
  ASSERT_EQ(file.root->CreateStorage(u"child", kCreate, 0, 0, child.put()), S_OK);
  // FileOf depends on the private mark being answered by the root and by children alike.
  for (IStorage* storage : {file.root.get(), child.get()})
    vantrel::testing::ExpectInterfaces(storage, {IID_IStorage, vantrel::cfb::IID_CompoundFileStorage},
                                       {IID_IStream, IID_ILockBytes});
}
