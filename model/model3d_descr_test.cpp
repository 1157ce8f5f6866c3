/*
 * Checks how a 3D model document is saved to and loaded from a compound file, both through the
 * document's methods and by looking into the storages directly. Some tests build a document, save
 * it and read it back; others write older or damaged streams by hand and load those. Stream sizes
 * are pinned to exact byte counts because they are the file format. Damage inside a member must
 * leave the load itself successful, and several tests then look at the load issues to see what was
 * lost.
 */
#include "model/model3d_descr.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "model/document_test_support.h"

namespace {

using namespace doctest;

// Already ends with the closing marker line, so a load must give it back byte for byte. Tests
// about completing a text use one without the marker.
const std::string kSat = "700 0 1 0\r\n@7 ACIS 7.0 NT\r\nbody $-1 $1 $-1 #\r\nEnd-of-ACIS-data";

std::unique_ptr<GeometryBytes> Geometry(const std::string& text) {
  return std::make_unique<GeometryBytes>(text.begin(), text.end());
}

// A fatal assertion needs a void function and leaves only that function. When saving fails, the
// calling test still runs on, so its later checks may fail as a consequence.
void Save(CModel3DDescr& doc, const std::u16string& path) { ASSERT_EQ(doc.SaveToFile(path.c_str()), S_OK); }

// Takes the document through a real file, so what arrives in the target has passed both the writer
// and the reader. The cast is needed because SaveToFile cannot be called on a const document.
void Reload(const CModel3DDescr& doc, CModel3DDescr* into) {
  std::u16string path = ScratchFile(".m3d");
  ASSERT_EQ(const_cast<CModel3DDescr&>(doc).SaveToFile(path.c_str()), S_OK);
  ASSERT_EQ(into->LoadFromFile(path.c_str()), S_OK);
}

TEST(Model3DDescr, NewDocumentHoldsOnlyTheVersion) {
  CModel3DDescr doc;
  EXPECT_EQ(doc.GetVersion(), 0x00020000u);
  ASSERT_EQ(doc.GetAttributeStore().size(), 1u);
  EXPECT_EQ(doc.GetAttribute(u"Version"), u"00020000");
  // A missing name answers with an empty text, so GetAttribute alone cannot tell it from an
  // attribute that is set but empty.
  EXPECT_EQ(doc.GetAttribute(u"Missing"), u"");
}

TEST(Model3DDescr, VersionTextIsReadAsWcstoulBase16) {
  // Base 16 rules: leading blanks and a 0x prefix are skipped, reading stops at the first
  // character that is no hexadecimal digit, and overflow gives the largest value. So "1g" is 1,
  // "zz" and a bare "0x" are 0, and the nine digits of "123456789" end as 0xFFFFFFFF.
  struct Case {
    std::u16string text;
    uint32_t version;
  } cases[] = {{u"00010000", 0x10000}, {u"  0x20000", 0x20000}, {u"1g", 1}, {u"", 0}, {u"zz", 0},
               {u"0x", 0},            {u"123456789", 0xFFFFFFFF}};
  for (const Case& c : cases) {
    CModel3DDescr doc;
    doc.SetAttribute(u"Version", c.text);
    EXPECT_EQ(doc.GetVersion(), c.version) << ToUtf8(c.text);
  }
  CModel3DDescr doc;
  // The way back always gives eight digits, padded with zeros and in capitals.
  doc.SetVersion(0xAB);
  EXPECT_EQ(doc.GetAttribute(u"Version"), u"000000AB");
}

TEST(Model3DDescr, AttributesKeepUnsignedCodeUnitOrder) {
  CModel3DDescr doc;
  // A new document already carries "Version", which would otherwise turn up among the expected
  // names.
  doc.GetAttributeStore().clear();
  // Code units decide: A is 0x41, B is 0x42, a is 0x61 and the last name is 0xE9, which must not
  // sort as a negative number. AB stands between A and B because a shorter name comes before the
  // longer one it begins.
  for (const char16_t* name : {u"B", u"A", u"a", u"\xE9", u"AB"}) doc.SetAttribute(name, u"x");
  EXPECT_EQ(doc.GetAttributeNames(), (std::vector<std::u16string>{u"A", u"AB", u"B", u"a", u"\xE9"}));
}

TEST(Model3DDescr, EmptyDocumentSavesOnlyAttributesAndClassId) {
  CModel3DDescr doc;
  std::u16string path = ScratchFile(".m3d");
  Save(doc, path);
  Storage s;
  Open(path, &s);
  EXPECT_EQ(Children(s.p), std::vector<std::string>{"Attributes"});
  // A string takes a 4-byte count and 2 bytes per character. The entry count takes 4 bytes,
  // "Version" 4 + 14 and its eight digits 4 + 16, which makes 42.
  EXPECT_EQ(ReadStream(s.p, u"Attributes").size(), 42u);
  CLSID clsid{};
  ASSERT_EQ(ReadClassStg(s.p, &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_Model3DDescr));
}

TEST(Model3DDescr, StorageWithoutMembersLoadsAsEmptyVersion1Document) {
  std::u16string path = ScratchFile(".m3d");
  {
    // The storage lives only in this block, so it is gone before the document opens the same path.
    Storage s;
    Create(path, &s);
  }
  CModel3DDescr doc;
  // This texture is here to be lost: a successful load replaces the earlier contents, even when
  // the file holds no members.
  doc.AddTexture();
  ASSERT_EQ(doc.LoadFromFile(path.c_str()), S_OK);
  // A file that stores no version counts as version 1, unlike a new document, which starts at
  // version 2. The version and the file's path are the two attributes expected below.
  EXPECT_EQ(doc.GetAttribute(u"Version"), u"00010000");
  EXPECT_EQ(doc.GetAttribute(u"OriginalFilename"), path);
  EXPECT_EQ(doc.GetAttributeStore().size(), 2u);
  EXPECT_EQ(doc.GetGeometry(), nullptr);
  EXPECT_EQ(doc.GetLeoData(), nullptr);
  EXPECT_EQ(doc.GetTransformation(), nullptr);
  EXPECT_EQ(doc.GetTextureCount(), 0u);
  EXPECT_TRUE(doc.GetLoadIssues().empty());
}

TEST(Model3DDescr, MissingFileAnswersFileNotFoundAndKeepsTheDocument) {
  CModel3DDescr doc;
  // These contents must outlive the failed loads below, so a document may only be emptied once the
  // file has proved to be openable.
  doc.AddTexture();
  doc.AddPreview();
  doc.SetAttribute(u"Kept", u"1");
  std::u16string missing = ScratchFile(".m3d");
  // This is the Win32 file-not-found error wrapped as an HRESULT. Callers can tell a missing file
  // from a damaged one by it.
  EXPECT_EQ(doc.LoadFromFile(missing.c_str()), HRESULT(0x80070002));
  EXPECT_EQ(doc.GetTextureCount(), 1u);
  EXPECT_EQ(doc.GetPreviewCount(), 1u);
  EXPECT_EQ(doc.GetAttribute(u"Kept"), u"1");

  // Here the file exists but is no compound file. The test fixes only that the load fails and the
  // document stays, not which error is given.
  std::u16string notCompound = ScratchFile(".m3d");
  vantrel::testing::WriteFileBytes(ToUtf8(notCompound), {'n', 'o', 't', ' ', 'c', 'f', 'b'});
  EXPECT_TRUE(FAILED(doc.LoadFromFile(notCompound.c_str())));
  EXPECT_EQ(doc.GetAttribute(u"Kept"), u"1");
}

TEST(Model3DDescr, OriginalFilenameIsAddedOnceAndKept) {
  CModel3DDescr doc;
  std::u16string first = ScratchFile(".m3d");
  Save(doc, first);
  CModel3DDescr loaded;
  ASSERT_EQ(loaded.LoadFromFile(first.c_str()), S_OK);
  EXPECT_EQ(loaded.GetAttribute(u"OriginalFilename"), first);
  std::u16string second = ScratchFile(".m3d");
  Save(loaded, second);
  CModel3DDescr again;
  ASSERT_EQ(again.LoadFromFile(second.c_str()), S_OK);
  // The first load added the attribute and the second save stored it. The last load reads from the
  // second path but finds a name already there, so it must not put its own in its place.
  EXPECT_EQ(again.GetAttribute(u"OriginalFilename"), first);
}

TEST(Model3DDescr, LeoRecordLayoutFollowsTheVersion) {
  // The use-rotation flag is stored from version 2 on. Both versions are run so that a change to
  // one layout cannot slip into the other.
  for (uint32_t version : {0x00020000u, 0x00010000u}) {
    CModel3DDescr doc;
    doc.SetVersion(version);
    CLightEmittingObjData::CLEOData* r = doc.CreateLeoData()->AddRecord();
    r->Name = u"A";
    r->UseRotation = true;
    r->Position[1] = 2.5;
    r->Shape2D = 7;
    std::u16string path = ScratchFile(".m3d");
    Save(doc, path);
    {
      Storage s;
      Open(path, &s);
      std::vector<uint8_t> bytes = ReadStream(s.p, u"LightEmittingObjData");
      // Three doubles and the record count take 28 bytes. The record adds nine doubles (72), a
      // 4-byte number and the one-letter name (4 + 2), which gives 110. Version 2 puts one flag
      // byte at the end, hence 111.
      ASSERT_EQ(bytes.size(), version == 0x00020000u ? 111u : 110u);
      if (version == 0x00020000u) {
        EXPECT_EQ(bytes.back(), 1);
      }
    }
    CModel3DDescr loaded;
    ASSERT_EQ(loaded.LoadFromFile(path.c_str()), S_OK);
    EXPECT_EQ(loaded.GetVersion(), version);
    ASSERT_NE(loaded.GetLeoData(), nullptr);
    ASSERT_EQ(loaded.GetLeoData()->GetCount(), 1u);
    const CLightEmittingObjData::CLEOData* back = loaded.GetLeoData()->GetRecord(0);
    EXPECT_EQ(back->Name, u"A");
    EXPECT_EQ(back->Position[1], 2.5);
    EXPECT_EQ(back->Shape2D, 7);
    // Version 1 has no room for the flag, so the value set before saving is lost and reads back as
    // false.
    EXPECT_EQ(back->UseRotation, version == 0x00020000u);
  }
}

// A version text without digits, or no "Version" at all, reads as 0: such a
// document is stored in the current format, with a "Version" that says so,
// so that its LEOs and their use-rotation flag come back. The document in
// memory keeps its text.
TEST(Model3DDescr, VersionReadingAsZeroIsStoredAsTheCurrentFormat) {
  struct Case {
    const char* what;
    const char16_t* version;  // null: no "Version" attribute
  };
  for (const Case& c : {Case{"no digits", u"zzz"}, Case{"empty", u""}, Case{"missing", nullptr},
                        Case{"zero", u"00000000"}}) {
    SCOPED_TRACE(c.what);
    CModel3DDescr doc;
    // Removes the version a new document is given; without this the case with a null text would
    // still have one.
    doc.Clear();
    if (c.version) doc.SetAttribute(u"Version", c.version);
    CLightEmittingObjData::CLEOData* r = doc.CreateLeoData()->AddRecord();
    r->Name = u"L";
    r->UseRotation = true;
    CDataItemDescr* item = doc.AddDataItem();
    // The item has its own "Version" and is cleared for the same reason. It gets none in any case,
    // so the writer must choose the current format for items too.
    item->Clear();
    item->CreateLeoData()->AddRecord()->UseRotation = true;
    CModel3DDescr loaded;
    Reload(doc, &loaded);
    // Saving replaces the unusable version only in the file. The document in memory still answers
    // with the text it had, or with an empty one when it has none.
    EXPECT_EQ(doc.GetAttribute(u"Version"), c.version ? c.version : u"");
    EXPECT_EQ(loaded.GetAttribute(u"Version"), u"00020000");
    ASSERT_NE(loaded.GetLeoData(), nullptr);
    ASSERT_EQ(loaded.GetLeoData()->GetCount(), 1u);
    EXPECT_EQ(loaded.GetLeoData()->GetRecord(0)->Name, u"L");
    // The flag is the proof that the layout and the stored version agree: written under version 1
    // rules it would be missing, and the check would find false.
    EXPECT_TRUE(loaded.GetLeoData()->GetRecord(0)->UseRotation);
    ASSERT_EQ(loaded.GetDataItemCount(), 1u);
    const CDataItemDescr* back = loaded.GetDataItem(0);
    EXPECT_EQ(back->GetAttribute(u"Version"), u"00020000");
    ASSERT_NE(back->GetLeoData(), nullptr);
    ASSERT_EQ(back->GetLeoData()->GetCount(), 1u);
    EXPECT_TRUE(back->GetLeoData()->GetRecord(0)->UseRotation);
    EXPECT_TRUE(loaded.GetLoadIssues().empty());
  }
}

TEST(Model3DDescr, LeoRecordsRemoveAndMoveUp) {
  CLightEmittingObjData leo;
  for (const char16_t* n : {u"a", u"b", u"c"}) leo.AddRecord()->Name = n;
  // Removing the first record must close the gap and keep the order, so old index 1 becomes index
  // 0.
  leo.RemoveRecord(0);
  ASSERT_EQ(leo.GetCount(), 2u);
  EXPECT_EQ(leo.GetRecord(0)->Name, u"b");
  EXPECT_EQ(leo.GetRecord(1)->Name, u"c");
}

// A document whose member streams are written by hand.
std::u16string FileWith(const std::vector<std::pair<const char16_t*, std::vector<uint8_t>>>& streams) {
  std::u16string path = ScratchFile(".m3d");
  // A local of this function, so the storage is gone by the time the caller loads the returned
  // path.
  Storage s;
  Create(path, &s);
  for (const auto& [name, bytes] : streams) WriteStream(s.p, name, bytes);
  return path;
}

// The stored count and the number of records written are separate arguments, so that they can
// contradict each other. LeoStream(3, 2) promises three records but holds only two.
std::vector<uint8_t> LeoStream(int32_t count, int records) {
  Bytes b;
  // These three doubles are the size, which stands before the count. A list without records
  // therefore still has something to load, and the test below checks the third value.
  b.f64(1).f64(2).f64(3).u32(uint32_t(count));
  for (int i = 0; i < records; ++i) {
    for (int k = 0; k < 9; ++k) b.f64(k);
    b.u32(0).str(u"L").u8(0);
  }
  return b.v;
}

// A light list is taken whole or not at all: if one record cannot be read, the records before it
// are dropped as well. The load still succeeds and notes the damage.
TEST(Model3DDescr, DamagedMembersLoadLeniently) {
  struct Case {
    const char* what;
    const char16_t* stream;
    std::vector<uint8_t> bytes;
    bool leoPresent;
    size_t leoRecords;
  } cases[] = {
      {"count 0", u"LightEmittingObjData", LeoStream(0, 0), true, 0},
      {"count 3, two records", u"LightEmittingObjData", LeoStream(3, 2), false, 0},
      {"count far beyond the stream", u"LightEmittingObjData", LeoStream(0x7FFFFFFF, 1), false, 0},
      {"negative count", u"LightEmittingObjData", LeoStream(-5, 0), true, 0},
      {"short", u"LightEmittingObjData", Bytes().f64(1).v, false, 0},
      // A name length no stream can hold is damage, not a want of memory.
      {"name length 0xFFFFFFFF", u"LightEmittingObjData",
       [] {
         Bytes b;
         // Starts from a stream that announces one record but has none, then appends that record
         // by hand to give its name an impossible length.
         b.v = LeoStream(1, 0);
         for (int k = 0; k < 9; ++k) b.f64(k);
         return b.u32(0).u32(0xFFFFFFFF).u8(0).v;
       }(),
       false, 0},
  };
  for (const Case& c : cases) {
    std::u16string path = FileWith({{c.stream, c.bytes}, {u"Attributes", Bytes().u32(1).str(u"Version").str(u"00010000").v}});
    CModel3DDescr doc;
    ASSERT_EQ(doc.LoadFromFile(path.c_str()), S_OK) << c.what;
    EXPECT_EQ(doc.GetLeoData() != nullptr, c.leoPresent) << c.what;
    if (doc.GetLeoData()) {
      EXPECT_EQ(doc.GetLeoData()->GetCount(), c.leoRecords) << c.what;
      EXPECT_EQ(doc.GetLeoData()->size[2], 3.0) << c.what;
    }
    // Presence and issues are tied together: a list that is there was read without complaint, and
    // one that is missing has left an issue behind.
    EXPECT_EQ(doc.GetLoadIssues().empty(), c.leoPresent) << c.what;
    for (const LoadIssue& issue : doc.GetLoadIssues()) EXPECT_EQ(issue.hr, STG_E_DOCFILECORRUPT) << c.what;
  }
}

// Attributes are treated differently from light lists: the entries read before the damage stay in
// the document. A "Version" is then filled in as 00010000 if none was read, which is why that name
// is expected in every case.
TEST(Model3DDescr, DamagedAttributesKeepWhatWasRead) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::u16string> names;
    std::u16string version;
  } cases[] = {
      {"count 2, one entry", Bytes().u32(2).str(u"Version").str(u"00020000").v, {u"Version"}, u"00020000"},
      {"same name twice", Bytes().u32(2).str(u"K").str(u"1").str(u"K").str(u"2").v, {u"K", u"Version"}, u"00010000"},
      {"string count 0xFFFFFFFF", Bytes().u32(1).u32(0xFFFFFFFF).v, {u"Version"}, u"00010000"},
      {"string count beyond the stream", Bytes().u32(1).u32(0x10000000).u16('a').v, {u"Version"}, u"00010000"},
      {"entry count 0x7FFFFFFF", Bytes().u32(0x7FFFFFFF).str(u"K").str(u"v").v, {u"K", u"Version"}, u"00010000"},
  };
  for (const Case& c : cases) {
    std::u16string path = FileWith({{u"Attributes", c.bytes}});
    CModel3DDescr doc;
    ASSERT_EQ(doc.LoadFromFile(path.c_str()), S_OK) << c.what;
    // Loading adds the file's path under this name. It is removed so that only names from the
    // stream and the filled-in version are compared.
    doc.GetAttributeStore().erase(u"OriginalFilename");
    EXPECT_EQ(doc.GetAttributeNames(), c.names) << c.what;
    EXPECT_EQ(doc.GetAttribute(u"Version"), c.version) << c.what;
  }
  CModel3DDescr doc;
  ASSERT_EQ(doc.LoadFromFile(FileWith({{u"Attributes", Bytes().u32(2).str(u"K").str(u"1").str(u"K").str(u"2").v}}).c_str()), S_OK);
  // The second entry overwrites the first, so the later value counts although both share one place
  // in the list.
  EXPECT_EQ(doc.GetAttribute(u"K"), u"2");
}

// A text is accepted by its leading number and the product word after it, then given the closing
// marker if that is absent. The limits lie close together: 1600 passes and 1601 is refused, as are
// 0, a word in place of the number and a missing product word.
TEST(Model3DDescr, SatVolumeIsCheckedAndCompletedOnLoad) {
  std::string noMarker = "700 0 1 0\r\n@7 ACIS 7.0 NT\r\nbody $-1 $1 $-1 #";
  std::string huddle = "PvoHuddleGeom\x01\x02";
  struct Case {
    std::string text;
    bool present;
    std::string expected;
  } cases[] = {
      {kSat, true, kSat},
      {noMarker, true, noMarker + "\r\nEnd-of-ACIS-data"},
      {"1600 AutoCAD only", true, "1600 AutoCAD only\r\nEnd-of-ACIS-data"},
      {"1601 ACIS too new", false, ""},
      {"0 ACIS format zero", false, ""},
      {"abc ACIS not a number", false, ""},
      {"700 no product here", false, ""},
      {"12 bytes....", true, "12 bytes...."},
      {huddle, true, huddle},
  };
  for (const Case& c : cases) {
    std::u16string path = FileWith({{u"SATVolume", std::vector<uint8_t>(c.text.begin(), c.text.end())}});
    CModel3DDescr doc;
    ASSERT_EQ(doc.LoadFromFile(path.c_str()), S_OK) << c.text;
    ASSERT_EQ(doc.GetGeometry() != nullptr, c.present) << c.text;
    if (c.present) {
      EXPECT_EQ(std::string(doc.GetGeometry()->begin(), doc.GetGeometry()->end()), c.expected);
    }
    if (!c.present) {
      // Refused geometry is reported exactly once and the load goes on. The test accepts either of
      // two codes, so it does not fix which refusal gives which.
      ASSERT_EQ(doc.GetLoadIssues().size(), 1u);
      HRESULT hr = doc.GetLoadIssues()[0].hr;
      EXPECT_TRUE(hr == HRESULT(0x80030105) || hr == HRESULT(0x80070570)) << c.text;
    }
  }
}

TEST(Model3DDescr, TexturesWithoutPictureAreLeftOutOfTheFile) {
  CModel3DDescr doc;
  // Texture 0 has a picture and an empty name, texture 1 has a name but no picture, and texture 2
  // has both.
  for (int i = 0; i < 3; ++i) {
    CTextureData* t = doc.AddTexture();
    t->GetParams().Name = i == 0 ? u"" : u"Oak";
    if (i != 1) t->GetPictureBytes() = {'B', 'M', uint8_t(i)};
  }
  std::u16string path = ScratchFile(".m3d");
  Save(doc, path);
  {
    Storage s;
    Open(path, &s);
    IStorage* textureMan = OpenChild(s.p, u"TextureMan");
    ASSERT_NE(textureMan, nullptr);
    // Storages are numbered by the texture's place in the document, so leaving out texture 1
    // leaves a gap and does not renumber texture 2.
    EXPECT_EQ(Children(textureMan), (std::vector<std::string>{"Texture0/", "Texture2/"}));
    IStorage* t0 = OpenChild(textureMan, u"Texture0");
    // 56 bytes reach from the marker to the rotation when the name is empty, 16 hold the material
    // numbers, 16 the head of the spectrum, 648 its 81 values and 4 the last field: 740. The three
    // letters of "Oak" add 6, giving 746.
    EXPECT_EQ(ReadStream(t0, u"Params").size(), 740u);
    EXPECT_EQ(Children(t0), (std::vector<std::string>{"Bitmap", "Params"}));
    t0->Release();
    IStorage* t2 = OpenChild(textureMan, u"Texture2");
    EXPECT_EQ(ReadStream(t2, u"Params").size(), 746u);
    t2->Release();
    textureMan->Release();
  }
  CModel3DDescr loaded;
  ASSERT_EQ(loaded.LoadFromFile(path.c_str()), S_OK);
  // The gap must not end the search: a loader that counted up until a name is missing would find
  // only Texture0.
  ASSERT_EQ(loaded.GetTextureCount(), 2u);
}

TEST(Model3DDescr, OnlyTextureWithoutPictureLeavesAnEmptyTextureMan) {
  CModel3DDescr doc;
  doc.AddTexture();
  std::u16string path = ScratchFile(".m3d");
  Save(doc, path);
  {
    Storage s;
    Open(path, &s);
    IStorage* textureMan = OpenChild(s.p, u"TextureMan");
    // The outer storage is made because the document has a texture, even though that texture is
    // then left out. Loading must accept such an empty storage as no textures.
    ASSERT_NE(textureMan, nullptr);
    EXPECT_TRUE(Children(textureMan).empty());
    textureMan->Release();
  }
  CModel3DDescr loaded;
  ASSERT_EQ(loaded.LoadFromFile(path.c_str()), S_OK);
  EXPECT_EQ(loaded.GetTextureCount(), 0u);
}

TEST(Model3DDescr, TextureParamsRoundTripAndNewDefaults) {
  // These values matter beyond new textures: they are also what a load leaves in fields that an
  // older or unrecognised "Params" does not supply.
  CTextureData fresh;
  const TextureParams& d = fresh.GetParams();
  EXPECT_EQ(d.Rho, 50);
  EXPECT_EQ(d.BaseColor, 0x00808080u);
  EXPECT_EQ(d.Length, 1.0);
  EXPECT_EQ(d.Width, 1.0);
  EXPECT_TRUE(IsEqualGUID(d.TextureID, GUID_NULL));
  EXPECT_EQ(d.TextureParamType, 1);

  CModel3DDescr doc;
  CTextureData* t = doc.AddTexture();
  TextureParams& p = t->GetParams();
  p.Name = u"Oak";
  p.TextureID = {0x1CB11141, 0x62C6, 0x11D4, {0xA2, 0x54, 0x00, 0x60, 0x08, 0x6E, 0x6D, 0x73}};
  p.Rho = 12;
  p.BaseColor = 0x00112233;
  p.Rotation = 45;
  p.Roughness = 3;
  p.Spectrum.ColorTemperature = 3000;
  // Index 80 is the last of the 81 spectrum values, so a count that is one too small would show
  // here.
  p.Spectrum.Values[80] = 0.5;
  p.TextureParamType = 2;
  // Without picture bytes the texture would be left out of the file and there would be nothing to
  // compare.
  t->GetPictureBytes() = {'B', 'M'};
  CModel3DDescr loaded;
  Reload(doc, &loaded);
  ASSERT_EQ(loaded.GetTextureCount(), 1u);
  const TextureParams& q = loaded.GetTexture(0)->GetParams();
  EXPECT_EQ(q.Name, u"Oak");
  EXPECT_TRUE(IsEqualGUID(q.TextureID, p.TextureID));
  EXPECT_EQ(q.Rho, 12);
  EXPECT_EQ(q.BaseColor, 0x00112233u);
  EXPECT_EQ(q.Rotation, 45);
  EXPECT_EQ(q.Roughness, 3);
  EXPECT_EQ(q.Spectrum.ColorTemperature, 3000);
  EXPECT_EQ(q.Spectrum.Values[80], 0.5);
  EXPECT_EQ(q.TextureParamType, 2);
  EXPECT_EQ(loaded.GetTexture(0)->GetPictureBytes(), (std::vector<uint8_t>{'B', 'M'}));
}

// A texture storage with hand-written "Params".
std::u16string TextureFileWith(const std::vector<uint8_t>& params) {
  std::u16string path = ScratchFile(".m3d");
  Storage s;
  Create(path, &s);
  IStorage* textureMan = CreateChild(s.p, u"TextureMan");
  IStorage* texture = CreateChild(textureMan, u"Texture0");
  WriteStream(texture, u"Params", params);
  // A picture is supplied in each case, so that whether the texture survives depends on "Params"
  // alone.
  WriteStream(texture, u"Bitmap", {'B', 'M'});
  texture->Release();
  textureMan->Release();
  return path;
}

TEST(Model3DDescr, OlderParamsFormatsKeepTheDefaultsOfLaterFields) {
  Bytes v1;
  // The first number is the marker, the second the format version. The next five fill the 16-byte
  // id, then come length, width, Rho, colour, name and rotation. Version 1 ends there.
  v1.u16(1).u16(1).u32(0x11).u16(0).u16(0).u32(0).u32(0).f64(2).f64(3).u32(40).u32(0xFF).str(u"T").f64(90);
  Bytes badMarker;
  // The marker is 2 where the other streams have 1. What follows is far too short for version 3,
  // but it does not matter, since nothing after a wrong marker is used.
  badMarker.u16(2).u16(3).u32(0x11);
  Bytes moreValues;
  moreValues.u16(1).u16(3).u32(0).u32(0).u32(0).u32(0).f64(1).f64(1).u32(50).u32(0).str(u"").f64(0);
  // After the material numbers comes the spectrum, here announcing 83 values where the document
  // keeps 81.
  moreValues.u32(1).u32(2).u32(3).u32(4).f64(2700).u32(1).u32(83);
  for (int i = 0; i < 83; ++i) moreValues.f64(i);
  // This last field shows whether the two surplus values were skipped. If they were not, it would
  // be read from the first four bytes of the double 81.0, which are zero, instead of giving 2.
  moreValues.u32(2);

  CModel3DDescr doc;
  ASSERT_EQ(doc.LoadFromFile(TextureFileWith(v1.v).c_str()), S_OK);
  ASSERT_EQ(doc.GetTextureCount(), 1u);
  const TextureParams& p = doc.GetTexture(0)->GetParams();
  EXPECT_EQ(p.Length, 2);
  EXPECT_EQ(p.Rho, 40);
  EXPECT_EQ(p.Name, u"T");
  EXPECT_EQ(p.Rotation, 90);
  EXPECT_EQ(p.Transparency, 0);
  EXPECT_EQ(p.MaterialFamily, 0);
  EXPECT_EQ(p.TextureParamType, 1);

  ASSERT_EQ(doc.LoadFromFile(TextureFileWith(badMarker.v).c_str()), S_OK);
  ASSERT_EQ(doc.GetTextureCount(), 1u);
  // An unknown marker keeps the texture with its default values, whereas a stream that breaks off
  // drops it, as the end of this test shows. The same document is loaded again and again, so each
  // load must also replace the texture before it.
  EXPECT_EQ(doc.GetTexture(0)->GetParams().Rho, 50);

  ASSERT_EQ(doc.LoadFromFile(TextureFileWith(moreValues.v).c_str()), S_OK);
  ASSERT_EQ(doc.GetTextureCount(), 1u);
  const TextureParams& m = doc.GetTexture(0)->GetParams();
  EXPECT_EQ(m.Spectrum.Values[80], 80);
  EXPECT_EQ(m.TextureParamType, 2);
  EXPECT_EQ(m.MaterialFamily, 4);

  // Version 0 ends after the name; version 2 adds the four material numbers.
  Bytes v0;
  v0.u16(1).u16(0).u32(0).u16(0).u16(0).u32(0).u32(0).f64(5).f64(6).u32(7).u32(8).str(u"Zero");
  ASSERT_EQ(doc.LoadFromFile(TextureFileWith(v0.v).c_str()), S_OK);
  ASSERT_EQ(doc.GetTextureCount(), 1u);
  EXPECT_EQ(doc.GetTexture(0)->GetParams().Name, u"Zero");
  EXPECT_EQ(doc.GetTexture(0)->GetParams().Rotation, 0);
  Bytes v2;
  v2.u16(1).u16(2).u32(0).u16(0).u16(0).u32(0).u32(0).f64(1).f64(1).u32(50).u32(0).str(u"").f64(30);
  v2.u32(11).u32(12).u32(13).u32(14);
  ASSERT_EQ(doc.LoadFromFile(TextureFileWith(v2.v).c_str()), S_OK);
  ASSERT_EQ(doc.GetTextureCount(), 1u);
  const TextureParams& q = doc.GetTexture(0)->GetParams();
  EXPECT_EQ((std::vector<int32_t>{q.Transparency, q.Reflection, q.Roughness, q.MaterialFamily}),
            (std::vector<int32_t>{11, 12, 13, 14}));
  EXPECT_EQ(q.Rotation, 30);
  // Version 2 has no spectrum and no final field, so both stay at the values of a new texture.
  EXPECT_EQ(q.Spectrum.ColorTemperature, 0);
  EXPECT_EQ(q.TextureParamType, 1);

  // A short "Params" drops the texture and says so.
  ASSERT_EQ(doc.LoadFromFile(TextureFileWith(Bytes().u16(1).u16(3).u32(1).v).c_str()), S_OK);
  EXPECT_EQ(doc.GetTextureCount(), 0u);
  ASSERT_EQ(doc.GetLoadIssues().size(), 1u);
  // The issue names the texture's storage, not the "Params" stream in it, because the whole
  // texture is lost.
  EXPECT_EQ(doc.GetLoadIssues()[0].element, u"TextureMan/Texture0");
}

TEST(Model3DDescr, CompositeWritesNumberedItemsAndTheirDirectory) {
  CModel3DDescr doc;
  doc.AddDataItem()->SetM3DName(u"Chair");
  doc.AddDataItem()->SetM3DName(u"Table");
  doc.AddDataItem();
  std::u16string path = ScratchFile(".m4d");
  Save(doc, path);
  {
    Storage s;
    Open(path, &s);
    IStorage* items = OpenChild(s.p, u"DataItems");
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(Children(items),
              (std::vector<std::string>{"DataItem0/", "DataItem1/", "DataItem2/", "DataItemDirectory"}));
    // The directory holds the number of items and then, for each, its storage name and its
    // M3DName. An item without a name still gets its pair, with an empty second string.
    EXPECT_EQ(ReadStream(items, u"DataItemDirectory"), Bytes()
                                                           .u32(3)
                                                           .str(u"DataItem0")
                                                           .str(u"Chair")
                                                           .str(u"DataItem1")
                                                           .str(u"Table")
                                                           .str(u"DataItem2")
                                                           .str(u"")
                                                           .v);
    IStorage* item = OpenChild(items, u"DataItem0");
    CLSID clsid{};
    ASSERT_EQ(ReadClassStg(item, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_DataItemDescr));
    // An item with nothing but attributes writes no other stream, just like an empty document.
    EXPECT_EQ(Children(item), std::vector<std::string>{"Attributes"});
    item->Release();
    items->Release();
  }
  CModel3DDescr loaded;
  ASSERT_EQ(loaded.LoadFromFile(path.c_str()), S_OK);
  ASSERT_EQ(loaded.GetDataItemCount(), 3u);
  EXPECT_EQ(loaded.GetDataItem(0)->GetM3DName(), u"Chair");

  // Taking out the first item must leave the others in order after another round trip, the unnamed
  // one included.
  loaded.RemoveDataItem(0);
  CModel3DDescr after;
  Reload(loaded, &after);
  ASSERT_EQ(after.GetDataItemCount(), 2u);
  EXPECT_EQ(after.GetDataItem(0)->GetM3DName(), u"Table");
  EXPECT_EQ(after.GetDataItem(1)->GetM3DName(), u"");
}

TEST(Model3DDescr, DirectoryIsNotNeededAndEmptyDataItemsGiveNoItems) {
  CModel3DDescr doc;
  doc.AddDataItem()->SetM3DName(u"Chair");
  std::u16string path = ScratchFile(".m4d");
  Save(doc, path);
  {
    Storage s;
    Open(path, &s, STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
    IStorage* items = nullptr;
    ASSERT_EQ(s->OpenStorage(u"DataItems", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &items), S_OK);
    // Taking the directory out of a good file shows that items are found through their storages
    // and named from their own attributes.
    ASSERT_EQ(items->DestroyElement(u"DataItemDirectory"), S_OK);
    items->Release();
    s->Commit(STGC_DEFAULT);
  }
  CModel3DDescr loaded;
  ASSERT_EQ(loaded.LoadFromFile(path.c_str()), S_OK);
  ASSERT_EQ(loaded.GetDataItemCount(), 1u);
  EXPECT_EQ(loaded.GetDataItem(0)->GetM3DName(), u"Chair");

  std::u16string empty = ScratchFile(".m4d");
  {
    Storage s;
    Create(empty, &s);
    CreateChild(s.p, u"DataItems")->Release();
  }
  ASSERT_EQ(loaded.LoadFromFile(empty.c_str()), S_OK);
  // The document still held "Chair" from the load before, so this also shows that an empty
  // "DataItems" clears the old items.
  EXPECT_EQ(loaded.GetDataItemCount(), 0u);

  CModel3DDescr single;
  std::u16string m3d = ScratchFile(".m3d");
  Save(single, m3d);
  Storage s;
  Open(m3d, &s);
  // A document without items writes no "DataItems" at all, in contrast to the empty storage above.
  EXPECT_EQ(OpenChild(s.p, u"DataItems"), nullptr);
}

TEST(Model3DDescr, RotationLimitsAndTransformationOfItems) {
  CModel3DDescr doc;
  // These pointers stay in use while more items are added, so growing the list must not move the
  // items themselves.
  CDataItemDescr* never = doc.AddDataItem();
  CDataItemDescr* zero = doc.AddDataItem();
  // Limits that exist but are zero differ from limits that were never created: they are written in
  // full and come back as present.
  zero->CreateRotateParams();
  CDataItemDescr* limits = doc.AddDataItem();
  limits->CreateRotateParams();
  tagAxisRotateParameters axis{};
  axis.bIsRotatable = 1;
  // The lower limit is above the upper one on purpose. The pair must come back as it was set,
  // neither swapped nor refused.
  axis.dMin = 90;
  axis.dMax = -90;
  axis.dStep = 15;
  limits->SetAxisLimits(kAxisZ, axis);
  limits->CreateTransformation()->position[0] = 4;
  EXPECT_EQ(never->GetRotateParams(), nullptr);

  std::u16string path = ScratchFile(".m4d");
  Save(doc, path);
  {
    Storage s;
    Open(path, &s);
    IStorage* items = OpenChild(s.p, u"DataItems");
    IStorage* item0 = OpenChild(items, u"DataItem0");
    IStorage* item1 = OpenChild(items, u"DataItem1");
    IStorage* item2 = OpenChild(items, u"DataItem2");
    EXPECT_TRUE(ReadStream(item0, u"RotateParams").empty());
    // Three axes of 36 bytes each, a 4-byte flag and four doubles, make 108. The transformation is
    // nine doubles, hence 72.
    EXPECT_EQ(ReadStream(item1, u"RotateParams").size(), 108u);
    EXPECT_EQ(ReadStream(item2, u"TransformationData").size(), 72u);
    for (IStorage* p : {item0, item1, item2, items}) p->Release();
  }
  CModel3DDescr loaded;
  ASSERT_EQ(loaded.LoadFromFile(path.c_str()), S_OK);
  ASSERT_EQ(loaded.GetDataItemCount(), 3u);
  EXPECT_EQ(loaded.GetDataItem(0)->GetRotateParams(), nullptr);
  EXPECT_NE(loaded.GetDataItem(1)->GetRotateParams(), nullptr);
  const CDataItemDescr* back = loaded.GetDataItem(2);
  ASSERT_NE(back->GetRotateParams(), nullptr);
  EXPECT_EQ(back->GetAxisLimits(kAxisZ).bIsRotatable, 1);
  EXPECT_EQ(back->GetAxisLimits(kAxisZ).dMin, 90);
  EXPECT_EQ(back->GetAxisLimits(kAxisZ).dMax, -90);
  ASSERT_NE(back->GetTransformation(), nullptr);
  EXPECT_EQ(back->GetTransformation()->position[0], 4);
  EXPECT_EQ(back->GetTransformation()->size[0], 0);
}

TEST(Model3DDescr, ShortRotateParamsAndTransformationAreDropped) {
  std::u16string path = ScratchFile(".m4d");
  {
    Storage s;
    Create(path, &s);
    IStorage* items = CreateChild(s.p, u"DataItems");
    IStorage* item = CreateChild(items, u"DataItem0");
    WriteStream(item, u"Attributes", Bytes().u32(1).str(u"M3DName").str(u"Lamp").v);
    // One byte less than the 108 and 72 bytes that the two members need, so the very last field is
    // cut in each.
    WriteStream(item, u"RotateParams", std::vector<uint8_t>(107));
    WriteStream(item, u"TransformationData", std::vector<uint8_t>(71));
    item->Release();
    // Over-long streams: the bytes after the last field are not read.
    IStorage* longer = CreateChild(items, u"DataItem1");
    Bytes rotate;
    // Fills the first axis, 36 bytes. Growing to 108 adds zeros for the other two axes, and the 40
    // bytes of 0xEE after that lie beyond the last field.
    rotate.u32(1).f64(-1).f64(1).f64(0.5).f64(0);
    rotate.v.resize(108, 0);
    rotate.v.resize(108 + 40, 0xEE);
    WriteStream(longer, u"RotateParams", rotate.v);
    Bytes transformation;
    transformation.f64(7);
    transformation.v.resize(72 + 9, 0xEE);
    WriteStream(longer, u"TransformationData", transformation.v);
    longer->Release();
    items->Release();
  }
  CModel3DDescr doc;
  ASSERT_EQ(doc.LoadFromFile(path.c_str()), S_OK);
  // Children enumerate in the compound file's order: DataItem0, DataItem1.
  ASSERT_EQ(doc.GetDataItemCount(), 2u);
  const CDataItemDescr* longer = doc.GetDataItem(1);
  ASSERT_NE(longer->GetRotateParams(), nullptr);
  EXPECT_EQ(longer->GetAxisLimits(kAxisX).dStep, 0.5);
  EXPECT_EQ(longer->GetAxisLimits(kAxisZ).bIsRotatable, 0);
  ASSERT_NE(longer->GetTransformation(), nullptr);
  EXPECT_EQ(longer->GetTransformation()->size[0], 7);
  // Only the damaged members go. The item, its name and its place in the list stay, so the
  // undamaged neighbour keeps index 1.
  EXPECT_EQ(doc.GetDataItem(0)->GetM3DName(), u"Lamp");
  EXPECT_EQ(doc.GetDataItem(0)->GetRotateParams(), nullptr);
  EXPECT_EQ(doc.GetDataItem(0)->GetTransformation(), nullptr);
  std::vector<std::u16string> elements;
  for (const LoadIssue& issue : doc.GetLoadIssues()) elements.push_back(issue.element);
  // Sorted because the test is about which members were reported, not in which order they were
  // read.
  std::sort(elements.begin(), elements.end());
  EXPECT_EQ(elements, (std::vector<std::u16string>{u"DataItems/DataItem0/RotateParams",
                                                    u"DataItems/DataItem0/TransformationData"}));
}

TEST(Model3DDescr, FurtherSavesGiveTheSameBytes) {
  CModel3DDescr doc;
  doc.SetGeometry(Geometry("700 0 1 0 ACIS"));
  doc.CreateLeoData()->AddRecord()->Name = u"A";
  doc.CreateTransformation()->size[0] = 1;
  CTextureData* t = doc.AddTexture();
  t->GetPictureBytes() = {'B', 'M', 1, 2};
  t->GetParams().Name = u"Oak";
  CDataItemDescr* item = doc.AddDataItem();
  item->SetM3DName(u"Chair");
  item->CreateRotateParams();
  item->SetGeometry(Geometry(kSat));

  std::u16string first = ScratchFile(".m4d");
  Save(doc, first);
  CModel3DDescr loaded;
  ASSERT_EQ(loaded.LoadFromFile(first.c_str()), S_OK);
  EXPECT_TRUE(loaded.GetLoadIssues().empty());
  // What a reload changes: the marker completes the SAT text and the path
  // becomes "OriginalFilename".
  EXPECT_EQ(loaded.GetGeometry()->size(), 14u + 18u);
  EXPECT_EQ(loaded.GetAttribute(u"OriginalFilename"), first);

  std::u16string second = ScratchFile(".m4d");
  Save(loaded, second);
  CModel3DDescr again;
  ASSERT_EQ(again.LoadFromFile(second.c_str()), S_OK);
  std::u16string third = ScratchFile(".m4d");
  Save(again, third);
  // The second and third files are compared, not the first, because the first load still changes
  // the document. From then on, saving and loading must settle to the same tree.
  auto secondTree = FlattenFile(second);
  EXPECT_EQ(secondTree, FlattenFile(third));
  EXPECT_EQ(secondTree.size(), 15u);
}

TEST(Model3DDescr, NewPreviewWithoutPictureIsGoneAfterReload) {
  CModel3DDescr doc;
  doc.AddPreview();
  std::u16string path = ScratchFile(".m3d");
  Save(doc, path);
  {
    Storage s;
    Open(path, &s);
    IStorage* previews = OpenChild(s.p, u"Previews");
    ASSERT_NE(previews, nullptr);
    EXPECT_EQ(Children(previews), std::vector<std::string>{"0"});
    // The new preview is written as a stream without bytes, and loading leaves such a stream out.
    // One save and load therefore changes the count from 1 to 0.
    EXPECT_TRUE(ReadStream(previews, u"0").empty());
    previews->Release();
  }
  CModel3DDescr loaded;
  ASSERT_EQ(loaded.LoadFromFile(path.c_str()), S_OK);
  EXPECT_EQ(loaded.GetPreviewCount(), 0u);
}

// An independent reader looks at the file here, so an error that the document's own writer and
// reader share would still be noticed.
TEST(Model3DDescr, PeerReadsTheTreeAndStreamSizes) {
  // The system's Python carries the distribution's olefile.
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  if (vantrel::testing::RunCommand(python + " -c 'import olefile' 2>/dev/null") != 0)
    GTEST_SKIP() << "olefile is not installed";
  CModel3DDescr doc;
  doc.CreateLeoData()->AddRecord()->Name = u"A";
  CTextureData* t = doc.AddTexture();
  t->GetPictureBytes() = {'B', 'M', 0, 0};
  doc.AddDataItem()->CreateRotateParams();
  std::u16string path = ScratchFile(".m4d");
  Save(doc, path);
  std::string script =
      "import olefile,sys\n"
      "o=olefile.OleFileIO(sys.argv[1])\n"
      "print(o.root.clsid)\n"
      "for e in sorted(o.listdir(streams=True, storages=False)):\n"
      "  print('/'.join(e), o.get_size('/'.join(e)))\n";
  std::string scriptPath = vantrel::testing::ScratchPath(".py").string();
  vantrel::testing::WriteFileBytes(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
  std::string out;
  ASSERT_EQ(vantrel::testing::RunCommand(python + " " + scriptPath + " " + ToUtf8(path), &out), 0);
  // The sizes follow the layouts checked above. The directory's 30 bytes are its count (4),
  // "DataItem0" (4 + 18) and an empty name (4).
  EXPECT_EQ(out,
            "CA1F747A-7D14-4313-BDF3-E4E9E9F17663\n"
            "Attributes 42\n"
            "DataItems/DataItem0/Attributes 42\n"
            "DataItems/DataItem0/RotateParams 108\n"
            "DataItems/DataItemDirectory 30\n"
            "LightEmittingObjData 111\n"
            "TextureMan/Texture0/Bitmap 4\n"
            "TextureMan/Texture0/Params 740\n");
}

}  // namespace
