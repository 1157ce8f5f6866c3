// A texture record: the picture mapped onto a surface, its own previews, and
// the material and spectral parameters. Stored as one storage with "Params",
// "Bitmap" and, when there are previews, "Previews"; a document keeps its
// textures under "TextureMan" as Texture0, Texture1, ...
#pragma once

#include <cstdint>
#include <string>

#include "VantrelLibTypes.h"
#include "model/stream_transfer.h"
#include "model/preview_data.h"
#include "platform/com/guid.h"

// The spectrum is the type library's _SPECTRUM (colour temperature, a
// tagSpectrumType, 81 values); the parameter kinds its tagTextureParamType.
inline constexpr int kSpectrumValueCount = 81;
static_assert(sizeof(_SPECTRUM::Values) / sizeof(double) == kSpectrumValueCount);

struct TextureParams {
  int32_t Rho = 50;
  uint32_t BaseColor = 0x00808080;  // OLE_COLOR 0x00BBGGRR
  double Length = 1.0;
  double Width = 1.0;
  double Rotation = 0.0;
  std::u16string Name;
  GUID TextureID = GUID_NULL;
  int32_t Transparency = 0;
  int32_t Reflection = 0;
  int32_t Roughness = 0;
  int32_t MaterialFamily = 0;
  _SPECTRUM Spectrum = {};  // generic, 0 K, all values 0
  int32_t TextureParamType = TextureParamMaterial;
};

// The "Params" stream: marker 1, format version, then the fields each version
// adds. Always written as version 3; a marker other than 1 leaves the block
// as it was and answers false. A stated count of spectral values above 81
// fills 81 and skips the rest.
bool SerializeTextureParams(CArchiveBase& archive, TextureParams& params);

class CTextureData : public CPictureData, public CPreviewDataHolder {
 public:
  TextureParams& GetParams() { return params_; }
  const TextureParams& GetParams() const { return params_; }

  // Replaces the record by the texture the storage holds; on failure (a
  // missing or damaged "Params" or "Bitmap", or a failure that ends a load)
  // the record stays as it was. Noted in issues, when it is given, is what a
  // save would not keep: previews that do not load or share a pixel size, an
  // empty "Bitmap", a "Params" block of an unknown marker.
  HRESULT LoadFromStorage(IStorage* storage, LoadIssues* issues = nullptr);
  // E_FAIL without picture bytes: a texture is never stored without its picture.
  HRESULT SaveToStorage(IStorage* storage) const;

  // A texture file (compound file) or, failing that, a picture file; a
  // texture file that opens but fails to read for the medium's or memory's
  // sake answers that failure without the second try.
  HRESULT LoadFromFile(const char16_t* path) override;
  HRESULT SaveToFile(const char16_t* path) const;
  HRESULT SetPicture(IPicture* picture) override;
  // SetPicture for a picture that the caller alone holds and gives up (one
  // loaded for this texture): its file bytes move into the texture instead
  // of being copied, so a large picture is not held twice. The picture keeps
  // its pixels for the caller's further questions (a thumbnail).
  HRESULT TakePicture(IPicture* picture);

 private:
  HRESULT ReadStorage(IStorage* storage, LoadIssues* issues);
  HRESULT SetPictureFrom(IPicture* picture, HRESULT (*fileForm)(IPicture*, std::vector<uint8_t>*));

  TextureParams params_;
};

inline constexpr char16_t kParamsStream[] = u"Params";
inline constexpr char16_t kBitmapStream[] = u"Bitmap";
inline constexpr char16_t kTextureManStorage[] = u"TextureMan";
