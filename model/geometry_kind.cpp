/*
 * Classifies geometry bytes by their leading header alone, checking the length first so that the
 * comparison stays within the data.
 */
#include "model/geometry_kind.h"

#include <cstring>

GeometryKind GetGeometryKind(const uint8_t* data, size_t size) {
  if (!data || size < kTriangleGeometryHeaderSize) return GeometryKind::kUndefined;
  if (std::memcmp(data, kTriangleGeometryHeader, kTriangleGeometryHeaderSize) == 0)
    return GeometryKind::kTriangleGeometry;
  return GeometryKind::kSatVolume;
}
