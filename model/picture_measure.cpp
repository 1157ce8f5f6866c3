/*
 * Measures a picture through a CPictureHelper made for each call; the outputs are written only on
 * success, so the caller's values survive a failure.
 */
#include "model/picture_binding.h"
#include "picture_helper/picture_helper.h"

HRESULT PicturePixelSize(IPicture* picture, int32_t* width, int32_t* height) {
  CPictureHelper helper(picture);
  // The helper fills LONG variables, which are then converted to the int32_t outputs.
  LONG w = 0, h = 0;
  HRESULT hr = helper.GetPixelSize(&w, &h);
  if (FAILED(hr)) return hr;
  *width = w;
  *height = h;
  return S_OK;
}

bool PictureAverageColor(IPicture* picture, uint32_t* color, int32_t* rho) {
  CPictureHelper helper(picture);
  LONG reflectance = 0;
  COLORREF average = 0;
  if (FAILED(helper.GetAverageColor(&reflectance, &average))) return false;
  *rho = reflectance;
  *color = average;
  return true;
}
