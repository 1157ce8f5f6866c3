// CPictureHelper: the pixel-level questions the system asks of a picture
// object (its size in screen pixels, its average colour, a thumbnail), and
// the two ways it creates picture objects.
#pragma once

#include "platform/imaging/olectl.h"

class CPictureHelper {
 public:
  // Takes a reference to the picture (which may be null).
  explicit CPictureHelper(IPicture* picture);
  virtual ~CPictureHelper();

  CPictureHelper(const CPictureHelper&) = delete;
  CPictureHelper& operator=(const CPictureHelper&) = delete;

  // The picture's HIMETRIC size at the screen's logical resolution.
  // E_INVALIDARG without a picture; the picture's own failures unchanged.
  HRESULT GetPixelSize(LONG* width, LONG* height);

  // Renders the whole picture upright into rect; with keepAspect the rect is
  // first shrunk to the picture's proportions (at least one pixel across)
  // and centred.
  HRESULT DrawInRect(HDC dc, const RECT& rect, bool keepAspect);

  // A 32-bit bottom-up copy of the picture at its pixel size (blue, green,
  // red, unused), made on the first call and kept until ReleaseBits; null
  // when there is no picture or the copy cannot be made.
  BYTE* GetBits();
  void ReleaseBits();

  // The average colour (0x00BBGGRR) and an estimated reflectance in percent.
  // E_FAIL without a picture or pixels; the outputs are then left untouched.
  HRESULT GetAverageColor(LONG* reflectance, COLORREF* color);

  // A 64 x 64 bitmap: the picture fitted with its proportions, centred on
  // white; white alone when the picture cannot be drawn. The caller owns it.
  // Null only when the bitmap cannot be made.
  HBITMAP CreateThumbnail();

 private:
  IPicture* picture_ = nullptr;
  HDC memoryDc_ = nullptr;
  HBITMAP pixelCopy_ = nullptr;
  BYTE* pixels_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

// Wraps a bitmap as a picture object that owns it.
HRESULT CreatePictureFromBitmap(HBITMAP bitmap, IPicture** picture);
// Decodes a picture from the stream's current position to its end, keeping
// the format of the source bytes.
HRESULT LoadPictureFromStream(IStream* stream, IPicture** picture);
