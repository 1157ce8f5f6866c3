/*
 * Exercises a texture object attached to a record that a real document owns, comparing what the
 * object answers with the record's own fields. Most calls go late-bound by property or method
 * name, which also covers the VARIANT conversions; direct interface calls serve where a null
 * pointer, a raw BSTR or an OLE_COLOR has to reach the member as it is. The steps within a test
 * build on each other: a refused put is judged by whether the value left by the earlier, accepted
 * one is still there. Files are written to scratch paths and read back through a second object or
 * a second document.
 */
#include "automation/texture_descr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "automation/child_test_support.h"
#include "model/model3d_descr.h"

namespace {

using namespace childtest;
using vantrel::testing::Call;
using vantrel::testing::Get;
using vantrel::testing::Put;

// document_ owns the record and texture_ only links to it, so record_ must not be used beyond the
// life of document_. Each test gets a fresh document with this one texture in it.
class TextureDescrTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    record_ = document_.AddTexture();
    // The new object arrives detached with one reference, held here as a raw pointer and given
    // back in TearDown. Until Attach has run, its members would answer RPC_E_DISCONNECTED.
    ASSERT_EQ(CTextureDescr::CreateInstance(&texture_), S_OK);
    texture_->Attach(parent_.get(), record_);
  }
  // Runs before the fixture's members are destroyed, so the object is let go while the document
  // and the parent it is linked to still exist.
  void TearDown() override { texture_->Release(); }

  // A reference to the live record, not a copy: expectations see a put at once, and writing
  // through it sets up a state without going through the object under test.
  TextureParams& params() { return record_->GetParams(); }

  // A numeric property read late-bound, as a double.
  double GetNumber(const std::u16string& name) {
    Var value, number;
    EXPECT_EQ(Get(texture_, name, &value), S_OK) << ToUtf8(name);
    // The conversion to VT_R8 lets one helper serve the LONG, OLE_COLOR and double properties. A
    // 32-bit integer fits a double exactly, so callers may compare with EXPECT_EQ.
    EXPECT_EQ(VariantChangeType(number.put(), value.get(), 0, VT_R8), S_OK) << ToUtf8(name);
    return number->dblVal;
  }
  std::u16string GetText(const std::u16string& name) {
    Var value;
    EXPECT_EQ(Get(texture_, name, &value), S_OK) << ToUtf8(name);
    // The type is checked without converting, so a property that answered with a number or an
    // empty VARIANT fails here.
    EXPECT_EQ(value->vt, VT_BSTR) << ToUtf8(name);
    return value.Text();
  }

  CModel3DDescr document_;
  CTextureData* record_ = nullptr;
  ComPtr<TestParent> parent_ = TestParent::Make();
  CTextureDescr* texture_ = nullptr;
};

TEST_F(TextureDescrTest, NewTextureShowsItsDefaults) {
  const struct {
    const char16_t* name;
    double expected;
  } numbers[] = {
      {u"Rho", 50},
      {u"BaseColor", 0x00808080},
      {u"Length", 1},
      {u"Width", 1},
      {u"Rotation", 0},
      {u"Transparency", 0},
      {u"Reflection", 0},
      {u"Roughness", 0},
      {u"MaterialFamily", 0},
      {u"TextureParamType", 1},
      {u"SpectrumColorTemperature", 0},
      {u"SpectrumType", 0},
  };
  for (const auto& n : numbers) EXPECT_EQ(GetNumber(n.name), n.expected) << ToUtf8(n.name);
  EXPECT_EQ(GetText(u"Name"), u"");
  EXPECT_EQ(GetText(u"TextureID"), u"{00000000-0000-0000-0000-000000000000}");
  Var spectrum;
  ASSERT_EQ(Get(texture_, u"SpectrumData", &spectrum), S_OK);
  // An unset spectrum still reads as a full array of 81 zeros, not as an empty one.
  EXPECT_EQ(R8ElementsOf(*spectrum), std::vector<double>(81, 0.0));
}

// Every number is stored exactly as passed, without range checks, and
// changes its own field only.
TEST_F(TextureDescrTest, NumbersAreStoredAsPassedInTheirOwnField) {
  // A marker in the array that shares the Spectrum struct with ColorTemperature and Type. It is
  // compared after each put, so a write that spills over into the array shows up.
  params().Spectrum.Values[0] = 0.5;
  // Each row ties a property name to the record field it must reach. The values differ from the
  // defaults and from each other, so a put that does nothing or lands in a neighbouring field is
  // noticed. Several, such as -1 for Rho or 370 for Rotation, would change if a range were
  // enforced.
  const struct {
    const char16_t* name;
    Var value;
    double expected;
    std::function<double(const TextureParams&)> field;
  } cases[] = {
      {u"Rho", Var::I4(-1), -1, [](const TextureParams& p) { return p.Rho; }},
      {u"Transparency", Var::I4(1000), 1000, [](const TextureParams& p) { return p.Transparency; }},
      {u"Reflection", Var::I4(-7), -7, [](const TextureParams& p) { return p.Reflection; }},
      {u"Roughness", Var::I4(300), 300, [](const TextureParams& p) { return p.Roughness; }},
      {u"MaterialFamily", Var::I4(12), 12, [](const TextureParams& p) { return p.MaterialFamily; }},
      {u"TextureParamType", Var::I4(99), 99, [](const TextureParams& p) { return p.TextureParamType; }},
      {u"Length", Var::R8(2.5), 2.5, [](const TextureParams& p) { return p.Length; }},
      {u"Width", Var::R8(-0.125), -0.125, [](const TextureParams& p) { return p.Width; }},
      {u"Rotation", Var::R8(370), 370, [](const TextureParams& p) { return p.Rotation; }},
      {u"SpectrumColorTemperature", Var::R8(6500), 6500,
       [](const TextureParams& p) { return p.Spectrum.ColorTemperature; }},
      {u"SpectrumType", Var::I4(5), 5, [](const TextureParams& p) { return p.Spectrum.Type; }},
  };
  for (const auto& c : cases) {
    // Must be a copy, since params() is live. It is taken anew for each row because earlier rows
    // leave their values behind: when Reflection is put, Rho is already -1, not 50.
    const TextureParams before = params();
    ASSERT_EQ(Put(texture_, c.name, c.value), S_OK) << ToUtf8(c.name);
    EXPECT_EQ(c.field(params()), c.expected) << ToUtf8(c.name);
    EXPECT_EQ(GetNumber(c.name), c.expected) << ToUtf8(c.name);
    // No other field moved.
    TextureParams others = params();
    for (const auto& o : cases) {
      // Rows are told apart by address, which works because both loops bind references into the
      // same array.
      if (&o == &c) continue;
      EXPECT_EQ(o.field(others), o.field(before)) << ToUtf8(c.name) << " changed " << ToUtf8(o.name);
    }
    EXPECT_EQ(others.Spectrum.Values[0], 0.5) << ToUtf8(c.name);
    EXPECT_EQ(others.BaseColor, before.BaseColor) << ToUtf8(c.name);
  }
}

TEST_F(TextureDescrTest, BaseColorKeepsASystemColourValue) {
  // The high bit marks an OLE_COLOR as a system colour index, here 5. Translating it would replace
  // it with an RGB value that depends on the system.
  ASSERT_EQ(texture_->put_BaseColor(0x80000005), S_OK);
  EXPECT_EQ(params().BaseColor, 0x80000005u);
  OLE_COLOR color = 0;
  ASSERT_EQ(texture_->get_BaseColor(&color), S_OK);
  EXPECT_EQ(color, 0x80000005u);
  // Read late-bound, the value is 2147483653. Had it travelled as a signed 32-bit number, it would
  // come out negative.
  EXPECT_EQ(GetNumber(u"BaseColor"), double(0x80000005u));
}

TEST_F(TextureDescrTest, TextureIdIsReadAndWrittenInRegistryForm) {
  // Lower-case digits go in and upper-case ones come out, so the text is formed from the parsed
  // GUID and is not the string that was put.
  ASSERT_EQ(Put(texture_, u"TextureID", Var::Str(u"{5a1e0d61-2b7c-4c3d-9e8f-0a1b2c3d4e5f}")), S_OK);
  EXPECT_EQ(GetText(u"TextureID"), u"{5A1E0D61-2B7C-4C3D-9E8F-0A1B2C3D4E5F}");
  const GUID expected = {0x5A1E0D61, 0x2B7C, 0x4C3D, {0x9E, 0x8F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
  EXPECT_TRUE(IsEqualGUID(params().TextureID, expected));

  // The third text is one digit short in its last group. Empty text answers E_INVALIDARG and not
  // the parse error, and so does a null BSTR below.
  const struct {
    const char16_t* text;
    HRESULT expected;
  } refused[] = {
      {u"not a guid", CO_E_CLASSSTRING},
      {u"5A1E0D61-2B7C-4C3D-9E8F-0A1B2C3D4E5F", CO_E_CLASSSTRING},  // braces are part of the form
      {u"{5A1E0D61-2B7C-4C3D-9E8F-0A1B2C3D4E5}", CO_E_CLASSSTRING},
      {u"", E_INVALIDARG},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(texture_->put_TextureID(Bstr(r.text).p), r.expected) << ToUtf8(r.text);
    EXPECT_TRUE(IsEqualGUID(params().TextureID, expected)) << ToUtf8(r.text);
  }
  EXPECT_EQ(texture_->put_TextureID(nullptr), E_INVALIDARG);
  // Late-bound, the caller gets the member's own HRESULT too, not a general DISP_E_EXCEPTION.
  EXPECT_EQ(Put(texture_, u"TextureID", Var::Str(u"not a guid")), CO_E_CLASSSTRING);
}

TEST_F(TextureDescrTest, SpectrumDataTakesExactlyEightyOneNumbers) {
  // The values rise from 0 to 40 in steps of 0.5, all different, so a shifted or reordered array
  // would not compare equal.
  for (int i = 0; i < 81; ++i) params().Spectrum.Values[i] = i * 0.5;
  params().Spectrum.ColorTemperature = 3000;
  params().Spectrum.Type = static_cast<tagSpectrumType>(2);
  const std::vector<double> stored(params().Spectrum.Values, params().Spectrum.Values + 81);

  // What a get gives, a put takes unchanged.
  Var got;
  ASSERT_EQ(Get(texture_, u"SpectrumData", &got), S_OK);
  EXPECT_EQ(R8ElementsOf(*got), stored);
  ASSERT_EQ(Put(texture_, u"SpectrumData", got), S_OK);
  EXPECT_EQ(std::vector<double>(params().Spectrum.Values, params().Spectrum.Values + 81), stored);

  std::vector<Var> wrongElement(81, Var::R8(1));
  // The bad element stands in the middle, after 40 good ones. If values were written while being
  // converted, those 40 would already be 1 when the put fails, and the comparison with stored
  // would show it.
  wrongElement[40] = Var::Str(u"north");
  const struct {
    const char* what;
    Var value;
    HRESULT expected;
  } refused[] = {
      {"80 values", Var::Doubles(std::vector<double>(80, 9)), E_INVALIDARG},
      {"82 values", Var::Doubles(std::vector<double>(82, 9)), E_INVALIDARG},
      {"no array", Var::R8(9), DISP_E_BADVARTYPE},
      {"an element that is no number", ArrayOf(wrongElement), DISP_E_TYPEMISMATCH},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(texture_->put_SpectrumData(*r.value), r.expected) << r.what;
    EXPECT_EQ(std::vector<double>(params().Spectrum.Values, params().Spectrum.Values + 81), stored) << r.what;
  }
  EXPECT_EQ(Put(texture_, u"SpectrumData", Var::Doubles(std::vector<double>(80, 9))), E_INVALIDARG);

  // Texts and plain double arrays are accepted too; temperature and type stay.
  SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 81);
  ASSERT_NE(texts, nullptr);
  for (LONG i = 0; i < 81; ++i) {
    Bstr one(u"1.0");
    // SafeArrayPutElement stores its own copy of the string, so the local one may be freed at the
    // end of each round.
    ASSERT_EQ(SafeArrayPutElement(texts, &i, one.p), S_OK);
  }
  Var textArray;
  textArray.put()->vt = VT_ARRAY | VT_BSTR;
  textArray.get()->parray = texts;
  ASSERT_EQ(Put(texture_, u"SpectrumData", textArray), S_OK);
  EXPECT_EQ(std::vector<double>(params().Spectrum.Values, params().Spectrum.Values + 81), std::vector<double>(81, 1.0));

  SAFEARRAY* doubles = SafeArrayCreateVector(VT_R8, 0, 81);
  ASSERT_NE(doubles, nullptr);
  for (LONG i = 0; i < 81; ++i) {
    // Falls from 100 at index 0 to 20 at index 80, so checking the two ends below shows both the
    // order and the full length.
    double value = 100 - i;
    ASSERT_EQ(SafeArrayPutElement(doubles, &i, &value), S_OK);
  }
  Var doubleArray;
  doubleArray.put()->vt = VT_ARRAY | VT_R8;
  doubleArray.get()->parray = doubles;
  ASSERT_EQ(texture_->put_SpectrumData(*doubleArray), S_OK);
  EXPECT_EQ(params().Spectrum.Values[0], 100);
  EXPECT_EQ(params().Spectrum.Values[80], 20);
  EXPECT_EQ(params().Spectrum.ColorTemperature, 3000);
  EXPECT_EQ(params().Spectrum.Type, 2);
}

TEST_F(TextureDescrTest, NameRefusesEmptyText) {
  ASSERT_EQ(Put(texture_, u"Name", Var::Str(u"Oak")), S_OK);
  EXPECT_EQ(params().Name, u"Oak");
  EXPECT_EQ(Put(texture_, u"Name", Var::Str(u"")), E_INVALIDARG);
  EXPECT_EQ(texture_->put_Name(nullptr), E_INVALIDARG);
  // Neither refusal cleared or replaced the name.
  EXPECT_EQ(GetText(u"Name"), u"Oak");
}

TEST_F(TextureDescrTest, LoadFileTakesAPictureOrATextureFileAndSaveFileWritesOne) {
  EXPECT_EQ(Call(texture_, u"SaveFile", {Var::Str(FromUtf8(vantrel::testing::ScratchPath(".dtf").string()))}),
            E_FAIL);  // no picture yet
  // The path is only made up, no file is written to it, so the missing file itself is what gets
  // reported.
  EXPECT_EQ(Call(texture_, u"LoadFile", {Var::Str(FromUtf8(vantrel::testing::ScratchPath(".bmp").string()))}),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

  const std::u16string picture = WriteBmpFile(".bmp", 4, 4, 200);
  ASSERT_EQ(Call(texture_, u"LoadFile", {Var::Str(picture)}), S_OK);
  const std::vector<uint8_t> bytes = record_->GetPictureBytes();
  EXPECT_FALSE(bytes.empty());
  EXPECT_NE(params().BaseColor, 0x00808080u);  // the picture's average colour

  // Name and length are moved off their defaults, an empty text and 1, so that finding them in the
  // copy proves they came from the file.
  ASSERT_EQ(Put(texture_, u"Name", Var::Str(u"Walnut")), S_OK);
  ASSERT_EQ(Put(texture_, u"Length", Var::R8(0.75)), S_OK);
  const std::u16string file = doctest::ScratchFile(".dtf");
  ASSERT_EQ(Call(texture_, u"SaveFile", {Var::Str(file)}), S_OK);

  // A second record of the same document with its own object. It starts with defaults and no
  // picture, so whatever matches afterwards was loaded.
  CTextureData* copy = document_.AddTexture();
  CTextureDescr* other = nullptr;
  ASSERT_EQ(CTextureDescr::CreateInstance(&other), S_OK);
  other->Attach(parent_.get(), copy);
  ASSERT_EQ(Call(other, u"LoadFile", {Var::Str(file)}), S_OK);
  EXPECT_EQ(copy->GetParams().Name, u"Walnut");
  EXPECT_EQ(copy->GetParams().Length, 0.75);
  EXPECT_EQ(copy->GetParams().BaseColor, params().BaseColor);
  EXPECT_EQ(copy->GetPictureBytes(), bytes);
  other->Release();

  EXPECT_EQ(texture_->LoadFile(nullptr), E_INVALIDARG);
  EXPECT_EQ(Call(texture_, u"LoadFile", {Var::Str(u"")}), E_INVALIDARG);
  EXPECT_EQ(texture_->SaveFile(Bstr(u"").p), E_INVALIDARG);
}

TEST_F(TextureDescrTest, ImportFileGivesPictureNewIdNameAndAThumbnail) {
  const auto folder = vantrel::testing::ScratchPath("");
  std::filesystem::create_directories(folder);
  // The name is taken from the file, so the file needs a known one. With two dots in it, only the
  // last part counts as the extension: "Oak.Light.bmp" gives "Oak.Light".
  const auto path = folder / "Oak.Light.bmp";
  vantrel::testing::WriteFileBytes(path, BmpFile(40, 20, 20, 80, 160));
  ASSERT_EQ(Call(texture_, u"ImportFile", {Var::Str(FromUtf8(path.string()))}), S_OK);
  EXPECT_EQ(GetText(u"Name"), u"Oak.Light");
  // Copied by value, because the second import overwrites the field in the record.
  const GUID first = params().TextureID;
  EXPECT_FALSE(IsEqualGUID(first, GUID_NULL));
  EXPECT_EQ(record_->GetPreviewCount(), 1u);
  EXPECT_EQ(record_->GetPreview(0)->Size, 64);
  EXPECT_FALSE(record_->GetPictureBytes().empty());

  // Importing the same file again adds a second preview instead of replacing the first, and still
  // gives a new id.
  ASSERT_EQ(texture_->ImportFile(Bstr(FromUtf8(path.string())).p), S_OK);
  EXPECT_EQ(record_->GetPreviewCount(), 2u);
  EXPECT_FALSE(IsEqualGUID(params().TextureID, first));

  // No such file is written here, yet the answer is the unsupported type and not a missing file:
  // the extension decides.
  const std::u16string unsupported = FromUtf8((folder / "Oak.xyz").string());
  EXPECT_EQ(texture_->ImportFile(Bstr(unsupported).p), HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE));
  EXPECT_EQ(Call(texture_, u"ImportFile", {Var::Str(u"")}), E_INVALIDARG);
  EXPECT_EQ(texture_->ImportFile(nullptr), E_INVALIDARG);
  // The three refused imports added no preview and left the name alone.
  EXPECT_EQ(record_->GetPreviewCount(), 2u);
  EXPECT_EQ(params().Name, u"Oak.Light");
}

TEST_F(TextureDescrTest, NullOutPointersAreRefused) {
  // Called directly, since each lambda has to hand the member a null pointer itself. The index in
  // the failure message is the position in this list, from 0 for Rho to 14 for SpectrumData.
  const std::function<HRESULT()> gets[] = {
      [&] { return texture_->get_Rho(nullptr); },
      [&] { return texture_->get_BaseColor(nullptr); },
      [&] { return texture_->get_Length(nullptr); },
      [&] { return texture_->get_Width(nullptr); },
      [&] { return texture_->get_Rotation(nullptr); },
      [&] { return texture_->get_Name(nullptr); },
      [&] { return texture_->get_TextureID(nullptr); },
      [&] { return texture_->get_Transparency(nullptr); },
      [&] { return texture_->get_Reflection(nullptr); },
      [&] { return texture_->get_Roughness(nullptr); },
      [&] { return texture_->get_MaterialFamily(nullptr); },
      [&] { return texture_->get_TextureParamType(nullptr); },
      [&] { return texture_->get_SpectrumColorTemperature(nullptr); },
      [&] { return texture_->get_SpectrumType(nullptr); },
      [&] { return texture_->get_SpectrumData(nullptr); },
  };
  for (size_t i = 0; i < std::size(gets); ++i) EXPECT_EQ(gets[i](), E_POINTER) << "get number " << i;
}

// The object works on the document's record itself: a save after the puts
// carries them without any further call.
TEST_F(TextureDescrTest, ChangesAreSavedWithTheDocument) {
  // The load comes first because it also writes to the record, the base colour among other things;
  // the puts then have the last word.
  ASSERT_EQ(Call(texture_, u"LoadFile", {Var::Str(WriteBmpFile(".bmp", 3, 3))}), S_OK);
  ASSERT_EQ(Put(texture_, u"Roughness", Var::I4(33)), S_OK);
  ASSERT_EQ(Put(texture_, u"TextureID", Var::Str(u"{5A1E0D61-2B7C-4C3D-9E8F-0A1B2C3D4E5F}")), S_OK);
  ASSERT_EQ(Put(texture_, u"SpectrumData", Var::Doubles(std::vector<double>(81, 0.25))), S_OK);

  const std::u16string path = doctest::ScratchFile(".m3d");
  ASSERT_EQ(document_.SaveToFile(path.c_str()), S_OK);
  // A separate document, so the values compared below can only come from the file.
  CModel3DDescr reloaded;
  ASSERT_EQ(reloaded.LoadFromFile(path.c_str()), S_OK);
  ASSERT_EQ(reloaded.GetTextureCount(), 1u);
  const TextureParams& saved = reloaded.GetTexture(0)->GetParams();
  EXPECT_EQ(saved.Roughness, 33);
  EXPECT_TRUE(IsEqualGUID(saved.TextureID, params().TextureID));
  // The last of the 81 values, which would be missing if the array were cut short.
  EXPECT_EQ(saved.Spectrum.Values[80], 0.25);
  EXPECT_EQ(reloaded.GetTexture(0)->GetPictureBytes(), record_->GetPictureBytes());
}

}  // namespace
