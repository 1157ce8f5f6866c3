// The transformation record of a body (size, position, rotation: nine
// doubles, stream "TransformationData", 72 bytes) and the rotation limits of
// a data item (three axis records, stream "RotateParams", 108 bytes).
#pragma once

#include <cstdint>

#include "VantrelLibTypes.h"
#include "model/stream_transfer.h"

struct TransformationData {
  double size[3] = {0, 0, 0};
  double position[3] = {0, 0, 0};
  double rotation[3] = {0, 0, 0};
};

void SerializeTransformation(CArchiveBase& archive, TransformationData& data);

// The record of one axis is the type library's tagAxisRotateParameters. Its
// stored form below is written field by field, so only its field types
// matter; the 40-byte layout the library declares is checked where the
// record is generated.

enum RotationAxis { kAxisX = 0, kAxisY = 1, kAxisZ = 2 };

// X, Y and Z in that order. Values are kept as given; nothing checks that the
// minimum is below the maximum.
struct RotateParamsBlock {
  tagAxisRotateParameters axes[3] = {};
};

// 36 bytes per axis: the flag as i32, then the four doubles; the record's
// alignment bytes are not stored.
void SerializeRotateParams(CArchiveBase& archive, RotateParamsBlock& block);

inline constexpr char16_t kTransformationStream[] = u"TransformationData";
inline constexpr char16_t kRotateParamsStream[] = u"RotateParams";
