/*
 * Exercises the storage helpers on a small compound file built by Sample. The tests cover walks
 * filtered by kind, the plain enumeration order, walks over a null storage, and the access modes
 * and errors of opening by name. NameOf identifies an opened child by asking the element itself
 * for its name.
 */
#include "storage/storage_helpers.h"

#include <gtest/gtest.h>

#include "platform/cfb/storage_api.h"

namespace {

constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

std::u16string NameOf(IUnknown* element) {
  STATSTG stat{};
  ComPtr<IStream> stream;
  ComPtr<IStorage> storage;
  // Tries the stream interface first and falls back to the storage one; the comma makes the second
  // query fill the pointer before Stat is called through it.
  HRESULT hr =
      SUCCEEDED(element->QueryInterface(IID_IStream, stream.put_void()))
          ? stream->Stat(&stat, STATFLAG_DEFAULT)
          : (element->QueryInterface(IID_IStorage, storage.put_void()), storage->Stat(&stat, STATFLAG_DEFAULT));
  if (FAILED(hr)) return u"?";
  std::u16string name(stat.pwcsName);
  // Stat with STATFLAG_DEFAULT allocates the name, and the caller has to free it once it is
  // copied.
  CoTaskMemFree(stat.pwcsName);
  return name;
}

// A storage whose children are a stream a, a storage b and a stream c.
ComPtr<IStorage> Sample() {
  ComPtr<IStorage> root, child;
  ComPtr<IStream> stream;
  EXPECT_EQ(StgCreateDocfile(nullptr, kCreate, 0, root.put()), S_OK);
  EXPECT_EQ(root->CreateStream(u"a", kCreate, 0, 0, stream.put()), S_OK);
  EXPECT_EQ(root->CreateStorage(u"b", kCreate, 0, 0, child.put()), S_OK);
  EXPECT_EQ(root->CreateStream(u"c", kCreate, 0, 0, stream.put()), S_OK);
  return root;
}

}  // namespace

TEST(StorageHelpers, StreamsAndStoragesAreWalkedOneKindAtATime) {
  ComPtr<IStorage> root = Sample();
  IStream* stream = nullptr;
  {
    CStorageEnumHelper walk(root.get());
    ASSERT_TRUE(walk.NextStream(&stream));
    EXPECT_EQ(NameOf(stream), u"a");
    ASSERT_TRUE(walk.NextStream(&stream));  // releases a
    EXPECT_EQ(NameOf(stream), u"c");
    // The call at the end also releases c and clears the pointer, so the test has nothing left to
    // release.
    EXPECT_FALSE(walk.NextStream(&stream));
    EXPECT_EQ(stream, nullptr);
  }
  IStorage* storage = nullptr;
  // A fresh helper is needed, since the stream walk has already passed over b on its way to c.
  CStorageEnumHelper walk(root.get());
  ASSERT_TRUE(walk.NextStorage(&storage));
  EXPECT_EQ(NameOf(storage), u"b");
  // Opened read-only.
  ComPtr<IStream> inner;
  EXPECT_EQ(storage->CreateStream(u"x", kCreate, 0, 0, inner.put()), STG_E_ACCESSDENIED);
  EXPECT_FALSE(walk.NextStorage(&storage));
  EXPECT_EQ(storage, nullptr);
}

TEST(StorageHelpers, ElementsArriveInEnumerationOrderAndAWalkOverNothingEndsAtOnce) {
  ComPtr<IStorage> root = Sample();
  CStorageEnumHelper walk(root.get());
  std::u16string name;
  DWORD type = 0;
  std::vector<std::pair<std::u16string, DWORD>> seen;
  while (walk.NextElement(&name, &type)) seen.emplace_back(name, type);
  // Without a filter both kinds arrive in one sequence, b between the two streams.
  EXPECT_EQ(seen, (std::vector<std::pair<std::u16string, DWORD>>{
                      {u"a", STGTY_STREAM}, {u"b", STGTY_STORAGE}, {u"c", STGTY_STREAM}}));

  CStorageEnumHelper none(nullptr);
  // A null storage leaves no enumerator, so the walk must end before one is used.
  EXPECT_FALSE(none.NextElement(&name, &type));
  IStream* stream = nullptr;
  EXPECT_FALSE(none.NextStream(&stream));
}

TEST(StorageHelpers, OpenSubElementsUseTheModesAndAnswerTheStoragesErrors) {
  ComPtr<IStorage> root = Sample();
  ComPtr<IStream> stream;
  ComPtr<IStorage> storage;
  ASSERT_EQ(OpenSubStream(root.get(), u"a", false, stream.put()), S_OK);
  EXPECT_EQ(stream->Write("w", 1, nullptr), S_OK);
  // The child was opened with exclusive sharing, so it has to be closed before it can be opened
  // again.
  stream.reset();
  // Compound-file names are matched without regard to case, so A finds the stream a.
  ASSERT_EQ(OpenSubStream(root.get(), u"A", true, stream.put()), S_OK);
  EXPECT_EQ(stream->Write("w", 1, nullptr), STG_E_ACCESSDENIED);
  EXPECT_EQ(OpenSubStream(root.get(), u"none", true, stream.put()), STG_E_FILENOTFOUND);
  // The name exists but belongs to a stream, and opening it as a storage reports it as not found.
  EXPECT_EQ(OpenSubStorage(root.get(), u"a", true, storage.put()), STG_E_FILENOTFOUND);
  ASSERT_EQ(OpenSubStorage(root.get(), u"b", false, storage.put()), S_OK);
  EXPECT_EQ(OpenSubStorage(root.get(), u"b", true, storage.put()), S_OK);  // the first was released by put()
}
