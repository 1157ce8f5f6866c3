/*
 * Pins down the arithmetic on diffuse colours, the number of materials produced and the lookup of
 * texture files. Apart from the bare colours and the empty scene, the input is written as 3DS
 * bytes by SceneFile and read back by Parsed, so the conversion sees materials as the parser
 * delivers them. The texture test works on real files in a scratch folder.
 */
#include "import/material_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "import/import_test_support.h"
#include "platform/com/utf.h"
#include "testing/test_support.h"

using namespace importtest;

TEST(MaterialConversion, ReflectanceAndColourOfTheDiffuseColour) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float rgb[3];
    int32_t reflectance;
    uint32_t color;
  };
  // In the first case red adds 10.80 and green 18.24 to the reflectance, and 29.04 truncates to
  // 29. In the last, INT32_MIN has a zero low byte, so the colour is 0.
  const Case cases[] = {
      {{0.99609375f, 0.5f, 0.0f}, 29, 0x00007FFE},  // bytes 255, 128, 0: each channel truncated
      {{1, 1, 1}, 50, 0x00FFFFFF},                  // 60 * 0.85 * 0.9999996 = 50.99998
      {{0, 0, 0}, 0, 0},
      {{0, 0, 1}, 3, 0x00FF0000},       // blue in the high byte
      {{2, 0, 0}, 21, 0x000000FE},      // 510 keeps its low 8 bits
      {{-0.5f, 0, 0}, -5, 0x00000081},  // -127 toward zero, then its low 8 bits
      {{nan, 0, 0}, INT32_MIN, 0},      // out of range as the processor converts it
  };
  for (const Case& c : cases) {
    const DiffuseValues v = DiffuseValuesOf(c.rgb);
    EXPECT_EQ(v.reflectance, c.reflectance) << c.rgb[0] << " " << c.rgb[1] << " " << c.rgb[2];
    EXPECT_EQ(v.color, c.color) << c.rgb[0] << " " << c.rgb[1] << " " << c.rgb[2];
  }
}

TEST(MaterialConversion, OneMaterialPerSceneMaterialOrOneDefault) {
  Scene3ds scene = Parsed(SceneFile({{"orange", 0.99609375f, 0.5f, 0.0f}, {"white", 1, 1, 1}}, {}));
  std::vector<CMaterial> materials;
  TextureMap textures;
  // The report is optional, and null is passed here.
  ConvertMaterials(scene, u"/nowhere/scene.3ds", &materials, &textures, nullptr);
  // An assertion that ends the test, since the lines below index both elements.
  ASSERT_EQ(materials.size(), 2u);
  EXPECT_EQ(materials[0].DiffRefl, 29);
  EXPECT_EQ(materials[0].ToColorRef(), 0x00007FFEu);
  EXPECT_EQ(materials[1].DiffRefl, 50);
  EXPECT_EQ(materials[1].ToColorRef(), 0x00FFFFFFu);
  EXPECT_TRUE(textures.empty());

  std::vector<CMaterial> fallback;
  ConvertMaterials(Scene3ds{}, u"/nowhere/scene.3ds", &fallback, &textures, nullptr);
  ASSERT_EQ(fallback.size(), 1u);
  // Compared with a fresh CMaterial instead of fixed numbers, so the test holds whatever the
  // defaults are.
  EXPECT_EQ(fallback[0].DiffRefl, CMaterial().DiffRefl);
  EXPECT_EQ(fallback[0].ToColorRef(), CMaterial().ToColorRef());
}

TEST(MaterialConversion, TextureFilesAreFoundBesideTheSceneIgnoringCase) {
  namespace fs = std::filesystem;
  const fs::path folder = vantrel::testing::ScratchPath("scene");
  fs::create_directories(folder / "Maps");
  // One byte of content is enough, as the test looks only at paths.
  vantrel::testing::WriteFileBytes(folder / "Wood.jpg", {1});
  vantrel::testing::WriteFileBytes(folder / "Maps" / "Oak.bmp", {1});
  const fs::path absolute = vantrel::testing::ScratchPath("elsewhere.png");
  vantrel::testing::WriteFileBytes(absolute, {1});

  // The names differ from the disk in case, one carries a subfolder with a backslash, one has no
  // file and one is absolute. The material without a texture sits in between to show that it
  // leaves a gap in the map's keys.
  Scene3ds scene = Parsed(SceneFile({{"wood", 0, 0, 0, "WOOD.JPG"},
                                     {"plain"},
                                     {"oak", 0, 0, 0, "maps\\OAK.BMP"},
                                     {"lost", 0, 0, 0, "missing.tga"},
                                     {"far", 0, 0, 0, absolute.string()}},
                                    {}));
  std::vector<CMaterial> materials;
  TextureMap textures;
  ImportReport report;
  // scene.3ds is never created: only the folder part of its path matters.
  const std::u16string scenePath = FromUtf8((folder / "scene.3ds").string());
  ConvertMaterials(scene, scenePath.c_str(), &materials, &textures, &report);

  const std::u16string base = FromUtf8(folder.string());
  // Keys are material indices, hence 0, 2 and 4. The paths take the spelling on disk, while the
  // backslash from the scene's name stays.
  EXPECT_EQ(textures,
            (TextureMap{{0, base + u"/Wood.jpg"}, {2, base + u"/Maps\\Oak.bmp"}, {4, FromUtf8(absolute.string())}}));
  EXPECT_EQ(report.textureFilesFound, 3u);
  // Only the missing file is a problem; a material that names no texture is not reported.
  ASSERT_EQ(report.textureProblems.size(), 1u);
  EXPECT_EQ(report.textureProblems[0].name, u"missing.tga");
  EXPECT_EQ(report.textureProblems[0].result, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}
