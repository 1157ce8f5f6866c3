#include "model/picture_binding.h"

// Pixel size and average colour come from the picture helper, which is not
// part of this build yet: sizes are unknown (previews are stored under 0)
// and textures keep the default reflectance and colour.

HRESULT PicturePixelSize(IPicture*, int32_t*, int32_t*) { return E_NOTIMPL; }

bool PictureAverageColor(IPicture*, uint32_t*, int32_t*) { return false; }
