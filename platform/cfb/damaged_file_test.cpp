// Damaged and hostile files answer an HRESULT: they never crash, hang or
// read out of bounds (the sanitizer build watches for the latter).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/cfb/cfb_test_support.h"
#include "platform/cfb/format.h"
#include "platform/memory/global_memory.h"
#include "platform/memory/hglobal_lockbytes.h"

using namespace vantrel::cfb;
using namespace vantrel::cfb::testing;

namespace {

// The sizes reach each kind of storage the damages aim at: 5000 bytes lie above the 4096-byte
// cutoff and take FAT sectors, 300 and 10 bytes go to the mini stream, and "inner" needs a nested
// storage.
std::vector<uint8_t> GoodFile() {
  ComPtr<ILockBytes> bytes;
  EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, FALSE, bytes.put()), S_OK);
  {
    // The storages live in a scope of their own, so they are released, and the file completely
    // written, before its bytes are copied.
    ComPtr<IStorage> root, sub;
    EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), kCreate, 0, root.put()), S_OK);
    EXPECT_EQ(WriteStream(root.get(), u"big", Pattern(5000, 1)), S_OK);
    EXPECT_EQ(WriteStream(root.get(), u"mini", Pattern(300, 2)), S_OK);
    EXPECT_EQ(root->CreateStorage(u"dir", kCreate, 0, 0, sub.put()), S_OK);
    EXPECT_EQ(WriteStream(sub.get(), u"inner", Pattern(10, 3)), S_OK);
  }
  HGLOBAL block = nullptr;
  GetHGlobalFromILockBytes(bytes.get(), &block);
  const auto* p = static_cast<const uint8_t*>(GlobalLock(block));
  std::vector<uint8_t> file(p, p + GlobalSize(block));
  GlobalUnlock(block);
  bytes.reset();
  // The lock-bytes object was created with FALSE and does not own the block, so it is freed here,
  // after the object has let go of it.
  GlobalFree(block);
  return file;
}

// Opens the bytes and reads every element; answers the first failure.
HRESULT Walk(const std::vector<uint8_t>& file, DWORD mode) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, file.size());
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (!file.empty()) {
    std::memcpy(GlobalLock(block), file.data(), file.size());
    GlobalUnlock(block);
  }
  ComPtr<ILockBytes> bytes;
  // TRUE hands the block to the lock-bytes object, which frees it on its last release.
  HRESULT hr = CreateILockBytesOnHGlobal(block, TRUE, bytes.put());
  if (FAILED(hr)) return hr;
  ComPtr<IStorage> root;
  if (FAILED(hr = StgOpenStorageOnILockBytes(bytes.get(), nullptr, mode, nullptr, 0, root.put()))) return hr;
  // A std::function rather than plain auto, since the lambda calls itself for each nested storage.
  std::function<HRESULT(IStorage*)> walk = [&](IStorage* storage) -> HRESULT {
    ComPtr<IEnumSTATSTG> elements;
    HRESULT result = storage->EnumElements(0, nullptr, 0, elements.put());
    if (FAILED(result)) return result;
    STATSTG stat;
    while (elements->Next(1, &stat, nullptr) == S_OK) {
      std::u16string name(stat.pwcsName);
      // The name was allocated for the caller; it is freed right after the copy, so the early
      // returns below do not leak it.
      CoTaskMemFree(stat.pwcsName);
      if (stat.type == STGTY_STORAGE) {
        ComPtr<IStorage> child;
        if (FAILED(result = storage->OpenStorage(name.c_str(), nullptr, kRead, nullptr, 0, child.put()))) return result;
        if (FAILED(result = walk(child.get()))) return result;
      } else {
        std::vector<uint8_t> data;
        if (FAILED(result = ReadStream(storage, name, &data))) return result;
      }
    }
    return S_OK;
  };
  return walk(root.get());
}

// Patches fields of the raw file by their offset. It holds a reference, so edits land in the
// caller's vector, and offsets are not checked.
struct Layout {
  std::vector<uint8_t>& file;
  uint32_t At(size_t offset) const { return LoadU32(file.data() + offset); }
  void Put(size_t offset, uint32_t value) { StoreU32(file.data() + offset, value); }
  // Sector 0 comes after the 512-byte header, so sector 3 starts at (3 + 1) * 512 = 2048.
  size_t Sector(uint32_t id) const { return (static_cast<size_t>(id) + 1) * 512; }
  // Offset 0x4C of the header names the first FAT sector. Only that one is used, which covers
  // sectors 0 to 127 and is enough for this small file.
  size_t FatEntry(uint32_t sector) const { return Sector(At(0x4C)) + 4 * sector; }
  uint32_t FirstDirectorySector() const { return At(0x30); }
  // The directory entry with this name.
  size_t Entry(const std::u16string& name) const {
    // Entries take 128 bytes, four to a sector, so the FAT is asked for the next sector before
    // entries 4, 8 and 12; entry 5 is at offset 128 of the second. The directory chain must still
    // be intact, so look entries up before damaging it.
    uint32_t sector = FirstDirectorySector();
    for (uint32_t i = 0; i < 16; ++i) {
      if (i > 0 && i % 4 == 0) sector = At(FatEntry(sector));
      const size_t at = Sector(sector) + 128 * (i % 4);
      std::u16string found;
      // The name stands at the start of the entry as up to 32 UTF-16 units, ended by a zero.
      for (size_t k = 0; k < 32 && LoadU16(file.data() + at + 2 * k); ++k)
        found.push_back(LoadU16(file.data() + at + 2 * k));
      if (found == name) return at;
    }
    ADD_FAILURE() << "no entry";
    return 0;
  }
};

}  // namespace

TEST(DamagedFiles, EveryDamageAnswersAnErrorAndNothingElse) {
  const std::vector<uint8_t> good = GoodFile();
  // The undamaged file has to pass in both modes, or the failures below would prove nothing.
  ASSERT_EQ(Walk(good, kRead), S_OK);
  ASSERT_EQ(Walk(good, kReadWrite), S_OK);

  struct Damage {
    const char* what;
    std::function<void(Layout&)> apply;
    HRESULT expected;  // S_OK: any failure will do
  } damages[] = {
      {"directory chain loops",
       [](Layout& l) { l.Put(l.FatEntry(l.FirstDirectorySector()), l.FirstDirectorySector()); }, STG_E_DOCFILECORRUPT},
      {"directory past the end", [](Layout& l) { l.Put(0x30, 0x00FFFFFF); }, STG_E_DOCFILECORRUPT},
      {"FAT larger than the file", [](Layout& l) { l.Put(0x2C, 0x0FFFFFFF); }, STG_E_DOCFILECORRUPT},
      {"FAT sector past the end", [](Layout& l) { l.Put(0x4C, 0xFFFFFFF0); }, STG_E_DOCFILECORRUPT},
      {"DIFAT promised but missing", [](Layout& l) { l.Put(0x2C, 110); }, STG_E_DOCFILECORRUPT},
      {"DIFAT that loops",
       [](Layout& l) {
         // The header lists 109 FAT sectors, so a count of 110 calls for a DIFAT sector. 0x44
         // names the first one, and its last four bytes, at 508, name the next: here itself.
         l.Put(0x2C, 110);
         l.Put(0x44, l.FirstDirectorySector());
         l.Put(l.Sector(l.FirstDirectorySector()) + 508, l.FirstDirectorySector());
       },
       STG_E_DOCFILECORRUPT},
      {"child is the root", [](Layout& l) { l.Put(l.Entry(u"Root Entry") + 0x4C, 0); }, STG_E_DOCFILECORRUPT},
      {"child out of range", [](Layout& l) { l.Put(l.Entry(u"Root Entry") + 0x4C, 4000); }, STG_E_DOCFILECORRUPT},
      {"sibling points back up",
       [](Layout& l) { l.Put(l.Entry(u"inner") + 0x44, l.At(l.Entry(u"Root Entry") + 0x4C)); }, STG_E_DOCFILECORRUPT},
      {"storage is its own child",
       [](Layout& l) {
         const size_t dir = l.Entry(u"dir");
         // "dir" is the fourth entry, in the first directory sector.
         l.Put(dir + 0x4C, static_cast<uint32_t>((dir - l.Sector(l.FirstDirectorySector())) / 128));
       },
       STG_E_DOCFILECORRUPT},
      {"root of another type", [](Layout& l) { l.file[l.Entry(u"Root Entry") + 0x42] = 1; }, STG_E_DOCFILECORRUPT},
      {"name length impossible", [](Layout& l) { StoreU16(l.file.data() + l.Entry(u"big") + 0x40, 200); },
       STG_E_DOCFILECORRUPT},
      {"stream larger than its chain", [](Layout& l) { l.Put(l.Entry(u"big") + 0x78, 900000); }, STG_E_DOCFILECORRUPT},
      {"stream starts past the end", [](Layout& l) { l.Put(l.Entry(u"big") + 0x74, 0x7FFFFFF0); },
       STG_E_DOCFILECORRUPT},
      {"stream chain loops",
       [](Layout& l) {
         const uint32_t start = l.At(l.Entry(u"big") + 0x74);
         // The second sector of "big" is made to point back to the first. This counts on the
         // stream's sectors being consecutive, as they are when a new file is filled in order.
         l.Put(l.FatEntry(start + 1), start);
       },
       STG_E_DOCFILECORRUPT},
      {"mini stream chain loops",
       [](Layout& l) {
         const uint32_t miniFat = l.At(0x3C);
         const uint32_t start = l.At(l.Entry(u"mini") + 0x74);
         // The same loop in the mini FAT, whose first sector is named at 0x3C. 300 bytes take five
         // 64-byte mini sectors, so start + 1 still belongs to "mini".
         l.Put(l.Sector(miniFat) + 4 * (start + 1), start);
       },
       STG_E_DOCFILECORRUPT},
      {"mini stream shorter than its streams", [](Layout& l) { l.Put(l.Entry(u"Root Entry") + 0x78, 64); },
       STG_E_DOCFILECORRUPT},
      {"two streams share sectors", [](Layout& l) { l.Put(l.Entry(u"inner") + 0x74, l.At(l.Entry(u"mini") + 0x74)); },
       S_OK},
      {"bad byte order mark", [](Layout& l) { StoreU16(l.file.data() + 0x1C, 0xFEFF); }, STG_E_DOCFILECORRUPT},
      {"sector shift of no version", [](Layout& l) { StoreU16(l.file.data() + 0x1E, 20); }, STG_E_DOCFILECORRUPT},
      {"cut in half", [](Layout& l) { l.file.resize(l.file.size() / 2); }, S_OK},
      {"header only", [](Layout& l) { l.file.resize(512); }, S_OK},
      {"shorter than a header", [](Layout& l) { l.file.resize(100); }, STG_E_INVALIDHEADER},
  };
  for (const Damage& damage : damages) {
    // A fresh copy each time, so that damages do not add up.
    std::vector<uint8_t> file = good;
    Layout layout{file};
    damage.apply(layout);
    // Opening for writing runs checks that reading does not, so both modes are tried on the same
    // bytes.
    for (DWORD mode : {kRead, kReadWrite}) {
      const HRESULT hr = Walk(file, mode);
      if (damage.expected == S_OK) {
        // Sharing is harmless when only reading; writing would damage data.
        if (mode == kReadWrite || std::string(damage.what) != "two streams share sectors") {
          // Opening for writing must refuse the shared mini sectors, as CheckForWriting finds a
          // unit used twice.
          EXPECT_TRUE(FAILED(hr)) << damage.what << " mode " << mode;
        }
      } else {
        EXPECT_EQ(hr, damage.expected) << damage.what << " mode " << mode;
      }
    }
  }
}

// Bad order among siblings can be repaired from the entries themselves, so unlike the damages
// above it must not make the open fail.
TEST(DamagedFiles, ASiblingTreeOutOfOrderIsRebuiltAndStillFindsEveryElement) {
  std::vector<uint8_t> file = GoodFile();
  Layout layout{file};
  // Swap the names of two root children: the stored tree is no longer ordered.
  const size_t big = layout.Entry(u"big"), mini = layout.Entry(u"mini");
  // 0x42 bytes are the 64-byte name field and its two-byte length. Start, size and tree links stay
  // in place, so each name now stands for the other stream's data.
  std::vector<uint8_t> name(file.begin() + big, file.begin() + big + 0x42);
  std::copy(file.begin() + mini, file.begin() + mini + 0x42, file.begin() + big);
  std::copy(name.begin(), name.end(), file.begin() + mini);

  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, file.size());
  std::memcpy(GlobalLock(block), file.data(), file.size());
  GlobalUnlock(block);
  ComPtr<ILockBytes> bytes;
  ASSERT_EQ(CreateILockBytesOnHGlobal(block, TRUE, bytes.put()), S_OK);
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorageOnILockBytes(bytes.get(), nullptr, kRead, nullptr, 0, root.put()), S_OK);
  // Shorter names sort first, then by letters, so "mini" comes after both three-letter names.
  EXPECT_EQ(ChildNames(root.get()), (std::vector<std::u16string>{u"big", u"dir", u"mini"}));
  std::vector<uint8_t> got;
  ASSERT_EQ(ReadStream(root.get(), u"big", &got), S_OK);
  // The 300 bytes written as "mini" are found under "big", which shows that the lookup goes by the
  // swapped names.
  EXPECT_EQ(got, Pattern(300, 2));
  ASSERT_EQ(ReadStream(root.get(), u"mini", &got), S_OK);
  EXPECT_EQ(got, Pattern(5000, 1));
}
