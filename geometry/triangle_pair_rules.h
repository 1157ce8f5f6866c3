// The tests that decide whether two triangles of a geometry form one
// quadrilateral: equal material, nearly equal unit normals, and one edge run
// in opposite directions through (nearly) equal positions.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/huddle_face.h"
#include "geometry/vec3d.h"

namespace triangle_pairs {

// Per-component tolerances, both compared with a strict less-than.
inline constexpr double kNormalTolerance = 0.001;
inline constexpr double kPositionTolerance = 2.220446049250313e-15;  // ten machine epsilons

inline bool PositionsNear(const CVec3D& a, const CVec3D& b) {
  return std::fabs(a.x - b.x) < kPositionTolerance && std::fabs(a.y - b.y) < kPositionTolerance &&
         std::fabs(a.z - b.z) < kPositionTolerance;
}

inline bool NormalsClose(const CVec3D& a, const CVec3D& b) {
  return std::fabs(a.x - b.x) < kNormalTolerance && std::fabs(a.y - b.y) < kNormalTolerance &&
         std::fabs(a.z - b.z) < kNormalTolerance;
}

inline CVec3D Cross(const CVec3D& a, const CVec3D& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Unit normal of a triangle from the sum P2xP0 + P0xP1 + P1xP2. False when
// the sum has zero length: such a triangle never merges.
inline bool UnitNormal(const CVec3D& p0, const CVec3D& p1, const CVec3D& p2, CVec3D* normal) {
  const CVec3D a = Cross(p2, p0), b = Cross(p0, p1), c = Cross(p1, p2);
  const CVec3D sum{a.x + b.x + c.x, a.y + b.y + c.y, a.z + b.z + c.z};
  const double length = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
  if (length == 0.0) return false;
  *normal = {sum.x / length, sum.y / length, sum.z / length};
  return true;
}

// A face that may take part in a merge: three vertex indices that all name a
// vertex, and a unit normal. Its normal is stored in *normal.
inline bool IsMergeableTriangle(const HuddleFace& face, const std::vector<CVec3D>& positions, CVec3D* normal) {
  if (face.VertexIndices.size() != 3) return false;
  for (int32_t index : face.VertexIndices)
    if (index < 0 || static_cast<size_t>(index) >= positions.size()) return false;
  const int32_t* v = face.VertexIndices.data();
  return UnitNormal(positions[v[0]], positions[v[1]], positions[v[2]], normal);
}

// The quadrilateral of triangle f whose edge i is shared with edge j of g:
// it starts at the edge's end, runs through f's third vertex to the edge's
// start and through g's third vertex back.
inline HuddleFace MergedQuad(const HuddleFace& f, int i, const HuddleFace& g, int j) {
  HuddleFace quad;
  quad.VertexIndices = {f.VertexIndices[(i + 1) % 3], f.VertexIndices[(i + 2) % 3], f.VertexIndices[i],
                        g.VertexIndices[(j + 2) % 3]};
  quad.NormalIndex = f.NormalIndex;
  quad.MaterialIndex = f.MaterialIndex;
  return quad;
}

}  // namespace triangle_pairs
