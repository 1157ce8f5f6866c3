// 3DS files from arbitrary bytes: the scene reader keeps its invariants (the
// groups of a mesh are its material runs, in order, covering every face;
// smoothing values are one per face or absent), and the whole import into a
// one-body and a composite document answers an HRESULT without harm.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "import/model_importer.h"
#include "import/parse_3ds.h"
#include "model/model3d_descr.h"
#include "platform/com/unknown.h"
#include "platform/com/utf.h"
#include "platform/memory/hglobal_stream.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckScene(const Scene3ds& scene) {
  for (const Mesh3ds& mesh : scene.meshes) {
    Check(mesh.smoothing.empty() || mesh.smoothing.size() == mesh.faces.size());
    uint32_t next = 0;
    int32_t previous = INT32_MIN;
    for (const FaceGroup3ds& group : mesh.groups) {
      Check(group.firstFace == next);
      Check(group.materialIndex > previous);
      Check(group.materialIndex == -1 || size_t(group.materialIndex) < scene.materials.size() ||
            group.materialIndex == 0);
      next += group.faceCount;
      previous = group.materialIndex;
    }
    Check(next == mesh.faces.size());
  }
}

// A scene path in an empty folder of its own, so texture names find nothing
// they should not.
const std::u16string& ScenePath() {
  static const std::u16string path = [] {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "vantrel-import-fuzz";
    std::filesystem::create_directories(folder);
    return FromUtf8((folder / "input.3ds").string());
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  Scene3ds scene;
  Check(Parse3ds(data, size, &scene) == S_OK);
  CheckScene(scene);
  Free3ds(&scene);

  for (bool oneBody : {true, false}) {
    ComPtr<IStream> stream;
    Check(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()) == S_OK);
    if (size) Check(stream->Write(data, static_cast<ULONG>(size), nullptr) == S_OK);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    CModel3DDescr document;
    ImportReport report;
    const HRESULT hr = ModelImporter::Import3ds(stream.get(), ScenePath().c_str(), oneBody, &document, &report);
    Check(hr == S_OK || FAILED(hr));
    if (SUCCEEDED(hr) && oneBody) Check(document.GetGeometry() != nullptr);
    if (SUCCEEDED(hr) && !oneBody) Check(document.GetDataItemCount() == report.meshesRead);
  }
  return 0;
}
