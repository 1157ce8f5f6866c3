// ImportFile of M3DDescr and M4DDescr as a host calls it: the importer's
// results, the collections rebuilt after a successful import, and after a
// failed one the children of every list kept (the lists only grew) with the
// new records given children of their own.
#include <gtest/gtest.h>

#include <filesystem>

#include "VantrelLib.h"
#include "automation/descriptor_test_support.h"
#include "automation/host_test_support.h"

namespace {

using namespace vantrel::testing;
namespace fs = std::filesystem;

class ImportFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterWithCommand(VANTREL_MODULE_FILE); }

  // A folder of its own holding name with the given bytes.
  std::u16string FileIn(const std::string& folder, const std::string& name, const std::string& bytes) {
    fs::path dir = ScratchDir() / folder;
    fs::create_directories(dir);
    WriteFileBytes(dir / name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return FromUtf8((dir / name).string());
  }
  static std::u16string Example() { return FromUtf8(SourcePath("examples/table.3ds").string()); }
};

TEST_F(ImportFileTest, ImporterRefusalsKeepEveryChild) {
  for (const char16_t* progId : {u"Palvio.M3DDescr", u"Palvio.M4DDescr"}) {
    SCOPED_TRACE(ToUtf8(progId));
    ComPtr<IDispatch> object = CreateByProgId(progId);
    ComPtr<IDispatch> preview = CallForObject(object.get(), u"AddPreview");
    const std::vector<std::u16string> before = std::u16string(progId).find(u"M3D") != std::u16string::npos
                                                   ? HostView::OfM3D(object.get())
                                                   : HostView::OfM4D(object.get());
    struct Case {
      std::u16string path;
      HRESULT expected;
    } cases[] = {
        {u"", E_INVALIDARG},
        {FromUtf8((ScratchDir() / "missing.3ds").string()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {FileIn("refused", "model.obj", "v 0 0 0\n"), HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE)},
        {FileIn("refused", "plan.dxf", "0\nSECTION\n"), E_NOTIMPL},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(Call(object.get(), u"ImportFile", {Var::Str(c.path)}), c.expected) << ToUtf8(c.path);
      EXPECT_EQ(ItemOf(object.get(), u"Previews", 0).get(), preview.get());
    }
    EXPECT_EQ(std::u16string(progId).find(u"M3D") != std::u16string::npos ? HostView::OfM3D(object.get())
                                                                          : HostView::OfM4D(object.get()),
              before);
  }
}

// A SAT file whose text does not pass the check, with a picture beside it:
// the preview the import added stays, and gets a child of its own; the
// children from before are the same objects.
TEST_F(ImportFileTest, FailedImportKeepsTheChildrenAndAddsTheNewRecords) {
  for (const char16_t* progId : {u"Palvio.M3DDescr", u"Palvio.M4DDescr"}) {
    SCOPED_TRACE(ToUtf8(progId));
    ComPtr<IDispatch> object = CreateByProgId(progId);
    ComPtr<IDispatch> preview = CallForObject(object.get(), u"AddPreview");
    const std::string folder =
        std::string("broken-") + (std::u16string(progId).find(u"M3D") != std::u16string::npos ? "m3d" : "m4d");
    std::vector<uint8_t> bmp = SolidBmp(12, 12, 0xFF0000);
    FileIn(folder, "part.bmp", std::string(bmp.begin(), bmp.end()));
    const std::u16string sat = FileIn(folder, "part.sat", "no product name here\n");
    EXPECT_TRUE(FAILED(Call(object.get(), u"ImportFile", {Var::Str(sat)})));
    ASSERT_EQ(CountOf(object.get(), u"Previews"), 2);
    EXPECT_EQ(ItemOf(object.get(), u"Previews", 0).get(), preview.get());
    Var size;
    ASSERT_EQ(Get(ItemOf(object.get(), u"Previews", 1).get(), u"Size", &size), S_OK);
    EXPECT_EQ(size->lVal, 12);
    EXPECT_EQ(Get(preview.get(), u"Size", &size), S_OK);
  }
}

TEST_F(ImportFileTest, SatImportGivesTheVolumeAndThePreviewAndRebuildsTheCollections) {
  ComPtr<IDispatch> m3d = CreateByProgId(u"Palvio.M3DDescr");
  ComPtr<IDispatch> leo = CallForObject(m3d.get(), u"AddLEODescr");
  std::vector<uint8_t> bmp = SolidBmp(10, 20, 0x00FF00);
  FileIn("sat", "column.bmp", std::string(bmp.begin(), bmp.end()));
  const std::u16string sat = FileIn("sat", "column.sat", kSatHeader + "LES_Attribute-pvo-attrib a b c d 5 #\n");
  ASSERT_EQ(Call(m3d.get(), u"ImportFile", {Var::Str(sat)}), S_OK);
  EXPECT_EQ(GetLong(m3d.get(), u"GeometryType"), GT_VOLUME);
  Var ids;
  ASSERT_EQ(Get(m3d.get(), u"LeoIDs", &ids), S_OK);
  EXPECT_EQ(ids.IntegersOf(), std::vector<LONG>{5});
  EXPECT_EQ(CountOf(m3d.get(), u"Previews"), 1);
  // The LEO record stays; its object is a new one.
  ASSERT_EQ(CountOf(m3d.get(), u"LEODescrs"), 1);
  EXPECT_NE(ItemOf(m3d.get(), u"LEODescrs", 0).get(), leo.get());
  Var name;
  EXPECT_EQ(Get(leo.get(), u"Name", &name), RPC_E_DISCONNECTED);
}

// The example scene: one merged triangle geometry with its texture for a
// one-body descriptor, one data item per mesh for a composite.
TEST_F(ImportFileTest, SceneImportsIntoOneBodyOrOneDataItemPerMesh) {
  ComPtr<IDispatch> m3d = CreateByProgId(u"Palvio.M3DDescr");
  ASSERT_EQ(Call(m3d.get(), u"ImportFile", {Var::Str(Example())}), S_OK);
  EXPECT_EQ(GetLong(m3d.get(), u"GeometryType"), GT_SURFACE);
  EXPECT_EQ(CountOf(m3d.get(), u"TextureDescrs"), 1);
  Var used;
  ASSERT_EQ(Get(m3d.get(), u"UsedTextures", &used), S_OK);
  Var textureId;
  ASSERT_EQ(Get(ItemOf(m3d.get(), u"TextureDescrs", 0).get(), u"TextureID", &textureId), S_OK);
  const std::vector<std::u16string> ids = used.TextsOf();
  EXPECT_NE(std::find(ids.begin(), ids.end(), textureId.Text()), ids.end());

  ComPtr<IDispatch> m4d = CreateByProgId(u"Palvio.M4DDescr");
  ComPtr<IDispatch> before = CallForObject(m4d.get(), u"AddDataItemDescr");
  ASSERT_EQ(Call(m4d.get(), u"ImportFile", {Var::Str(Example())}), S_OK);
  ASSERT_EQ(CountOf(m4d.get(), u"DataItemDescrs"), 3);
  EXPECT_NE(ItemOf(m4d.get(), u"DataItemDescrs", 0).get(), before.get());
  Var name;
  ASSERT_EQ(Get(ItemOf(m4d.get(), u"DataItemDescrs", 2).get(), u"GeometryType", &name), S_OK);
  EXPECT_EQ(name->lVal, GT_SURFACE);
}

TEST_F(ImportFileTest, DocumentImportReplacesTheContent) {
  ComPtr<IDispatch> source = CreateByProgId(u"Palvio.M3DDescr");
  ComPtr<IDispatch> leo = CallForObject(source.get(), u"AddLEODescr");
  ASSERT_EQ(Put(leo.get(), u"Name", Var::Str(u"from file")), S_OK);
  const std::u16string path = FromUtf8(ScratchPath(".m3d").string());
  ASSERT_EQ(Call(source.get(), u"SaveFile", {Var::Str(path)}), S_OK);

  ComPtr<IDispatch> target = CreateByProgId(u"Palvio.M3DDescr");
  CallForObject(target.get(), u"AddTextureDescr");
  ASSERT_EQ(Call(target.get(), u"ImportFile", {Var::Str(path)}), S_OK);
  EXPECT_EQ(CountOf(target.get(), u"TextureDescrs"), 0);
  ASSERT_EQ(CountOf(target.get(), u"LEODescrs"), 1);
  Var name;
  ASSERT_EQ(Get(ItemOf(target.get(), u"LEODescrs", 0).get(), u"Name", &name), S_OK);
  EXPECT_EQ(name.Text(), u"from file");
}

}  // namespace
