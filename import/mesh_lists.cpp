/*
 * Turns one parsed 3DS mesh into flat lists of vertices, texture coordinates, normals and six-word
 * face records. The normalised local axes first decide whether the mesh is mirrored, and that one
 * flag then steers the vertex positions, the sign of the normals and the corner order. Vertices
 * have to be complete before the faces are walked, because the index checks, the degenerate checks
 * and the normals all work on the stored, possibly reflected, points.
 */
#include "import/mesh_lists.h"

#include <algorithm>
#include <cmath>

#include "geometry/huddle_geom_base.h"

namespace {

CVec3D operator-(const CVec3D& a, const CVec3D& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
CVec3D operator+(const CVec3D& a, const CVec3D& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
CVec3D operator*(double s, const CVec3D& a) { return {s * a.x, s * a.y, s * a.z}; }
double Dot(const CVec3D& a, const CVec3D& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
CVec3D Cross(const CVec3D& a, const CVec3D& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(const CVec3D& a) { return std::sqrt(Dot(a, a)); }
CVec3D Widened(const float v[3]) { return {v[0], v[1], v[2]}; }

// An axis of practically zero length stays as it is.
CVec3D Normalised(const CVec3D& axis) {
  constexpr double kEpsilon = 2.220446049250313e-15;
  if (std::fabs(axis.x) < kEpsilon && std::fabs(axis.y) < kEpsilon && std::fabs(axis.z) < kEpsilon) return axis;
  return (1.0 / Length(axis)) * axis;
}

bool SamePoint(const CVec3D& a, const CVec3D& b) {
  constexpr double kTolerance = 1e-6;
  return std::fabs(a.x - b.x) < kTolerance && std::fabs(a.y - b.y) < kTolerance && std::fabs(a.z - b.z) < kTolerance;
}

}  // namespace

MeshLists BuildMeshLists(const Mesh3ds& mesh) {
  MeshLists lists;
  const CVec3D x = Normalised(Widened(mesh.axes.x));
  const CVec3D y = Normalised(Widened(mesh.axes.y));
  const CVec3D z = Normalised(Widened(mesh.axes.z));
  const CVec3D origin = Widened(mesh.axes.origin);
  // The triple product is negative for left-handed axes: X = (-1, 0, 0), Y = (0, 1, 0), Z = (0, 0,
  // 1) gives X x Y = (0, 0, -1) and so -1. An axis of exactly zero length gives 0, which counts as
  // not mirrored.
  lists.mirrored = Dot(Cross(x, y), z) < 0;

  // A mirrored mesh is reflected back across the plane of its Y and Z axes.
  lists.vertices.reserve(mesh.vertices.size());
  for (const Point3ds& p : mesh.vertices) {
    CVec3D point{p.x, p.y, p.z};
    if (lists.mirrored) {
      const CVec3D d = point - origin;
      // With origin (1, 0, 0) and X = (-1, 0, 0), the vertex (3, 2, 3) has d = (2, 2, 3) and
      // Dot(d, x) = -2, so its x becomes 1 - 2 = -1.
      point = origin - Dot(d, x) * x + Dot(d, y) * y + Dot(d, z) * z;
    }
    lists.vertices.push_back(point);
  }

  lists.texCoords.reserve(mesh.vertices.size());
  for (size_t i = 0; i < mesh.vertices.size(); ++i) {
    if (i < mesh.texCoords.size())
      lists.texCoords.emplace_back(mesh.texCoords[i].u, mesh.texCoords[i].v);
    else
      lists.texCoords.emplace_back(0.0, 0.0);
  }

  const size_t vertexCount = lists.vertices.size();
  for (const FaceGroup3ds& group : mesh.groups) {
    lists.usedMaterials.insert(group.materialIndex);
    // The range is cut at the mesh's face count, so a group that starts there or later adds no
    // face.
    const size_t end = std::min<size_t>(size_t(group.firstFace) + group.faceCount, mesh.faces.size());
    for (size_t f = group.firstFace; f < end; ++f) {
      const Face3ds& face = mesh.faces[f];
      if (face.a >= vertexCount || face.b >= vertexCount || face.c >= vertexCount) {
        ++lists.facesSkipped;
        continue;
      }
      const CVec3D& a = lists.vertices[face.a];
      const CVec3D& b = lists.vertices[face.b];
      const CVec3D& c = lists.vertices[face.c];
      CVec3D normal = Cross(b - a, c - a);
      const double length = Length(normal);
      if (SamePoint(a, b) || SamePoint(a, c) || SamePoint(b, c) || length < 1e-7) {
        ++lists.facesSkipped;
        continue;
      }
      // Reflection reverses the winding, so the negative factor and the swap of B and C below
      // belong together. Reflected corners (1, 2, 3), (-1, 2, 3), (1, 5, 3) give the product (0,
      // 0, -6), which -1/6 scales to (0, 0, 1).
      normal = (lists.mirrored ? -1.0 / length : 1.0 / length) * normal;
      // Taken before the push, so it is the position the normal gets; skipped faces use up no
      // index.
      const uint32_t normalIndex = uint32_t(lists.normals.size());
      lists.normals.push_back(normal);
      const uint32_t material = group.materialIndex == -1 ? 0u : uint32_t(group.materialIndex);
      const uint32_t second = lists.mirrored ? face.c : face.b;
      const uint32_t third = lists.mirrored ? face.b : face.c;
      lists.faceData.insert(lists.faceData.end(), {normalIndex, material, face.a, second, third, kFaceTerminator});
    }
  }
  return lists;
}
