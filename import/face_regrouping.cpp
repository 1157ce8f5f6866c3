/*
 * Picks one material for each face from the group lists, then sorts a list of face indices instead
 * of the faces themselves. That one order is applied to the faces and to the smoothing values, so
 * the two stay in step. The old groups supply the material indices and are cleared once the order
 * stands; new groups are then cut from the sorted faces.
 */
#include "import/face_regrouping.h"

#include <algorithm>
#include <numeric>

void RegroupFaces(Mesh3ds& mesh, const std::vector<FaceIndexList3ds>& groupFaces,
                  const std::vector<Material3ds>& materials) {
  const size_t faceCount = mesh.faces.size();
  if (mesh.groups.empty()) {
    FaceGroup3ds all;
    all.materialIndex = -1;
    all.faceCount = uint32_t(faceCount);
    mesh.groups.push_back(all);
    if (mesh.smoothing.empty()) return;
  }

  // Each face takes the material of the last group that lists it.
  std::vector<int32_t> faceMaterial(faceCount, -1);
  for (size_t g = 0; g < mesh.groups.size() && g < groupFaces.size(); ++g) {
    const FaceIndexList3ds& list = groupFaces[g];
    for (size_t i = 0; i < list.count; ++i) {
      const size_t face = list.At(i);
      // An index past the last face is dropped, and a later group overwrites an earlier one.
      if (face < faceCount) faceMaterial[face] = mesh.groups[g].materialIndex;
    }
  }
  const auto firstWithMaterial =
      std::find_if(faceMaterial.begin(), faceMaterial.end(), [](int32_t m) { return m != -1; });
  // Faces still at -1 join the first face that has a material: -1, 2, -1, 1 becomes 2, 2, 2, 1.
  // When no face has one, all take 0.
  const int32_t fallback = firstWithMaterial == faceMaterial.end() ? 0 : *firstWithMaterial;
  std::replace(faceMaterial.begin(), faceMaterial.end(), -1, fallback);

  const bool smoothed = !mesh.smoothing.empty();
  // Smoothing values, when present, must cover every face, as they are indexed by face number.
  auto smoothingOf = [&](size_t face) { return smoothed ? mesh.smoothing[face] : 0u; };
  std::vector<uint32_t> order(faceCount);
  std::iota(order.begin(), order.end(), 0u);
  // order[i] is the old index of the face that ends up at position i; faces equal in both keys
  // keep their file order.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (faceMaterial[a] != faceMaterial[b]) return faceMaterial[a] < faceMaterial[b];
    return smoothingOf(a) < smoothingOf(b);
  });

  std::vector<Face3ds> faces(faceCount);
  for (size_t i = 0; i < faceCount; ++i) faces[i] = mesh.faces[order[i]];
  mesh.faces.swap(faces);
  if (smoothed) {
    std::vector<uint32_t> smoothing(faceCount);
    for (size_t i = 0; i < faceCount; ++i) smoothing[i] = mesh.smoothing[order[i]];
    mesh.smoothing.swap(smoothing);
  }

  mesh.groups.clear();
  // Sorted materials 0, 0, 2 give a run of two faces from 0 and a run of one face from 2. Without
  // faces no group is left.
  for (size_t first = 0; first < faceCount;) {
    const int32_t material = faceMaterial[order[first]];
    size_t end = first + 1;
    while (end < faceCount && faceMaterial[order[end]] == material) ++end;
    FaceGroup3ds run;
    if (material >= 0 && size_t(material) < materials.size()) run.materialName = materials[size_t(material)].name;
    run.materialIndex = material;
    run.firstFace = uint32_t(first);
    run.faceCount = uint32_t(end - first);
    mesh.groups.push_back(std::move(run));
    first = end;
  }
}
