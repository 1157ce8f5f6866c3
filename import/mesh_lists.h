// The lists a 3DS mesh gives for building a triangle geometry: vertices
// (reflected back for a mirrored mesh), one texture coordinate per vertex,
// one normal per kept face, and the face data records.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "geometry/vec2d.h"
#include "geometry/vec3d.h"
#include "import/parse_3ds.h"

struct MeshLists {
  std::vector<CVec3D> vertices;
  std::vector<CVec2D> texCoords;
  std::vector<CVec3D> normals;
  // Per kept face: normal index, material index (-1 becomes 0), vertex
  // indices A, B, C (A, C, B for a mirrored mesh), 0xFFFFFFFF.
  std::vector<uint32_t> faceData;
  std::set<int32_t> usedMaterials;  // of every group, kept faces or not
  uint32_t facesSkipped = 0;
  bool mirrored = false;
};

inline constexpr size_t kFaceRecordWords = 6;

// Faces are skipped when a vertex index is at or past the vertex count, when
// two corners lie within 1e-6 of each other in every coordinate, and when
// the corners are on one line (|(B - A) x (C - A)| < 1e-7). Throws
// std::bad_alloc when memory runs out.
MeshLists BuildMeshLists(const Mesh3ds& mesh);
