/*
 * Converts small 3DS files built in memory against a scratch folder of picture files, then
 * examines the document. Stored geometry is checked by loading its bytes again and by collecting
 * the texture ids found in them, which ties each geometry to the texture records beside it. The
 * cases cover both conversion modes, textures that fail to import, scenes without meshes, and
 * StoreGeometry by itself.
 */
#include "import/scene_conversion.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "geometry/geometry_bytes.h"
#include "import/import_test_support.h"
#include "model/model3d_descr.h"
#include "model/stream_transfer.h"
#include "platform/memory/global_memory.h"
#include "platform/memory/hglobal_stream.h"
#include "platform/com/utf.h"
#include "storage/mem_archive.h"
#include "testing/test_support.h"

using namespace importtest;
namespace fs = std::filesystem;

namespace {

// A folder with the scene's picture files: WOOD.BMP is found as Wood.bmp,
// maps\OAK.BMP as Maps/Oak.bmp; broken.bmp is no picture.
struct SceneFolder {
  // Set before the constructor body runs, which creates the folder and writes the files into it.
  fs::path folder = vantrel::testing::ScratchPath("scene");
  SceneFolder() {
    fs::create_directories(folder / "Maps");
    vantrel::testing::WriteFileBytes(folder / "Wood.bmp", TinyBmp(0x804020));
    vantrel::testing::WriteFileBytes(folder / "Maps" / "Oak.bmp", TinyBmp(0x102030));
    // Begins with the BMP signature but stops after five bytes, short of the file header, so it is
    // found and then fails to import.
    vantrel::testing::WriteFileBytes(folder / "broken.bmp", {'B', 'M', 1, 2, 3});
  }
  // No scene.3ds is written. The path tells the conversion where to look for textures, while the
  // scene itself comes from bytes in memory.
  std::u16string ScenePath() const { return FromUtf8((folder / "scene.3ds").string()); }
  std::u16string File(const std::string& name) const { return FromUtf8((folder / name).string()); }
};

CHuddleGeomBase GeometryOfBytes(const GeometryBytes* bytes) {
  CHuddleGeomBase geometry;
  EXPECT_TRUE(bytes);
  // EXPECT_TRUE does not stop the function, and the ASSERT macros cannot be used in one that
  // returns a value, so a missing geometry needs its own way out.
  if (!bytes) return geometry;
  std::vector<uint8_t> copy(*bytes);
  CMemArchive archive(copy.data(), uint32_t(copy.size()), ArchiveMode::Load);
  EXPECT_TRUE(geometry.LoadStream(archive));
  return geometry;
}

// Collects the ids from the stored bytes rather than from the material list. GUID_NULL in the
// result stands for a material without a texture.
GuidSet TextureIdsOf(const CModel3DDescrBase& target) {
  GuidSet ids;
  const GeometryBytes* bytes = target.GetGeometry();
  EXPECT_TRUE(bytes);
  if (bytes) {
    EXPECT_EQ(CollectTextureIdsOfGeometryBytes(bytes->data(), bytes->size(), &ids), S_OK);
  }
  return ids;
}

// One triangle in one material, moved to z = offset so that a test can tell which mesh a loaded
// geometry came from.
MeshSpec MeshOf(const std::string& name, const std::string& material, float offset) {
  MeshSpec m = TriangleMesh(name);
  for (Point3ds& p : m.vertices) p.z = offset;
  m.groups = {{material, {0}}};
  return m;
}

// Without a report argument the conversion gets a null report, so those tests also run it without
// one.
HRESULT Convert(const std::vector<uint8_t>& file, const std::u16string& scenePath, bool oneBody,
                CModel3DDescr* document, ImportReport* report = nullptr) {
  Scene3ds scene = Parsed(file);
  return ConvertScene(scene, scenePath.c_str(), oneBody, document, report);
}

}  // namespace

TEST(SceneConversion, OneBodyMergesMeshesAndImportsTexturesInMaterialOrder) {
  SceneFolder dir;
  // The meshes use wood first and oak last, while the materials are listed with oak at 0 and wood
  // at 2. Records made in order of use would put wood first.
  const auto file = SceneFile({{"oak", 0, 0, 0, "maps\\OAK.BMP"}, {"plain", 1, 1, 1}, {"wood", 0, 0, 0, "WOOD.BMP"}},
                              {MeshOf("a", "wood", 0), MeshOf("b", "plain", 1), MeshOf("c", "oak", 2)});
  CModel3DDescr document;
  ImportReport report;
  ASSERT_EQ(Convert(file, dir.ScenePath(), true, &document, &report), S_OK);

  // Records in ascending material index, named after the file in lower case.
  ASSERT_EQ(document.GetTextureCount(), 2u);
  EXPECT_EQ(document.GetTexture(0)->GetParams().Name, u"oak");
  EXPECT_EQ(document.GetTexture(1)->GetParams().Name, u"wood");
  for (uint32_t i = 0; i < 2; ++i) EXPECT_FALSE(document.GetTexture(i)->GetPictureBytes().empty());
  // The null id comes from the material plain; the other two must be the ids of the records just
  // checked.
  EXPECT_EQ(TextureIdsOf(document), (GuidSet{GUID_NULL, document.GetTexture(0)->GetParams().TextureID,
                                             document.GetTexture(1)->GetParams().TextureID}));

  CHuddleGeomBase geometry = GeometryOfBytes(document.GetGeometry());
  EXPECT_EQ(geometry.Vertices.size(), 9u);
  EXPECT_EQ(geometry.Faces.size(), 3u);
  // Three and not nine: merging must not repeat the material list for each mesh.
  EXPECT_EQ(geometry.Materials.size(), 3u);
  EXPECT_EQ(document.GetDataItemCount(), 0u);

  EXPECT_EQ(report.meshesRead, 3u);
  EXPECT_EQ(report.verticesRead, 9u);
  EXPECT_EQ(report.facesRead, 3u);
  // The skipped faces are summed over the three meshes, and none is expected here.
  EXPECT_EQ(report.facesSkipped, 0u);
  EXPECT_EQ(report.textureFilesFound, 2u);
  EXPECT_TRUE(report.textureProblems.empty());
}

TEST(SceneConversion, CompositeGivesOneItemPerMeshWithItsOwnTextureRecords) {
  SceneFolder dir;
  // "T\xE9" "ble" is Windows-1252 text.
  const auto file = SceneFile({{"wood", 0, 0, 0, "WOOD.BMP"}, {"plain"}}, {MeshOf("Chair", "wood", 0),
                                                                           MeshOf("T\xE9"
                                                                                  "ble",
                                                                                  "wood", 1),
                                                                           MeshOf("Lamp", "plain", 2)});
  CModel3DDescr document;
  ASSERT_EQ(Convert(file, dir.ScenePath(), false, &document), S_OK);
  ASSERT_EQ(document.GetDataItemCount(), 3u);
  EXPECT_EQ(document.GetDataItem(0)->GetM3DName(), u"Chair");
  EXPECT_EQ(document.GetDataItem(1)->GetM3DName(), u"T\u00E9ble");
  EXPECT_EQ(document.GetDataItem(2)->GetM3DName(), u"Lamp");
  // In a composite the document itself gets neither texture records nor geometry; everything lies
  // in its items.
  EXPECT_EQ(document.GetTextureCount(), 0u);
  EXPECT_FALSE(document.GetGeometry());

  // A material shared by two meshes: a record in each item, each geometry with its own record's id.
  for (uint32_t i = 0; i < 2; ++i) {
    const CDataItemDescr& item = *document.GetDataItem(i);
    ASSERT_EQ(item.GetTextureCount(), 1u);
    EXPECT_EQ(item.GetTexture(0)->GetParams().Name, u"wood");
    // Exactly one id is expected, without GUID_NULL, although the scene also has the untextured
    // material plain: a material this mesh does not use adds no id.
    EXPECT_EQ(TextureIdsOf(item), GuidSet{item.GetTexture(0)->GetParams().TextureID});
  }
  // The same file is imported once for each item, and each import must give its record a new id.
  EXPECT_NE(document.GetDataItem(0)->GetTexture(0)->GetParams().TextureID,
            document.GetDataItem(1)->GetTexture(0)->GetParams().TextureID);
  EXPECT_EQ(document.GetDataItem(2)->GetTextureCount(), 0u);
  EXPECT_EQ(TextureIdsOf(*document.GetDataItem(2)), GuidSet{GUID_NULL});
  // The second mesh was built at z = 1, so this fails if an item gets another mesh's geometry.
  EXPECT_EQ(GeometryOfBytes(document.GetDataItem(1)->GetGeometry()).Vertices[0].z, 1.0);
}

TEST(SceneConversion, ATextureThatDoesNotImportLeavesAnEmptyRecordAndNoId) {
  SceneFolder dir;
  const auto file = SceneFile({{"bad", 0, 0, 0, "broken.bmp"}}, {MeshOf("a", "bad", 0)});
  // The outcome must be the same in both modes; only the place of the record differs, the document
  // or its first item.
  for (bool oneBody : {true, false}) {
    CModel3DDescr document;
    ImportReport report;
    ASSERT_EQ(Convert(file, dir.ScenePath(), oneBody, &document, &report), S_OK);
    const CModel3DDescrBase& target =
        oneBody ? static_cast<const CModel3DDescrBase&>(document) : *document.GetDataItem(0);
    // The record stays in the list, emptied, and the conversion still answers S_OK.
    ASSERT_EQ(target.GetTextureCount(), 1u);
    EXPECT_TRUE(target.GetTexture(0)->GetPictureBytes().empty());
    EXPECT_EQ(target.GetTexture(0)->GetParams().TextureID, GUID_NULL);
    EXPECT_EQ(TextureIdsOf(target), GuidSet{GUID_NULL});
    ASSERT_EQ(report.textureProblems.size(), 1u);
    // The report gives the name as the 3DS file has it and, next to it, the full path that was
    // tried.
    EXPECT_EQ(report.textureProblems[0].name, u"broken.bmp");
    EXPECT_EQ(report.textureProblems[0].path, dir.File("broken.bmp"));
    EXPECT_TRUE(FAILED(report.textureProblems[0].result));
  }
}

TEST(SceneConversion, AFailedTextureClearsTheIdAnEarlierItemLeftOnTheMaterial) {
  SceneFolder dir;
  Scene3ds scene = Parsed(SceneFile({{"shared"}}, {MeshOf("second", "shared", 0)}));
  // Calls ConvertComposite directly, because ConvertScene makes its own material list and leaves
  // no way to put an earlier id into it.
  std::vector<CMaterial> materials(1);
  const GUID earlier = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  materials[0].SetTexID(earlier);
  CModel3DDescr document;
  // The scene's material names no texture file; the map entry alone causes the import, which fails
  // on broken.bmp and must clear the id set above.
  ASSERT_EQ(ConvertComposite(scene, materials, TextureMap{{0, dir.File("broken.bmp")}}, &document, nullptr), S_OK);
  ASSERT_EQ(document.GetDataItemCount(), 1u);
  EXPECT_EQ(TextureIdsOf(*document.GetDataItem(0)), GuidSet{GUID_NULL});
}

TEST(SceneConversion, OneBodySceneWithoutMeshIsRefusedAndChangesNothing) {
  SceneFolder dir;
  CModel3DDescr document;
  EXPECT_EQ(Convert(SceneFile({{"wood", 0, 0, 0, "WOOD.BMP"}}, {}), dir.ScenePath(), true, &document),
            HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  // The picture for wood does exist in the folder, so a record would appear here if textures were
  // imported before the check for meshes.
  EXPECT_EQ(document.GetTextureCount(), 0u);
  EXPECT_FALSE(document.GetGeometry());

  // The composite import adds one item per mesh: none.
  EXPECT_EQ(Convert(SceneFile({{"wood"}}, {}), dir.ScenePath(), false, &document), S_OK);
  EXPECT_EQ(document.GetDataItemCount(), 0u);
}

TEST(SceneConversion, StoreGeometryReplacesTheGeometryBytes) {
  CHuddleGeomBase geometry;
  geometry.Vertices = {{1, 2, 3}};
  CModel3DDescr document;
  // Three bytes that are no geometry, so the header check below fails if they are kept or added
  // to.
  document.SetGeometry(std::make_unique<GeometryBytes>(GeometryBytes{'o', 'l', 'd'}));
  ASSERT_EQ(StoreGeometry(geometry, &document), S_OK);
  const GeometryBytes& bytes = *document.GetGeometry();
  ASSERT_GE(bytes.size(), kHuddleGeomHeaderSize);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + kHuddleGeomHeaderSize), kHuddleGeomHeader);
  EXPECT_EQ(GeometryOfBytes(&bytes).Vertices, geometry.Vertices);

  // Every list filled: the stored bytes are exactly the geometry's stream form.
  geometry.TexCoords = {{0.5, 0.25}};
  geometry.Normals = {{0, 0, 1}};
  // A single face with all three corners on the only vertex is enough, as the test compares bytes
  // and not shapes.
  geometry.Faces.resize(1);
  geometry.Faces[0].VertexIndices = {0, 0, 0};
  geometry.Materials.resize(2);
  ASSERT_EQ(StoreGeometry(geometry, &document), S_OK);
  ComPtr<IStream> stream;
  // TRUE makes the stream own its memory block and free it on release. The block fetched below is
  // therefore only locked and unlocked, and the stream must outlive its use.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  ASSERT_EQ(StreamTransfer(stream.get(), ArchiveMode::Store, [&](CArchiveBase& ar) { geometry.SaveStream(ar); }), S_OK);
  HGLOBAL block = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(stream.get(), &block), S_OK);
  const auto* streamed = static_cast<const uint8_t*>(GlobalLock(block));
  // The stream form is written without the counting pass, so a difference between the two passes
  // of StoreGeometry would show here.
  EXPECT_EQ(*document.GetGeometry(), GeometryBytes(streamed, streamed + GlobalSize(block)));
  GlobalUnlock(block);
}
