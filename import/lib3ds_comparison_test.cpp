// Every 3DS file of Debian's assimp test models is read by the scene reader
// and by lib3ds, and their meshes compared: names, vertex and face counts
// before any combining. Differences that are known are listed with their
// reason; any other difference fails. Each file is also imported whole, both
// ways, so the sanitizer build sees the full path over real files.
#include <gtest/gtest.h>
#include <lib3ds/file.h>
#include <lib3ds/mesh.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "import/model_importer.h"
#include "import/parse_3ds.h"
#include "model/model3d_descr.h"
#include "platform/com/utf.h"
#include "testing/test_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path kModels = "/usr/share/assimp/models";

struct MeshCounts {
  std::string name;
  uint32_t vertices;
  uint32_t faces;
  bool operator<(const MeshCounts& o) const {
    return std::tie(name, vertices, faces) < std::tie(o.name, o.vertices, o.faces);
  }
  bool operator==(const MeshCounts&) const = default;
};

std::string Describe(const std::vector<MeshCounts>& meshes) {
  std::string text = std::to_string(meshes.size()) + " meshes:";
  for (const MeshCounts& m : meshes)
    text += " [" + m.name + " " + std::to_string(m.vertices) + "v " + std::to_string(m.faces) + "f]";
  return text;
}

// lib3ds keeps its meshes sorted by name, so both lists are compared sorted.
std::vector<MeshCounts> OurMeshes(const fs::path& file) {
  std::vector<uint8_t> bytes = vantrel::testing::ReadFileBytes(file);
  Scene3ds scene;
  EXPECT_EQ(Parse3ds(bytes.data(), bytes.size(), &scene), S_OK);
  std::vector<MeshCounts> meshes;
  for (const Mesh3ds& m : scene.meshes)
    meshes.push_back({m.name, uint32_t(m.vertices.size()), uint32_t(m.faces.size())});
  std::sort(meshes.begin(), meshes.end());
  return meshes;
}

// Null when lib3ds refuses the file.
std::optional<std::vector<MeshCounts>> Lib3dsMeshes(const fs::path& file) {
  Lib3dsFile* loaded = lib3ds_file_load(file.c_str());
  if (!loaded) return std::nullopt;
  std::vector<MeshCounts> meshes;
  for (Lib3dsMesh* m = loaded->meshes; m; m = m->next) meshes.push_back({m->name, m->points, m->faces});
  lib3ds_file_free(loaded);
  std::sort(meshes.begin(), meshes.end());
  return meshes;
}

}  // namespace

TEST(Lib3dsComparison, AssimpTestModels) {
  if (!fs::is_directory(kModels)) GTEST_SKIP() << "assimp-testmodels is not installed (" << kModels << ")";

  // Every 3DS file of the package, relative to its model folder, with the
  // reason where lib3ds reads it differently; empty when both agree.
  const std::map<std::string, std::string> expected = {
      {"3DS/CameraRollAnim.3ds", ""},
      {"3DS/CameraRollAnimWithChildObject.3ds", ""},
      {"3DS/RotatingCube.3DS", ""},
      {"3DS/TargetCameraAnim.3ds", ""},
      {"3DS/cube_with_diffuse_texture.3DS", ""},
      {"3DS/cube_with_specular_texture.3DS", ""},
      {"3DS/cubes_with_alpha.3DS", ""},
      {"3DS/fels.3ds", ""},
      {"3DS/test1.3ds", ""},
      {"invalid/empty.3ds", "lib3ds refuses an empty file; the reader finds no chunk and no mesh"},
  };

  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(kModels)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    if (entry.is_regular_file() && extension == ".3ds") found.push_back(fs::relative(entry.path(), kModels).string());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> listed;
  for (const auto& [name, reason] : expected) listed.push_back(name);
  EXPECT_EQ(found, listed) << "the package's 3DS files and the table differ";

  for (const std::string& name : found) {
    SCOPED_TRACE(name);
    const fs::path file = kModels / name;
    const std::vector<MeshCounts> ours = OurMeshes(file);
    const std::optional<std::vector<MeshCounts>> theirs = Lib3dsMeshes(file);
    const std::string difference =
        !theirs ? "lib3ds refuses the file" : (*theirs == ours ? "" : "lib3ds: " + Describe(*theirs));
    auto known = expected.find(name);
    const std::string reason = known == expected.end() ? "" : known->second;
    std::printf("%s: %s; %s\n", name.c_str(), Describe(ours).c_str(),
                difference.empty() ? "lib3ds agrees" : (difference + " (" + reason + ")").c_str());
    EXPECT_EQ(difference.empty(), reason.empty())
        << "ours: " << Describe(ours) << "; " << (difference.empty() ? "lib3ds agrees" : difference);

    const std::u16string path = FromUtf8(file.string());
    for (bool oneBody : {true, false}) {
      CModel3DDescr document;
      ImportReport report;
      const HRESULT hr = ModelImporter().Import(path.c_str(), oneBody, &document, &report);
      EXPECT_EQ(report.meshesRead, ours.size());
      if (ours.empty() && oneBody) {
        EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
      } else {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(document.GetDataItemCount(), oneBody ? 0u : ours.size());
      }
    }
  }
}
