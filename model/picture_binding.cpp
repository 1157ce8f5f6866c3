#include "model/picture_binding.h"

// The picture objects of the platform are not part of this build yet: every
// call answers E_NOTIMPL, so previews cannot be decoded (they are left out on
// load) and textures cannot take pictures from files.

HRESULT LoadPictureFromStream(IStream*, IPicture** picture) {
  *picture = nullptr;
  return E_NOTIMPL;
}

HRESULT LoadPictureFromPath(const char16_t*, IPicture** picture) {
  *picture = nullptr;
  return E_NOTIMPL;
}

HRESULT PictureFileForm(IPicture*, std::vector<uint8_t>*) { return E_NOTIMPL; }

HRESULT PicturePixelSize(IPicture*, int32_t*, int32_t*) { return E_NOTIMPL; }

bool PictureAverageColor(IPicture*, uint32_t*, int32_t*) { return false; }

void ReleasePicture(IPicture*) {}
