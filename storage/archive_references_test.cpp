// Interface references and storage objects: objects of a registered test
// component travel as in-memory compound files and come back through class
// activation; the compound file is checked with outside readers.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/cfb/storage_api.h"
#include "platform/activation/activation.h"
#include "platform/activation/activation_registry.h"
#include "platform/com/test_counted_object.h"
#include "platform/com/utf.h"
#include "platform/memory/global_memory.h"
#include "platform/memory/hglobal_lockbytes.h"
#include "platform/memory/hglobal_stream.h"
#include "platform/registry/registry.h"
#include "storage/mem_archive.h"
#include "storage/stream_archive.h"
#include "storage/testdata/archived_note.h"
#include "testing/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// S_OK stands for a run without an archive exception; exceptions of other types pass through and
// fail the test.
HRESULT ThrownBy(const std::function<void()>& run) {
  try {
    run();
  } catch (CArchiveBaseException e) {
    return e.hr;
  }
  return S_OK;
}

// Registration and removal use this one path, so TearDown deletes exactly the key that SetUp
// filled.
const std::u16string kClassKey = u"CLSID\\" + GuidText(CLSID_ArchivedNote);

// Makes the test component known to activation: its path becomes the default value, the one with a
// null name, of InprocServer32 under the class key.
void RegisterNotes() {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (kClassKey + u"\\InprocServer32").c_str(), 0, nullptr, 0, KEY_WRITE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string path = FromUtf8(VANTREL_ARCHIVE_TEST_COMPONENT);
  // The size is in bytes and includes the terminator, so a path of 10 characters is stored as 22
  // bytes.
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>((path.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Uses EXPECT because an ASSERT cannot leave a function that returns a value. The result is null
// on failure, so callers check it before use.
ComPtr<IArchivedNote> NewNote(const char16_t* text) {
  ComPtr<IArchivedNote> note;
  EXPECT_EQ(CoCreateInstance(CLSID_ArchivedNote, nullptr, CLSCTX_INPROC_SERVER, IID_ArchivedInterface, note.put_void()),
            S_OK);
  if (note) note->SetText(text);
  return note;
}

// Answers a marker text instead of failing, so that a comparison with the expected text shows what
// went wrong.
std::u16string TextOf(IUnknown* object) {
  ComPtr<IArchivedNote> note;
  if (!object || FAILED(object->QueryInterface(IID_ArchivedInterface, note.put_void()))) return u"<no note>";
  char16_t buffer[64];
  if (FAILED(note->GetText(buffer, 64))) return u"<too long>";
  return buffer;
}

// The block stays with the stream, so it is only copied here and not freed; the stream has to be
// alive during the call.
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

// Copies the bytes because the offset need not be aligned, as with the index that follows a blob
// of arbitrary size.
uint32_t U32At(const Bytes& bytes, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// Each test starts with the class registered and ends with it removed, so the test that deletes
// the key itself does not disturb the next one.
class ArchiveReferences : public ::testing::Test {
 protected:
  void SetUp() override { RegisterNotes(); }
  void TearDown() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey.c_str()); }

  // The bytes of WriteInterface(note) twice.
  Bytes TwoReferences(IUnknown* note) {
    ComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    CStreamArchive out(stream.get(), ArchiveMode::Store);
    out.WriteInterface(note);
    out.WriteInterface(note);
    // The bytes are copied out before the stream is released, which would free its memory.
    return StreamBytes(stream.get());
  }
};

TEST_F(ArchiveReferences, FirstAppearanceCarriesTheObjectLaterOnesOnlyItsIndex) {
  ComPtr<IArchivedNote> note = NewNote(u"first note");
  ASSERT_TRUE(note);
  const Bytes bytes = TwoReferences(note.get());
  // u32 index 0, the blob (u32 size, a compound file), u32 index 0 again.
  ASSERT_GT(bytes.size(), 12u);
  EXPECT_EQ(U32At(bytes, 0), 0u);
  const uint32_t blobSize = U32At(bytes, 4);
  // 4 bytes of index, 4 of size, the blob and 4 for the second index: nothing else is written for
  // the repeated object.
  ASSERT_EQ(bytes.size(), 8u + blobSize + 4);
  const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  EXPECT_EQ(std::memcmp(bytes.data() + 8, signature, 8), 0);
  EXPECT_EQ(U32At(bytes, 8 + blobSize), 0u);

  CMemArchive in(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), ArchiveMode::Load);
  IUnknown* first = nullptr;
  IUnknown* second = nullptr;
  in.ReadInterface(first);
  in.ReadInterface(second);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, static_cast<IUnknown*>(note.get()));  // a new object, made by activation
  // The second read finds index 0 in the table and hands out the same interface pointer.
  EXPECT_EQ(second, first);
  EXPECT_EQ(TextOf(first), u"first note");
  EXPECT_EQ(in.GetPosition(), bytes.size());
  // Each read holds its own reference.
  EXPECT_EQ(second->Release(), 1u);
  // Zero references remain, so the archive's table held none of its own.
  EXPECT_EQ(first->Release(), 0u);
}

TEST_F(ArchiveReferences, StorageObjectIsACompoundFileThatOutsideReadersOpen) {
  ComPtr<IArchivedNote> note = NewNote(u"peer check");
  ASSERT_TRUE(note);
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  CStreamArchive out(stream.get(), ArchiveMode::Store);
  out.WriteStorageObject(note.get());
  const Bytes bytes = StreamBytes(stream.get());
  ASSERT_GT(bytes.size(), 4u);
  const auto file = vantrel::testing::ScratchPath(".cfb");
  // The first four bytes are the blob size; the compound file starts after them.
  vantrel::testing::WriteFileBytes(file, Bytes(bytes.begin() + 4, bytes.end()));

  bool checked = false;
  if (vantrel::testing::HaveProgram("gsf")) {
    std::string listing, content;
    EXPECT_EQ(vantrel::testing::RunCommand("gsf list '" + file.string() + "'", &listing), 0);
    EXPECT_NE(listing.find("Note"), std::string::npos) << listing;
    EXPECT_EQ(vantrel::testing::RunCommand("gsf cat '" + file.string() + "' Note", &content), 0);
    // The stream holds 10 UTF-16 units, low byte first. The length of 20 is given because the text
    // would otherwise end at its first zero byte.
    EXPECT_EQ(content, std::string("p\0e\0e\0r\0 \0c\0h\0e\0c\0k\0", 20));
    checked = true;
  }
  // An exit code of 0 from the import shows that the module is installed.
  if (vantrel::testing::RunCommand("/usr/bin/python3 -c 'import olefile' 2>/dev/null") == 0) {
    std::string clsid;
    EXPECT_EQ(
        vantrel::testing::RunCommand(
            "/usr/bin/python3 -c 'import olefile,sys; print(olefile.OleFileIO(sys.argv[1]).root.clsid)' '" + file.string() + "'",
            &clsid),
        0);
    // The line break at the end comes from print.
    EXPECT_EQ(clsid, "5B0C2E71-8D44-4F1A-B6E3-0A9C7D21E4F5\n");
    checked = true;
  }
  // Either reader is enough; the test counts as skipped only when both are absent.
  if (!checked) GTEST_SKIP() << "neither gsf nor olefile is installed";
}

TEST_F(ArchiveReferences, FailuresOfTheStepsArePassedOn) {
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  CStreamArchive out(stream.get(), ArchiveMode::Store);
  EXPECT_EQ(ThrownBy([&] { out.WriteStorageObject(nullptr); }), E_INVALIDARG);
  vantrel::testing::CountedObject notPersistent;
  EXPECT_EQ(ThrownBy([&] { out.WriteStorageObject(&notPersistent); }), E_NOINTERFACE);
  // The refused object is back at one reference, so the failed write kept none.
  EXPECT_EQ(notPersistent.references, 1u);

  // A class that is no longer registered when the object is read.
  ComPtr<IArchivedNote> note = NewNote(u"orphan");
  ASSERT_TRUE(note);
  const Bytes bytes = TwoReferences(note.get());
  // Removed only after the bytes were written, so the blob itself is intact and the read fails
  // when it activates the class.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey.c_str());
  CMemArchive in(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), ArchiveMode::Load);
  IUnknown* read = nullptr;
  EXPECT_EQ(ThrownBy([&] { in.ReadInterface(read); }), REGDB_E_CLASSNOTREG);
  // The pointer is set by the last step alone, so an earlier failure leaves it null.
  EXPECT_EQ(read, nullptr);
}

TEST_F(ArchiveReferences, BlobThatIsNoCompoundFileFailsAsTheStorageOpenDoes) {
  // The size 16 is true to the text that follows, so the blob is read without error and the
  // failure comes from opening the storage.
  const Bytes junk = {16, 0, 0, 0, 'n', 'o', 't', ' ', 'a', ' ', 'c', 'o', 'm', 'p', 'o', 'u', 'n', 'd', '!', '!'};
  // What opening those 16 bytes as a compound file answers.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
  std::memcpy(GlobalLock(block), junk.data() + 4, 16);
  GlobalUnlock(block);
  ComPtr<ILockBytes> bytes;
  // TRUE passes the block to the byte array, so it is not freed here.
  ASSERT_EQ(CreateILockBytesOnHGlobal(block, TRUE, bytes.put()), S_OK);
  ComPtr<IStorage> storage;
  // The expected code is taken from the same open call with the same flags and not fixed here, so
  // the test checks only that the archive passes it on.
  const HRESULT expected = StgOpenStorageOnILockBytes(bytes.get(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                                      nullptr, 0, storage.put());
  ASSERT_TRUE(FAILED(expected));

  CMemArchive in(const_cast<uint8_t*>(junk.data()), static_cast<uint32_t>(junk.size()), ArchiveMode::Load);
  IUnknown* read = nullptr;
  EXPECT_EQ(ThrownBy([&] { in.ReadStorageObject(read); }), expected);
  EXPECT_EQ(read, nullptr);

  // A blob of size 0 fails before any storage is opened.
  const Bytes empty = {0, 0, 0, 0};
  CMemArchive none(const_cast<uint8_t*>(empty.data()), 4, ArchiveMode::Load);
  // ReadGlobal refuses the size, and ReadStorageObject frees the block it was handed and throws
  // the same exception on.
  EXPECT_EQ(ThrownBy([&] { none.ReadStorageObject(read); }), E_OUTOFMEMORY);
}

}  // namespace
