// Loading a picture file into a texture or preview record. The loader is
// chosen by the file's extension: BMP, DIB, JPEG and GIF files are read by
// the record itself; Targa, TIFF and PCX files are read with the image kit,
// turned into a BMP file image in memory and decoded from there.
#pragma once

#include "platform/com/hresult.h"

class CPictureData;
class SECImage;
struct IPicture;

using PictureLoader = HRESULT (*)(const char16_t* path, CPictureData* target);
using PictureDecoder = HRESULT (*)(const char16_t* path, IPicture** picture);

struct PictureLoaderEntry {
  const char16_t* pattern;
  PictureLoader loader;
  // For the image kit's formats: the picture the loader hands to its
  // target, for a caller that asks more of it (a thumbnail). Null for the
  // formats the record reads itself.
  PictureDecoder kitDecoder;
};

// The loaders in the order they are tried.
const PictureLoaderEntry* PictureLoaderTable(size_t* count);
// The first entry whose pattern matches the whole path, ignoring case; null
// when none does.
const PictureLoaderEntry* FindPictureLoader(const char16_t* path);

// Loads with the first loader whose pattern matches the whole path, ignoring
// case. No match: 0x8007065E (ERROR_UNSUPPORTED_TYPE); the target is left
// unchanged. A loader's failure is answered unchanged; success is S_OK.
HRESULT LoadPictureFile(const char16_t* path, CPictureData* target);

// The record's own load-from-file.
HRESULT LoadPictureDirect(const char16_t* path, CPictureData* target);

// Reads the file with `reader` (which ends up empty), then hands the picture
// decoded from its BMP form to the target's SetPicture. E_FAIL when the kit
// cannot read the file; the target is unchanged on every failure before
// SetPicture.
HRESULT LoadPictureViaImageKit(SECImage* reader, const char16_t* path, CPictureData* target);
// That picture alone: read by the kit, written as a BMP file image into
// memory and decoded from there.
HRESULT DecodeViaImageKit(SECImage* reader, const char16_t* path, IPicture** picture);
