// Importing picture files into textures and previews, and exporting their
// stored pictures as image files.
#pragma once

#include "platform/com/hresult.h"

class CPictureData;
class CPreviewData;
class CTextureData;

// LoadPictureFile into the preview.
HRESULT ImportPictureFile(const char16_t* path, CPreviewData* preview);

// A "*.dtf" path is a texture file and is loaded as such. Any other picture
// file becomes the texture's picture; the texture then gets a fresh id, the
// file name without folder and last extension as its name, and one more
// preview: a 64 x 64 thumbnail.
HRESULT ImportTextureFile(const char16_t* path, CTextureData* texture);

// Appends a 64 x 64 thumbnail of the texture's picture to its previews.
HRESULT AddThumbnailPreview(CTextureData* texture);

// Writes the record's stored picture as an image file chosen by the path's
// extension: .bmp, .jpg, .tga or .tif. Another extension answers 0x8007065E
// (ERROR_UNSUPPORTED_TYPE); a stored picture no reader reads (a GIF, for one)
// answers E_FAIL; a failed write answers its error. On failure no file is
// written and an existing file at the path is left as it was.
HRESULT ExportPictureFile(const CPictureData* record, const char16_t* path);
