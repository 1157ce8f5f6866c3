/*
 * Reads and writes the RGB and HLS colour records through an archive, in the order schema header,
 * three doubles and, for HLS, one extra byte. The channels are floats in memory, widened on
 * writing and narrowed on reading.
 */
#include "geometry/deprecated_colors.h"

namespace Depreceated {
namespace {

void SerializeTriple(CArchiveBase& ar, float* a, float* b, float* c) {
  if (ar.IsLoading()) {
    double x = 0.0, y = 0.0, z = 0.0;
    ar.ReadDouble(x);
    ar.ReadDouble(y);
    ar.ReadDouble(z);
    *a = static_cast<float>(x);
    *b = static_cast<float>(y);
    *c = static_cast<float>(z);
  } else {
    ar.WriteDouble(static_cast<double>(*a));
    ar.WriteDouble(static_cast<double>(*b));
    ar.WriteDouble(static_cast<double>(*c));
  }
}

}  // namespace

void CColorRGB::Serialize(CArchiveBase& ar) {
  if (ar.IsLoading())
    ReadSchemaHeader(ar, SchemaNumbers);
  else
    WriteSchemaHeader(ar);
  SerializeTriple(ar, &r, &g, &b);
}

void CColorHLS::Serialize(CArchiveBase& ar) {
  if (ar.IsLoading()) {
    ReadSchemaHeader(ar, SchemaNumbers);
    SerializeTriple(ar, &h, &l, &s);
    unsigned char dropped = 0;
    // The value is not kept, but the byte must be consumed or the next field would be read one
    // byte early.
    ar.ReadInt8(dropped);
  } else {
    WriteSchemaHeader(ar);
    SerializeTriple(ar, &h, &l, &s);
    ar.WriteInt8(static_cast<unsigned char>(0));
  }
}

}  // namespace Depreceated
