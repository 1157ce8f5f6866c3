// One view of a whole document, built once from its descriptor object and
// the children it hands out (M3DDescr with its LEOs, textures and previews;
// M4DDescr with its previews and data items and theirs); the text and the
// JSON output of info both render it. Property names follow the automation
// members they come from.
//
// What no automation member shows is read from the document the descriptor
// holds: the format and byte count of pictures, the previews of textures,
// the byte count of the geometry, the document's transformation, a data
// item's Version and the size of its LEO container, and the composite's own
// body (its geometry, LEOs and textures) when M4DDescr holds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/hresult.h"

namespace vantrel::cli {

class DescriptorDocument;

using Vector3 = std::array<double, 3>;

struct PreviewView {
  int32_t size = 0;
  const char* format = nullptr;  // "bmp", "jpeg", "gif", or null for another
};

struct LeoView {
  std::u16string name;
  Vector3 position{}, rotation{}, size{};
  int32_t shape2D = 0;
  bool useRotation = false;
  bool hasRotation = false;
};

struct TextureView {
  std::u16string name;
  std::u16string textureId;  // registry form
  int32_t rho = 0;
  uint32_t baseColor = 0;
  double length = 0, width = 0, rotation = 0;
  int32_t transparency = 0, reflection = 0, roughness = 0, materialFamily = 0;
  int32_t textureParamType = 0, spectrumType = 0;
  double spectrumColorTemperature = 0;
  const char* format = nullptr;  // of the picture, as PreviewView
  size_t pictureBytes = 0;
  std::vector<PreviewView> previews;
};

struct TransformationView {
  Vector3 size{}, position{}, rotation{};
};

// What a document and a data item have alike.
struct BodyView {
  int32_t version = 0;
  std::vector<std::pair<std::u16string, std::u16string>> attributes;  // in the store's order
  int32_t geometryType = 0;
  size_t geometryBytes = 0;
  HRESULT usedTexturesResult = S_OK;  // a triangle geometry that does not read back fails
  std::vector<std::u16string> usedTextures;
  HRESULT leoIdsResult = S_OK;
  std::vector<int32_t> leoIds;
  std::optional<TransformationView> transformation;
  std::optional<Vector3> leoDataSize;  // set when the body has a LEO container
  std::vector<LeoView> leos;
  std::vector<TextureView> textures;
};

struct AxisView {
  bool rotatable = false;
  double min = 0, max = 0, step = 0, defaultAngle = 0;
};

struct DataItemView {
  std::u16string name;
  std::optional<std::array<AxisView, 3>> rotateParams;  // X, Y, Z; set when Rotatable
  BodyView body;
};

struct DocumentView {
  BodyView body;
  std::vector<PreviewView> previews;
  std::vector<DataItemView> items;  // a composite has some
};

// Answers the first failure of a member called.
HRESULT BuildDocumentView(const DescriptorDocument& doc, DocumentView* view);

// "bmp", "jpeg", "gif" from the first bytes of a picture file, else null.
const char* PictureFormat(const std::vector<uint8_t>& bytes);

}  // namespace vantrel::cli
