// One polygon of a triangle geometry.
#pragma once

#include <cstdint>

#include "geometry/index_list.h"

struct HuddleFace {
  IndexList VertexIndices;     // into the vertex list, in winding order
  int32_t NormalIndex = -1;    // into the normal list
  int32_t MaterialIndex = -1;  // into the material list
};

inline bool operator==(const HuddleFace& a, const HuddleFace& b) {
  return a.VertexIndices == b.VertexIndices && a.NormalIndex == b.NormalIndex && a.MaterialIndex == b.MaterialIndex;
}
