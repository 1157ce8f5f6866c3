/*
 * Moves two fixed-layout records between memory and an archive. One routine serves both
 * directions, the archive's mode choosing read or write for each value, so load and store share
 * one field order.
 */
#include "model/transformation_data.h"

namespace {

void Doubles(CArchiveBase& archive, double* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (archive.IsLoading())
      values[i] = ReadF64(archive);
    else
      archive.WriteDouble(values[i]);
  }
}

}  // namespace

void SerializeTransformation(CArchiveBase& archive, TransformationData& data) {
  Doubles(archive, data.size, 3);
  Doubles(archive, data.position, 3);
  Doubles(archive, data.rotation, 3);
}

void SerializeRotateParams(CArchiveBase& archive, RotateParamsBlock& block) {
  for (tagAxisRotateParameters& axis : block.axes) {
    if (archive.IsLoading())
      axis.bIsRotatable = ReadI32(archive);
    else
      archive.WriteInt32(axis.bIsRotatable);
    // This list sets the stored order; going through pointers keeps the record's padding out of
    // it.
    double* fields[] = {&axis.dMin, &axis.dMax, &axis.dStep, &axis.dDefaultAngle};
    for (double* f : fields) Doubles(archive, f, 1);
  }
}
