// Small persistable colour records that only give the material record its
// layout: a header, three doubles from single-precision values and, for the
// HLS record, one more byte.
#pragma once

#include "geometry/persist_obj.h"

namespace Depreceated {

class CColorRGB : public CSchemaPersistObj {
 public:
  CColorRGB() = default;
  CColorRGB(float red, float green, float blue) : r(red), g(green), b(blue) {}

  const PersistClassInfo& GetPersistClassInfo() const override { return PersistObjClassInfo(); }
  void Serialize(CArchiveBase& ar) override;

  float r = 0.0f, g = 0.0f, b = 0.0f;
};

class CColorHLS : public CSchemaPersistObj {
 public:
  CColorHLS() = default;
  CColorHLS(float hue, float lightness, float saturation) : h(hue), l(lightness), s(saturation) {}

  const PersistClassInfo& GetPersistClassInfo() const override { return PersistObjClassInfo(); }
  // The trailing byte is written as 0 and dropped when read.
  void Serialize(CArchiveBase& ar) override;

  float h = 0.0f, l = 0.0f, s = 0.0f;
};

}  // namespace Depreceated
