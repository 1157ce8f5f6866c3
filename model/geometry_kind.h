// The two kinds of geometry bytes a document holds: the text of an ACIS SAT
// volume, or a triangle geometry that starts with the header "PvoHuddleGeom".
#pragma once

#include <cstddef>
#include <cstdint>

enum class GeometryKind {
  kUndefined,         // no bytes, or fewer than the header's 13
  kSatVolume,         // every other block
  kTriangleGeometry,  // the first 13 bytes are "PvoHuddleGeom"
};

inline constexpr char kTriangleGeometryHeader[] = "PvoHuddleGeom";
inline constexpr size_t kTriangleGeometryHeaderSize = 13;

GeometryKind GetGeometryKind(const uint8_t* data, size_t size);
