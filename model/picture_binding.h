// What the documents ask of the platform's picture objects: decoding a
// picture file image, the picture's own file form, its pixel size and its
// average colour.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/objidl.h"

struct IPicture;

// Decodes the whole stream from its current position.
HRESULT DecodePictureStream(IStream* stream, IPicture** picture);
HRESULT LoadPictureFromPath(const char16_t* path, IPicture** picture);
// The bytes the picture object writes when it saves itself as a file.
HRESULT PictureFileForm(IPicture* picture, std::vector<uint8_t>* bytes);
// The same bytes, from a picture that the caller alone holds and gives up:
// the bytes it was loaded from move out of it instead of being copied. The
// picture keeps its pixels; saved again, it would write them as a BMP file.
HRESULT TakePictureFileForm(IPicture* picture, std::vector<uint8_t>* bytes);
HRESULT PicturePixelSize(IPicture* picture, int32_t* width, int32_t* height);
// The picture's average colour (0x00BBGGRR) and reflectance estimate in
// percent; false when they cannot be found.
bool PictureAverageColor(IPicture* picture, uint32_t* color, int32_t* rho);
