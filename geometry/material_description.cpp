// Readable description of a material, for diagnostics.
#include <ostream>
#include <string>

#include "geometry/material.h"

// Prints the material as label and value pairs through the caller's stream, whose precision and
// boolalpha settings therefore shape the output.
void CMaterial::WriteDescription(std::ostream& out) const {
  out << "BaseColor: (" << BaseColor[0] << ", " << BaseColor[1] << ", " << BaseColor[2] << ")" << std::endl;
  // Without the casts a uint8_t prints as a character, so 30 would come out as a control code.
  out << "DiffRefl: " << static_cast<int>(DiffRefl) << " DiffTrans: " << static_cast<int>(DiffTrans) << std::endl;
  out << "NumCalxPtsX: " << NumCalxPtsX << " NumCalxPtsY: " << NumCalxPtsY << std::endl;
  out << "CalcPtsDeltaX: " << CalcPtsDeltaX << " CalcPtsDeltaY: " << CalcPtsDeltaY << std::endl;
  out << "UseTrueMinMaxMean: " << UseTrueMinMaxMean << std::endl;
  out << "IsLumSurfMat: " << IsLumSurfMat << std::endl;
  out << "LeoID: " << LeoID << std::endl;
  out << "TexID: " << (TexID ? GuidTextUtf8(*TexID) : std::string()) << std::endl;
}
