// A point or direction in space: vertices and face normals.
#pragma once

struct CVec3D {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

inline bool operator==(const CVec3D& a, const CVec3D& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
