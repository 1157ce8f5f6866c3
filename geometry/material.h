// Surface description of the faces of a triangle geometry for the lighting
// calculation: base colour, reflectance, transmittance and a derived HLS
// colour whose lightness matches the reflectance.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>

#include "geometry/color_conversion.h"
#include "platform/com/guid.h"

class CMaterial {
 public:
  CMaterial();
  CMaterial(const CMaterial&) = default;
  CMaterial& operator=(const CMaterial&) = default;
  virtual ~CMaterial() = default;

  // Eight labelled lines, each ended by a newline and a flush.
  virtual void WriteDescription(std::ostream& out) const;

  // Clamps percent to 0..90, lowers DiffTrans so that the sum stays <= 100,
  // and recomputes HLSColor.
  void SetDiffRefl(int32_t percent);
  // Packed colour: red in the low byte, then green, then blue.
  void SetBaseColor(uint32_t packedColor);
  // BaseColor as a packed colour, each channel truncated to 8 bits.
  uint32_t ToColorRef() const;
  // Recomputes HLSColor from BaseColor, DiffRefl and DiffTrans.
  void UpdateHLSColor();
  // Sets the texture id; the null GUID removes it.
  void SetTexID(const GUID& id);

  uint8_t DiffRefl = 30;  // percent
  uint8_t DiffTrans = 0;  // percent
  ColorTriple BaseColor;  // r, g, b in 0..1
  ColorTriple HLSColor;   // hue in degrees, lightness, saturation
  std::optional<GUID> TexID;
  int16_t NumCalxPtsX = 0;
  int16_t NumCalxPtsY = 0;
  float CalcPtsDeltaX = 0.0f;
  float CalcPtsDeltaY = 0.0f;
  bool UseTrueMinMaxMean = false;
  bool IsLumSurfMat = false;
  int32_t LeoID = 0;
  uint8_t Reserved[4] = {0, 0, 0, 0};

 private:
  // Bisection for the lightness at which the luminance of HLSColor (with its
  // current hue and saturation) equals target percent.
  double SolveLightness(double target);
};
