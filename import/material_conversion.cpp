/*
 * Turns each parsed material into a CMaterial and resolves its texture name against the scene's
 * folder. Colour and reflectance come from the diffuse colour alone, and both pass through the
 * same truncation. A texture that is not found goes into the report and does not stop the
 * conversion.
 */
#include "import/material_conversion.h"

#include <climits>

#include "import/ansi_text.h"
#include "platform/shell/path_functions.h"
#include "storage/make_full_path.h"

namespace {

// Truncation toward zero to 32 bits; a value out of range (or not a number)
// gives INT32_MIN, as the processor's conversion does.
int32_t TruncateToInt32(double value) {
  // The test is negated so that NaN, which fails both comparisons, is caught too; casting such
  // values to int32_t would be undefined.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  return int32_t(value);
}

}  // namespace

DiffuseValues DiffuseValuesOf(const float rgb[3]) {
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  const double y = 0.85 * 0.212656 * r + 0.85 * 0.715158 * g + 0.85 * 0.0721856 * b;
  // Channels wrap instead of clamping: 1.5 gives 382, whose low byte is 126.
  auto channel = [](double v) { return uint32_t(TruncateToInt32(v * 255.0)) & 0xFFu; };
  return {TruncateToInt32(y * 60.0), channel(r) | channel(g) << 8 | channel(b) << 16};
}

void ConvertMaterials(const Scene3ds& scene, const char16_t* scenePath, std::vector<CMaterial>* materials,
                      TextureMap* textures, ImportReport* report) {
  std::u16string folder = scenePath ? scenePath : u"";
  PathRemoveFileSpecW(folder.data());
  // The path function shortens the text in place by writing a terminator, so the string's size has
  // to be brought in line.
  folder.resize(std::char_traits<char16_t>::length(folder.c_str()));

  for (size_t i = 0; i < scene.materials.size(); ++i) {
    const Material3ds& source = scene.materials[i];
    const DiffuseValues values = DiffuseValuesOf(source.diffuse);
    CMaterial material;
    material.SetDiffRefl(values.reflectance);
    material.SetBaseColor(values.color);
    materials->push_back(material);

    if (source.textureFile.empty()) continue;
    WCHAR path[MAX_PATH] = {};
    // The key is the index in the scene, which matches the position in *materials only if that
    // vector came in empty.
    if (MakeFullPath(source.textureFile.c_str(), folder.c_str(), path)) {
      (*textures)[int32_t(i)] = path;
      if (report) ++report->textureFilesFound;
    } else if (report) {
      report->textureProblems.push_back(
          {WideFromAnsi(source.textureFile), u"", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)});
    }
  }
  if (materials->empty()) materials->emplace_back();
}
