// The direct form of the triangle-pair merge: every face is compared with
// every later face. Quadratic; kept as the yardstick the indexed form in
// triangle_pair_merge.cpp must match exactly (tests and benchmarks).
#pragma once

#include <utility>
#include <vector>

#include "geometry/triangle_pair_rules.h"

namespace triangle_pairs {

inline void MergeTrianglePairsReference(const std::vector<CVec3D>& positions, std::vector<HuddleFace>& faces) {
  std::vector<HuddleFace> result;
  for (size_t f = 0; f < faces.size(); ++f) {
    HuddleFace& first = faces[f];
    if (first.VertexIndices.empty()) continue;
    CVec3D firstNormal;
    bool merged = false;
    if (IsMergeableTriangle(first, positions, &firstNormal)) {
      for (size_t g = f + 1; g < faces.size() && !merged; ++g) {
        HuddleFace& second = faces[g];
        CVec3D secondNormal;
        if (second.MaterialIndex != first.MaterialIndex) continue;
        if (!IsMergeableTriangle(second, positions, &secondNormal)) continue;
        if (!NormalsClose(firstNormal, secondNormal)) continue;
        for (int i = 0; i < 3 && !merged; ++i) {
          const CVec3D& a = positions[first.VertexIndices[i]];
          const CVec3D& b = positions[first.VertexIndices[(i + 1) % 3]];
          for (int j = 0; j < 3 && !merged; ++j) {
            const CVec3D& c = positions[second.VertexIndices[j]];
            const CVec3D& d = positions[second.VertexIndices[(j + 1) % 3]];
            if (PositionsNear(a, d) && PositionsNear(b, c)) {
              result.push_back(MergedQuad(first, i, second, j));
              second = HuddleFace{{}, 0, 0};
              merged = true;
            }
          }
        }
      }
    }
    if (!merged) result.push_back(std::move(first));
  }
  faces = std::move(result);
}

}  // namespace triangle_pairs
