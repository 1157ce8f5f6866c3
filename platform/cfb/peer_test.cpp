// Files we write are read identically by other implementations (olefile,
// libgsf), and files they write are read identically by us.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cfb/cfb_test_support.h"
#include "platform/cfb/format.h"
#include "platform/com/utf.h"
#include "testing/test_support.h"

using namespace vantrel::cfb::testing;
using vantrel::testing::HaveProgram;
using vantrel::testing::ReadFileBytes;
using vantrel::testing::RunCommand;
using vantrel::testing::ScratchPath;
using vantrel::testing::WriteFileBytes;

namespace {

constexpr CLSID kRootClass = {0x2C7F1A30, 0x5E4B, 0x11D4, {0xA2, 0x54, 0x00, 0x60, 0x08, 0x6E, 0x6D, 0x73}};
constexpr CLSID kSubClass = {0x0000030B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// CRC-32 computed bit by bit with the reflected polynomial, starting from all ones and inverted at
// the end, which gives the same number as Python's zlib.crc32. Empty input gives 0.
uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// The text form takes 38 characters and a terminator, so 40 is enough. It has braces and
// upper-case digits, which the script's cls function imitates.
std::string ClassText(const CLSID& clsid) {
  OLECHAR text[40];
  StringFromGUID2(clsid, text, 40);
  return ToUtf8(text);
}

// Our own listing in the form the olefile script prints: one line per
// element, sorted, "path<TAB>kind<TAB>size<TAB>class<TAB>crc32".
void List(IStorage* storage, const std::string& prefix, std::vector<std::string>* lines) {
  ComPtr<IEnumSTATSTG> elements;
  ASSERT_EQ(storage->EnumElements(0, nullptr, 0, elements.put()), S_OK);
  STATSTG stat;
  while (elements->Next(1, &stat, nullptr) == S_OK) {
    // The name is copied before its memory is freed, because the path and both opening calls below
    // still need it.
    const std::u16string name(stat.pwcsName);
    CoTaskMemFree(stat.pwcsName);
    const std::string path = prefix + "/" + ToUtf8(name);
    if (stat.type == STGTY_STORAGE) {
      lines->push_back(path + "\tstorage\t-\t" + ClassText(stat.clsid) + "\t-");
      ComPtr<IStorage> child;
      ASSERT_EQ(storage->OpenStorage(name.c_str(), nullptr, kRead, nullptr, 0, child.put()), S_OK);
      List(child.get(), path, lines);
    } else {
      std::vector<uint8_t> bytes;
      ASSERT_EQ(ReadStream(storage, name, &bytes), S_OK);
      lines->push_back(path + "\tstream\t" + std::to_string(bytes.size()) + "\t-\t" + std::to_string(Crc32(bytes)));
    }
  }
}

// Returns a value, so it cannot use ASSERT; when the file does not open it records the failure and
// returns an empty list.
std::vector<std::string> OurListing(const std::filesystem::path& path) {
  ComPtr<IStorage> root;
  std::vector<std::string> lines;
  EXPECT_EQ(StgOpenStorage(FromUtf8(path.string()).c_str(), nullptr, kRead, nullptr, 0, root.put()), S_OK);
  if (!root) return lines;
  STATSTG stat;
  root->Stat(&stat, STATFLAG_NONAME);
  // The root's line is added by hand because List only reports children; the empty prefix then
  // makes their paths start with a single slash.
  lines.push_back("/\tstorage\t-\t" + ClassText(stat.clsid) + "\t-");
  List(root.get(), "", &lines);
  // Byte order of UTF-8 text is code point order, so this agrees with Python's sorted on the same
  // lines.
  std::sort(lines.begin(), lines.end());
  return lines;
}

const char* kPython = "/usr/bin/python3";

// The interpreter is checked first, then a trial import, whose exit status of 0 shows that the
// module loads.
bool HaveOlefile() {
  return std::filesystem::exists(kPython) &&
         RunCommand(std::string(kPython) + " -c 'import olefile' >/dev/null 2>&1") == 0;
}

// olefile's view of the file, strict about structural defects.
std::vector<std::string> OlefileListing(const std::filesystem::path& path) {
  const auto script = ScratchPath(".py");
  // Being a raw literal, the script keeps \t as two characters for Python to turn into a tab. It
  // raises on defects from DEFECT_INCORRECT upward and on a stream whose length differs from its
  // recorded size, which ends it with a failing exit status.
  const std::string text = R"(import sys, zlib, olefile
def cls(text):
    if not text: text = "00000000-0000-0000-0000-000000000000"
    return "{" + text.upper() + "}"
ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
lines = ["/\tstorage\t-\t" + cls(ole.root.clsid) + "\t-"]
for entry in ole.listdir(streams=True, storages=True):
    path = "/" + "/".join(entry)
    if ole.get_type(entry) == olefile.STGTY_STORAGE:
        lines.append(path + "\tstorage\t-\t" + cls(ole.getclsid(entry)) + "\t-")
    else:
        data = ole.openstream(entry).read()
        assert len(data) == ole.get_size(entry)
        lines.append(path + "\tstream\t" + str(len(data)) + "\t-\t" + str(zlib.crc32(data)))
for line in sorted(lines): print(line)
)";
  WriteFileBytes(script, std::vector<uint8_t>(text.begin(), text.end()));
  std::string output;
  EXPECT_EQ(RunCommand(std::string(kPython) + " '" + script.string() + "' '" + path.string() + "'", &output), 0)
      << output;
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A document-like tree: class ids, mini and regular streams, a stream large
// enough for a FAT beyond the header's 109 entries (so a DIFAT sector), and
// a storage with many children.
void WriteSample(const std::filesystem::path& path) {
  ComPtr<IStorage> root, textures, texture, many;
  ASSERT_EQ(StgCreateDocfile(FromUtf8(path.string()).c_str(), kCreate, 0, root.put()), S_OK);
  ASSERT_EQ(WriteClassStg(root.get(), kRootClass), S_OK);
  ASSERT_EQ(WriteStream(root.get(), u"Attributes", Pattern(300, 1)), S_OK);
  // 9 MiB fill 18432 sectors of 512 bytes; at 128 entries a sector the FAT needs at least 144
  // sectors, 35 more than the header lists.
  ASSERT_EQ(WriteStream(root.get(), u"SATVolume", Pattern(9 << 20, 2)), S_OK);
  // Exactly 4096 bytes is the smallest size kept in regular sectors; the 300 bytes of Attributes
  // go to the mini stream.
  ASSERT_EQ(WriteStream(root.get(), u"\u0005SummaryInformation", Pattern(4096, 3)), S_OK);
  ASSERT_EQ(WriteStream(root.get(), u"Empty", {}), S_OK);
  ASSERT_EQ(root->CreateStorage(u"TextureMan", kCreate, 0, 0, textures.put()), S_OK);
  ASSERT_EQ(textures->CreateStorage(u"Texture0", kCreate, 0, 0, texture.put()), S_OK);
  ASSERT_EQ(texture->SetClass(kSubClass), S_OK);
  ASSERT_EQ(WriteStream(texture.get(), u"Params", Pattern(64, 4)), S_OK);
  ASSERT_EQ(WriteStream(texture.get(), u"Bitmap", Pattern(70000, 5)), S_OK);
  ASSERT_EQ(root->CreateStorage(u"Many", kCreate, 0, 0, many.put()), S_OK);
  // Sizes run from 0 to 2093 bytes, all of them mini streams apart from the empty item0.
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(WriteStream(many.get(), U16("item" + std::to_string(i)), Pattern(i * 7, i)), S_OK);
  // Some churn, so freed sectors and entries are reused in what the peers read.
  for (int i = 0; i < 300; i += 3) ASSERT_EQ(many->DestroyElement(U16("item" + std::to_string(i)).c_str()), S_OK);
  // item1 outlived the loop, which removed multiples of 3. Siblings are ordered by name, so a
  // rename also changes its place in the directory tree.
  ASSERT_EQ(many->RenameElement(u"item1", u"renamed"), S_OK);
  ASSERT_EQ(WriteStream(root.get(), u"Late", Pattern(5000, 6)), S_OK);
}

}  // namespace

TEST(CompoundFilePeers, OlefileReadsWhatWeWriteIdentically) {
  if (!HaveOlefile()) GTEST_SKIP() << "python3-olefile is not installed";
  const auto path = ScratchPath(".m3d");
  WriteSample(path);
  const std::vector<std::string> ours = OurListing(path);
  // The sample gives 211 lines: the root, Many with its 200 remaining streams, and nine other
  // elements. The check keeps two short or empty listings from passing as equal.
  ASSERT_GT(ours.size(), 200u);
  EXPECT_EQ(OlefileListing(path), ours);
}

// A FAT that needs several DIFAT sectors at one flush, then grows again when
// the file is reopened and a stream is extended past the tables at its end.
TEST(CompoundFilePeers, OlefileFollowsAFatGrownOverSeveralDifatSectors) {
  if (!HaveOlefile()) GTEST_SKIP() << "python3-olefile is not installed";
  const auto path = ScratchPath(".m3d");
  // 16 MiB need at least 256 FAT sectors, 147 beyond the header's 109, and a DIFAT sector names
  // 127, so two are used. With 8 MiB more it is at least 384, 275 beyond the header, and so a
  // third.
  const std::vector<uint8_t> first = Pattern(16 << 20, 1), more = Pattern(8 << 20, 2);
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(FromUtf8(path.string()).c_str(), kCreate, 0, root.put()), S_OK);
    ASSERT_EQ(WriteStream(root.get(), u"Volume", first), S_OK);
  }
  // The header's count of DIFAT sectors.
  auto difatCount = [&] {
    // Zeroed, so a failed read gives 0 and fails the check for two sectors.
    uint8_t field[4] = {};
    std::ifstream file(path, std::ios::binary);
    file.seekg(0x48);
    file.read(reinterpret_cast<char*>(field), sizeof field);
    return vantrel::cfb::LoadU32(field);
  };
  const uint32_t difatSectors = difatCount();
  EXPECT_GE(difatSectors, 2u);
  {
    ComPtr<IStorage> root;
    ComPtr<IStream> stream;
    ASSERT_EQ(StgOpenStorage(FromUtf8(path.string()).c_str(), nullptr, kReadWrite, nullptr, 0, root.put()), S_OK);
    ASSERT_EQ(root->OpenStream(u"Volume", nullptr, kReadWrite, 0, stream.put()), S_OK);
    LARGE_INTEGER end;
    end.QuadPart = 0;
    // Moving by 0 from the end puts the write right behind the first 16 MiB, so the stream grows
    // instead of being overwritten.
    ASSERT_EQ(stream->Seek(end, STREAM_SEEK_END, nullptr), S_OK);
    ASSERT_EQ(stream->Write(more.data(), static_cast<ULONG>(more.size()), nullptr), S_OK);
    ASSERT_EQ(WriteStream(root.get(), u"After", Pattern(5000, 3)), S_OK);
  }
  EXPECT_GT(difatCount(), difatSectors);

  std::vector<uint8_t> expected = first, got;
  expected.insert(expected.end(), more.begin(), more.end());
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(FromUtf8(path.string()).c_str(), nullptr, kRead, nullptr, 0, root.put()), S_OK);
    ASSERT_EQ(ReadStream(root.get(), u"Volume", &got), S_OK);
  }
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(OlefileListing(path), OurListing(path));
}

// A file with 4096-byte sectors written elsewhere takes a large stream (its
// FAT growing by several sectors) and an overwrite, keeps what it held, and
// olefile reads the result as we do.
TEST(CompoundFilePeers, AVersion4FileFromElsewhereTakesALargeStreamAndStaysReadable) {
  const std::filesystem::path source = "/usr/share/assimp/models/SourceFiles/RotatingCube.max";
  if (!std::filesystem::exists(source)) GTEST_SKIP() << "assimp's test models are not installed";
  if (!HaveOlefile()) GTEST_SKIP() << "python3-olefile is not installed";
  const auto path = ScratchPath(".max");
  std::filesystem::copy_file(source, path);
  const std::vector<std::string> before = OurListing(path);
  ASSERT_FALSE(before.empty());
  // 2304 full sectors of 4096 bytes and one with 123: at 1024 entries a FAT sector, that is more
  // than two FAT sectors.
  const std::vector<uint8_t> large = Pattern((9 << 20) + 123, 7);
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(FromUtf8(path.string()).c_str(), nullptr, kReadWrite, nullptr, 0, root.put()), S_OK);
    ASSERT_EQ(WriteStream(root.get(), u"Large", large), S_OK);
    ASSERT_EQ(WriteStream(root.get(), u"Small", Pattern(3000, 8)), S_OK);
  }
  std::vector<std::string> after = OurListing(path);
  EXPECT_EQ(OlefileListing(path), after);
  // Whatever the file held must come back with unchanged sizes, classes and checksums; just the
  // two new root streams are added, then sorted into place.
  std::vector<std::string> expected = before;
  expected.push_back("/Large\tstream\t" + std::to_string(large.size()) + "\t-\t" + std::to_string(Crc32(large)));
  expected.push_back("/Small\tstream\t3000\t-\t" + std::to_string(Crc32(Pattern(3000, 8))));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);
}

TEST(CompoundFilePeers, GsfListsWhatWeWriteAndCatsItsStreams) {
  if (!HaveProgram("gsf")) GTEST_SKIP() << "libgsf-bin is not installed";
  const auto path = ScratchPath(".m3d");
  WriteSample(path);
  std::string output;
  ASSERT_EQ(RunCommand("gsf list '" + path.string() + "'", &output), 0) << output;
  // "f  [<date>] <size> <path>" for streams, "d  <size> <path>" for storages.
  std::map<std::string, uint64_t> listed;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 3 || line[0] != 'f') continue;
    std::istringstream fields(line.substr(1));
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    ASSERT_GE(words.size(), 2u) << line;
    // The date is optional, so fields count from the back: path last, size before it. This works
    // because no path in the sample contains a space.
    listed[words.back()] = std::stoull(words[words.size() - 2]);
  }
  EXPECT_EQ(listed.at("Attributes"), 300u);
  EXPECT_EQ(listed.at("SATVolume"), uint64_t{9 << 20});
  EXPECT_EQ(listed.at("TextureMan/Texture0/Bitmap"), 70000u);
  // 299 is not a multiple of 3, so it survived the deletions; item3 did not.
  EXPECT_EQ(listed.at("Many/item299"), 299u * 7);
  EXPECT_EQ(listed.count("Many/item3"), 0u);

  const auto out = ScratchPath(".bin");
  ASSERT_EQ(RunCommand("gsf cat '" + path.string() + "' TextureMan/Texture0/Bitmap > '" + out.string() + "'"), 0);
  EXPECT_EQ(ReadFileBytes(out), Pattern(70000, 5));
}

TEST(CompoundFilePeers, WeReadWhatGsfWritesIdentically) {
  if (!HaveProgram("gsf")) GTEST_SKIP() << "libgsf-bin is not installed";
  const auto folder = ScratchPath("-gsf");
  std::filesystem::create_directories(folder / "sub" / "deeper");
  // 4095 and 4096 bytes sit on both sides of the mini stream cutoff.
  const std::map<std::string, std::vector<uint8_t>> files = {
      {"tiny.txt", Pattern(5, 1)},         {"edge4095", Pattern(4095, 2)}, {"edge4096", Pattern(4096, 3)},
      {"sub/big.bin", Pattern(300000, 4)}, {"sub/deeper/empty", {}},       {"sub/deeper/Mixed Case", Pattern(1000, 5)},
  };
  for (const auto& [name, bytes] : files) WriteFileBytes(folder / name, bytes);
  const auto path = ScratchPath(".ole");
  std::string output;
  // Running inside the folder stores names relative to it, and naming sub brings in the tree below
  // it.
  ASSERT_EQ(
      RunCommand("cd '" + folder.string() + "' && gsf createole '" + path.string() + "' tiny.txt edge4095 edge4096 sub",
                 &output),
      0)
      << output;

  ComPtr<IStorage> root, sub, deeper;
  ASSERT_EQ(StgOpenStorage(FromUtf8(path.string()).c_str(), nullptr, kRead, nullptr, 0, root.put()), S_OK);
  // The format orders siblings by name length first, then by upper-cased characters: sub has 3,
  // the others 8.
  EXPECT_EQ(ChildNames(root.get()), (std::vector<std::u16string>{u"sub", u"edge4095", u"edge4096", u"tiny.txt"}));
  ASSERT_EQ(root->OpenStorage(u"sub", nullptr, kRead, nullptr, 0, sub.put()), S_OK);
  ASSERT_EQ(sub->OpenStorage(u"deeper", nullptr, kRead, nullptr, 0, deeper.put()), S_OK);
  for (const auto& [name, bytes] : files) {
    // The longer prefix is tested first, because names under sub/deeper/ begin with sub/ too.
    IStorage* holder = name.rfind("sub/deeper/", 0) == 0 ? deeper.get()
                       : name.rfind("sub/", 0) == 0      ? sub.get()
                                                         : root.get();
    std::vector<uint8_t> got;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    ASSERT_EQ(ReadStream(holder, U16(name.substr(name.find_last_of('/') + 1)), &got), S_OK) << name;
    EXPECT_EQ(got, bytes) << name;
  }
  // Released from the innermost outward, so the file is closed before both listings open it.
  deeper.reset();
  sub.reset();
  root.reset();
  if (HaveOlefile()) {
    EXPECT_EQ(OurListing(path), OlefileListing(path));
  }
}
