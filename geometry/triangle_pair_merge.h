// Merges pairs of neighbouring coplanar triangles into quadrilaterals.
#pragma once

#include <vector>

#include "geometry/huddle_face.h"
#include "geometry/vec3d.h"

namespace triangle_pairs {

// For each face in order: a face without vertices is dropped, a face that is
// not a triangle is kept; a triangle is merged with the first later triangle
// of the same material and a nearly equal unit normal that runs one of its
// edges in the opposite direction through nearly equal positions (edges tried
// in order, see triangle_pair_rules.h). The quadrilateral takes the first
// triangle's place and the second triangle disappears. Triangles with a
// vertex index outside the vertex list never merge.
//
// Finds each partner through an index of the edges by the positions of their
// end points, so the cost grows about linearly with the number of faces; the
// result is exactly that of comparing every face with every later face.
void MergeTrianglePairs(const std::vector<CVec3D>& positions, std::vector<HuddleFace>& faces);

}  // namespace triangle_pairs
