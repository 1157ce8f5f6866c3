// The materials of a 3DS scene as CMaterial values, and the texture files
// they name that exist beside the scene.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "geometry/material.h"
#include "import/model_importer.h"
#include "import/parse_3ds.h"

// 3DS material index -> full path of its texture file, spelt as on disk.
using TextureMap = std::map<int32_t, std::u16string>;

// Reflectance in percent (truncated) and packed colour 0x00BBGGRR of a
// diffuse colour with channels in 0..1.
struct DiffuseValues {
  int32_t reflectance;
  uint32_t color;
};
DiffuseValues DiffuseValuesOf(const float rgb[3]);

// One CMaterial per 3DS material in file order (SetDiffRefl, then
// SetBaseColor), or one default CMaterial when the scene has none. A texture
// file name is taken from the ANSI code page, joined to the folder of
// scenePath (an absolute name stays), and looked up ignoring case; found
// files enter the texture map. report, when given, counts them and lists
// each name that was not found.
void ConvertMaterials(const Scene3ds& scene, const char16_t* scenePath, std::vector<CMaterial>* materials,
                      TextureMap* textures, ImportReport* report);
