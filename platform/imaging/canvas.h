// Inside the raster canvas: bitmap objects, the handle table, and scaled
// drawing, shared by the GDI calls and the picture objects.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/imaging/image_codec.h"
#include "platform/imaging/wingdi.h"

namespace vantrel::imaging {

// A 32-bit bitmap. Row(0) is the top row whatever the memory order.
struct CanvasBitmap {
  int width = 0;
  int height = 0;
  bool topDown = true;
  bool dibSection = false;
  PixelBuffer storage;

  uint32_t* Row(int y) const {
    return storage.get() + static_cast<size_t>(topDown ? y : height - 1 - y) * static_cast<size_t>(width);
  }
};

// Makes a bitmap handle for pixels (the handle owns them; DeleteObject frees).
HBITMAP RegisterBitmap(std::shared_ptr<CanvasBitmap> bitmap);
// The bitmap behind a handle, or null for anything else.
std::shared_ptr<CanvasBitmap> LookupBitmap(HGDIOBJ handle);
// The bitmap selected into a memory device context; null for the screen's
// context (drawing there has no effect). ok is false for an invalid context.
std::shared_ptr<CanvasBitmap> DeviceContextTarget(HDC dc, bool* ok);

// A source for scaled drawing: top-down pixel rows, optionally with an
// opacity mask (one byte per pixel, 0 transparent).
struct DrawSource {
  int width = 0;
  int height = 0;
  const uint32_t* pixels = nullptr;  // row y at pixels + y * stride
  ptrdiff_t stride = 0;              // in pixels; negative for bottom-up memory
  const uint8_t* opacity = nullptr;  // row y at opacity + y * opacityStride
  ptrdiff_t opacityStride = 0;
};

// Draws the source rectangle [sx0, sx1) x [sy0, sy1) (source pixels, either
// direction: a reversed range mirrors) into the destination rectangle at
// (dx, dy) of size dw x dh (negative sizes mirror), clipped to the target.
// Each target pixel is the area-weighted average of the source area it
// covers; a pixel whose area is mostly transparent is left undrawn.
void DrawScaled(const DrawSource& source, double sx0, double sy0, double sx1, double sy1, CanvasBitmap& target,
                int dx, int dy, int dw, int dh);

}  // namespace vantrel::imaging
