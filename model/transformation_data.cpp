#include "model/transformation_data.h"

namespace {

void Doubles(MemberArchive& archive, double* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (archive.IsLoading())
      values[i] = archive.ReadDouble();
    else
      archive.WriteDouble(values[i]);
  }
}

}  // namespace

void SerializeTransformation(MemberArchive& archive, TransformationData& data) {
  Doubles(archive, data.size, 3);
  Doubles(archive, data.position, 3);
  Doubles(archive, data.rotation, 3);
}

void SerializeRotateParams(MemberArchive& archive, RotateParamsBlock& block) {
  for (tagAxisRotateParameters& axis : block.axes) {
    if (archive.IsLoading())
      axis.bIsRotatable = archive.ReadInt32();
    else
      archive.WriteInt32(axis.bIsRotatable);
    double* fields[] = {&axis.dMin, &axis.dMax, &axis.dStep, &axis.dDefaultAngle};
    for (double* f : fields) Doubles(archive, f, 1);
  }
}
