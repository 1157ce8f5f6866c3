/*
 * Runs the importer on small files written to scratch folders and checks both the HRESULT and what
 * ends up in the document. The first tests cover the choice of handler, its table order and the
 * 3DS and document handlers. The SatImport tests then place sibling files beside a SAT file and
 * use the preview count to tell which sibling the search picked. Files have to be written before
 * each import, since the importer works from the path alone.
 */
#include "import/model_importer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "import/import_test_support.h"
#include "model/model3d_descr.h"
#include "platform/com/unknown.h"
#include "platform/com/utf.h"
#include "platform/memory/file_stream.h"
#include "testing/test_support.h"

using namespace importtest;
namespace fs = std::filesystem;

namespace {

// Has no end marker of its own; the import is expected to add one, which the exact comparison of
// the geometry bytes checks.
const std::string kSat = "700 0 1 0\r\n@7 ACIS 7.0 NT\r\nbody $-1 $1 $-1 #";

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::u16string Wide(const fs::path& path) { return FromUtf8(path.string()); }

HRESULT ImportFile(const fs::path& path, CModel3DDescr* document, bool oneBody = true, ImportReport* report = nullptr) {
  return ModelImporter().Import(Wide(path).c_str(), oneBody, document, report);
}

}  // namespace

TEST(ModelImporter, ResultsOfTheDispatch) {
  const fs::path folder = vantrel::testing::ScratchPath("dispatch");
  fs::create_directories(folder);
  const auto scene = SceneFile({}, {TriangleMesh("t")});
  struct Case {
    const char* name;
    std::vector<uint8_t> content;  // no file when empty
    HRESULT expected;
  };
  // The upper-case extensions check that matching ignores case. The .obj row holds a valid scene,
  // so its failure comes from the name and not from the content.
  const Case cases[] = {
      {"model.3DS", scene, S_OK},
      {"missing.3ds", {}, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"model.obj", scene, MakeHResult(0x8007065E)},
      {"missing.obj", {}, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},  // opened before the pattern is matched
      {"plan.dxf", Bytes("0\nSECTION"), E_NOTIMPL},
      {"plan.DWG", Bytes("AC1015"), E_NOTIMPL},
      {"noise.3ds", Bytes("not a scene"), HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
      {"noise.sat", Bytes("no product here"), HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT)},
  };
  for (const Case& c : cases) {
    const fs::path path = folder / c.name;
    if (!c.content.empty()) vantrel::testing::WriteFileBytes(path, c.content);
    // A new document for each case, because a failing handler may leave behind what it has already
    // added.
    CModel3DDescr document;
    EXPECT_EQ(ImportFile(path, &document), c.expected) << c.name;
  }

  // A damaged document answers what its own load answers.
  const fs::path damaged = folder / "noise.m4d";
  vantrel::testing::WriteFileBytes(damaged, Bytes("not a compound file"));
  CModel3DDescr imported, loaded;
  const HRESULT hr = ImportFile(damaged, &imported, false);
  EXPECT_TRUE(FAILED(hr));
  // Compared with a direct load instead of a fixed code, so the test holds whatever error the
  // document chooses for damaged content.
  EXPECT_EQ(hr, loaded.LoadFromFile(Wide(damaged).c_str()));

  CModel3DDescr document;
  EXPECT_EQ(ModelImporter().Import(nullptr, true, &document), E_INVALIDARG);
  EXPECT_EQ(ModelImporter().Import(u"", true, &document), E_INVALIDARG);
  // The path names the scene written by the loop above, so the null document is the only thing
  // wrong with this call.
  EXPECT_EQ(ModelImporter().Import(Wide(folder / "model.3DS").c_str(), true, nullptr), E_POINTER);
}

// The order is part of the contract because the first matching pattern wins. The loop relies on
// the null pattern to end the table.
TEST(ModelImporter, HandlerTableInItsOrder) {
  std::vector<std::u16string> patterns;
  for (const ModelImporter::HandlerEntry* e = ModelImporter::ImportHandlerTable; e->pattern; ++e)
    patterns.push_back(e->pattern);
  EXPECT_EQ(patterns, (std::vector<std::u16string>{u"*.3ds", u"*.dwg", u"*.dxf", u"*.sat", u"*.m3d", u"*.m4d"}));
}

TEST(ModelImporter, ThreeDsFileBecomesOneBodyOrDataItems) {
  const fs::path path = vantrel::testing::ScratchPath("room.3ds");
  // The chair has two faces and the table one, each over three vertices, which gives the 3 faces
  // and 6 vertices expected in the report.
  vantrel::testing::WriteFileBytes(path, SceneFile({{"m"}}, {TriangleMesh("chair", 2), TriangleMesh("table")}));

  CModel3DDescr body;
  ImportReport report;
  ASSERT_EQ(ImportFile(path, &body, true, &report), S_OK);
  ASSERT_TRUE(body.GetGeometry());
  // The 13 characters are the name at the very start of the geometry bytes, so this checks which
  // kind of geometry was built without comparing all of it.
  EXPECT_EQ(std::string(body.GetGeometry()->begin(), body.GetGeometry()->begin() + 13), "PvoHuddleGeom");
  EXPECT_EQ(body.GetDataItemCount(), 0u);
  EXPECT_EQ(report.meshesRead, 2u);
  EXPECT_EQ(report.verticesRead, 6u);
  EXPECT_EQ(report.facesRead, 3u);

  CModel3DDescr composite;
  ASSERT_EQ(ImportFile(path, &composite, false), S_OK);
  ASSERT_EQ(composite.GetDataItemCount(), 2u);
  EXPECT_EQ(composite.GetDataItem(0)->GetM3DName(), u"chair");
  EXPECT_EQ(composite.GetDataItem(1)->GetM3DName(), u"table");
  // With oneBody false the meshes live in the data items, and the document itself gets no
  // geometry.
  EXPECT_FALSE(composite.GetGeometry());
}

TEST(ModelImporter, DocumentFileReplacesTheDocument) {
  const fs::path path = vantrel::testing::ScratchPath("saved.M3D");
  {
    CModel3DDescr saved;
    saved.SetAttribute(u"Maker", u"saved");
    ASSERT_EQ(saved.SaveToFile(Wide(path).c_str()), S_OK);
  }
  CModel3DDescr document;
  // The attribute and the texture are planted so that a load that merged into the old content, and
  // did not replace it, would show up below.
  document.SetAttribute(u"Stale", u"yes");
  document.AddTexture();
  ASSERT_EQ(ImportFile(path, &document), S_OK);
  EXPECT_EQ(document.GetAttribute(u"Maker"), u"saved");
  EXPECT_EQ(document.GetAttribute(u"Stale"), u"");
  EXPECT_EQ(document.GetTextureCount(), 0u);
}

// Gives each test a folder and short helpers that take bare file names. The preview tests count on
// finding only their own files there, since a leftover sibling with the same base name could be
// picked as the preview.
class SatImport : public ::testing::Test {
 protected:
  fs::path folder_ = vantrel::testing::ScratchPath("sat");
  void SetUp() override { fs::create_directories(folder_); }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    vantrel::testing::WriteFileBytes(folder_ / name, bytes);
  }
  HRESULT Import(const std::string& name, CModel3DDescr* document) { return ImportFile(folder_ / name, document); }
};

TEST_F(SatImport, AloneInItsFolderGivesTheVolumeAndNoPreview) {
  Write("x.sat", Bytes(kSat));
  CModel3DDescr document;
  ASSERT_EQ(Import("x.sat", &document), S_OK);
  EXPECT_EQ(document.GetPreviewCount(), 0u);
  ASSERT_TRUE(document.GetGeometry());
  EXPECT_EQ(*document.GetGeometry(), Bytes(kSat + "\r\nEnd-of-ACIS-data"));
}

TEST_F(SatImport, FoldersAndSatFilesAreSkippedAndAnyOtherExtensionIsOffered) {
  Write("x.sat", Bytes(kSat));
  // The only candidate left: x.sat is excluded by its extension, x.old is a folder and y.bmp has
  // another base name. The single preview must therefore come from this file, although its name
  // contains .SAT.
  Write("x.SAT.bak", TinyBmp());
  fs::create_directory(folder_ / "x.old");
  Write("y.bmp", TinyBmp());  // another base name
  CModel3DDescr document;
  ASSERT_EQ(Import("x.sat", &document), S_OK);
  EXPECT_EQ(document.GetPreviewCount(), 1u);
}

TEST_F(SatImport, SearchStopsAtTheFirstSiblingThatOpens) {
  Write("lamp.sat", Bytes(kSat));
  Write("lamp.aaa", Bytes("notes, no picture"));  // listed before lamp.bmp
  Write("lamp.bmp", TinyBmp());
  CModel3DDescr document;
  ASSERT_EQ(Import("lamp.sat", &document), S_OK);
  EXPECT_EQ(document.GetPreviewCount(), 0u);

  // A sibling that cannot be opened is passed over.
  ComPtr<IStream> held;
  // The exclusive open makes lamp.aaa fail to open for the importer, so the search moves on to
  // lamp.bmp. The stream has to stay held until the second import is done.
  ASSERT_EQ(
      SHCreateStreamOnFileW(Wide(folder_ / "lamp.aaa").c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, held.put()),
      S_OK);
  CModel3DDescr again;
  ASSERT_EQ(Import("lamp.sat", &again), S_OK);
  EXPECT_EQ(again.GetPreviewCount(), 1u);
}

TEST_F(SatImport, BareFileNameSearchesTheCurrentFolder) {
  Write("here.sat", Bytes(kSat));
  Write("here.bmp", TinyBmp());
  const fs::path previous = fs::current_path();
  fs::current_path(folder_);
  CModel3DDescr document;
  // Calls the importer directly because ImportFile would be given a path with a folder. The result
  // is stored and checked only after the working directory, which the whole process shares, has
  // been put back.
  const HRESULT hr = ModelImporter().Import(u"here.sat", true, &document);
  fs::current_path(previous);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(document.GetPreviewCount(), 1u);
}

TEST_F(SatImport, PreviewStaysWhenTheVolumeFails) {
  Write("bad.sat", Bytes("no product name"));
  Write("bad.bmp", TinyBmp());
  CModel3DDescr document;
  EXPECT_EQ(Import("bad.sat", &document), HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT));
  // The preview is added before the SAT text is checked, and the failure does not take it out
  // again.
  EXPECT_EQ(document.GetPreviewCount(), 1u);
}
