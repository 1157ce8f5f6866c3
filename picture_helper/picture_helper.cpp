/*
 * Answers questions about a picture object by drawing it through GDI. The size conversion from
 * HIMETRIC to screen pixels underlies both the pixel copy and the average colour, while DrawInRect
 * does the drawing for the copy and for the thumbnail. The pixel copy is made on demand and cached
 * in four members that are set and cleared together, with pixels_ telling whether it exists. The
 * average avoids making that copy when the picture's own bitmap can be read in its place. Two free
 * functions create picture objects from a bitmap or a stream.
 */
#include "picture_helper/picture_helper.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/com/guarded_call.h"

namespace {

constexpr int kThumbnailSize = 64;

}  // namespace

// This reference is given back in the destructor, so the picture outlives the helper's use of it.
CPictureHelper::CPictureHelper(IPicture* picture) : picture_(picture) {
  if (picture_) picture_->AddRef();
}

CPictureHelper::~CPictureHelper() {
  ReleaseBits();
  if (picture_) picture_->Release();
}

HRESULT CPictureHelper::GetPixelSize(LONG* width, LONG* height) {
  if (!picture_) return E_INVALIDARG;
  if (!width || !height) return E_POINTER;
  OLE_XSIZE_HIMETRIC himetricWidth = 0;
  OLE_YSIZE_HIMETRIC himetricHeight = 0;
  HRESULT hr = picture_->get_Width(&himetricWidth);
  if (FAILED(hr)) return hr;
  hr = picture_->get_Height(&himetricHeight);
  if (FAILED(hr)) return hr;
  // HIMETRIC units are hundredths of a millimetre, 2540 to the inch. MulDiv rounds to the nearest
  // pixel: at 96 dots per inch, 1000 units are 37.8 and become 38. The outputs are written only
  // after both sizes were read.
  HDC screen = GetDC(nullptr);
  int perInchX = GetDeviceCaps(screen, LOGPIXELSX);
  int perInchY = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  *width = MulDiv(himetricWidth, perInchX, 2540);
  *height = MulDiv(himetricHeight, perInchY, 2540);
  return S_OK;
}

HRESULT CPictureHelper::DrawInRect(HDC dc, const RECT& rect, bool keepAspect) {
  if (!picture_) return E_INVALIDARG;
  OLE_XSIZE_HIMETRIC w = 0;
  OLE_YSIZE_HIMETRIC h = 0;
  HRESULT hr = picture_->get_Width(&w);
  if (FAILED(hr)) return hr;
  hr = picture_->get_Height(&h);
  if (FAILED(hr)) return hr;
  LONG left = rect.left, top = rect.top, right = rect.right, bottom = rect.bottom;
  // An empty picture has no proportions; the rendering reports it. A band
  // is at least one pixel wide, so that a picture far wider than high (or
  // higher than wide) still shows in a small rectangle.
  if (keepAspect && w > 0 && h > 0) {
    double ratio = static_cast<double>(w) / h;
    // The picture's longer side takes the full extent of the rect and the other side follows from
    // the ratio. A 2000 x 1000 picture in a 64 x 64 rect has ratio 2, so height is 32, top 16 and
    // bottom 48. A square picture takes the else branch with ratio 1.
    if (w > h) {
      LONG height = static_cast<LONG>((right - left) / ratio);
      // A 200 x 2 picture in 64 x 64 gives 0.64, which the cast cuts to 0; it becomes 1 and lands
      // at row 31. An empty rect stays empty.
      if (height < 1 && bottom > top) height = 1;
      top = top + ((bottom - top) - height) / 2;
      bottom = top + height;
    } else {
      LONG width = static_cast<LONG>((bottom - top) * ratio);
      if (width < 1 && right > left) width = 1;
      left = left + ((right - left) - width) / 2;
      right = left + width;
    }
  }
  // HIMETRIC source coordinates grow upwards, so the source starts at the top edge h and runs down
  // by -h. With a positive height from 0 the picture would come out upside down.
  return picture_->Render(dc, left, top, right - left, bottom - top, 0, h, w, -h, nullptr);
}

namespace {

// The layout of the pixel copy: 32 bits per pixel, uncompressed, bottom-up.
BITMAPINFO BottomUp32(LONG width, LONG height) {
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A positive height makes the rows bottom-up. At 32 bits a row needs no padding, so the callers
  // can treat the buffer as one run of width times height pixels.
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

}  // namespace

// Each failure deletes what was made so far and clears the members, so pixels_ stays null and a
// later call starts afresh. The pointer belongs to the helper and ends with ReleaseBits or the
// destructor.
BYTE* CPictureHelper::GetBits() {
  if (pixels_) return pixels_;
  if (!picture_) return nullptr;
  HDC screen = GetDC(nullptr);
  memoryDc_ = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  if (!memoryDc_) return nullptr;
  LONG width = 0, height = 0;
  if (FAILED(GetPixelSize(&width, &height))) {
    DeleteDC(memoryDc_);
    memoryDc_ = nullptr;
    return nullptr;
  }
  BITMAPINFO info = BottomUp32(width, height);
  void* bits = nullptr;
  pixelCopy_ = CreateDIBSection(memoryDc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!pixelCopy_ || !bits) {
    if (pixelCopy_) DeleteObject(pixelCopy_);
    pixelCopy_ = nullptr;
    DeleteDC(memoryDc_);
    memoryDc_ = nullptr;
    return nullptr;
  }
  pixels_ = static_cast<BYTE*>(bits);
  // The former bitmap is kept because ReleaseBits must select it back before the copy can be
  // deleted.
  previous_ = SelectObject(memoryDc_, pixelCopy_);
  DrawInRect(memoryDc_, RECT{0, 0, width, height}, false);
  return pixels_;
}

void CPictureHelper::ReleaseBits() {
  // pixels_ is set only when the other three members are, so this one test covers them and makes a
  // second call harmless.
  if (!pixels_) return;
  SelectObject(memoryDc_, previous_);
  DeleteObject(pixelCopy_);
  DeleteDC(memoryDc_);
  memoryDc_ = nullptr;
  pixelCopy_ = nullptr;
  pixels_ = nullptr;
  previous_ = nullptr;
}

namespace {

// Adds the blue, green and red bytes of the pixels to the sums, in 32-bit
// partial sums over blocks that cannot overflow them.
void AddChannels(const uint32_t* pixels, size_t count, uint64_t sums[3]) {
  // A block adds at most 65536 * 255 = 16711680 to a channel, well within 32 bits.
  constexpr size_t kBlock = 1 << 16;
  for (size_t start = 0; start < count; start += kBlock) {
    const size_t end = std::min(count, start + kBlock);
    uint32_t blue = 0, green = 0, red = 0;
    for (size_t i = start; i < end; ++i) {
      const uint32_t p = pixels[i];
      blue += p & 0xFF;
      green += (p >> 8) & 0xFF;
      red += (p >> 16) & 0xFF;
    }
    sums[0] += blue;
    sums[1] += green;
    sums[2] += red;
  }
}

// When the picture's own bitmap has its pixel size and draws opaque, the
// pixel copy would be a plain copy of it: its rows are summed in bands, so
// that a large picture is not held twice. False when that does not apply.
bool AddOwnBitmapChannels(IPicture* picture, LONG width, LONG height, uint64_t sums[3]) {
  SHORT type = PICTYPE_NONE;
  OLE_HANDLE handle = 0;
  DWORD attributes = 0;
  // A transparent picture is refused because drawing it leaves some pixels of the copy untouched,
  // so its bitmap would give another average.
  if (FAILED(picture->get_Type(&type)) || type != PICTYPE_BITMAP || FAILED(picture->get_Handle(&handle)) ||
      FAILED(picture->get_Attributes(&attributes)) || (attributes & PICTURE_TRANSPARENT))
    return false;
  HBITMAP bitmap = reinterpret_cast<HBITMAP>(static_cast<uintptr_t>(handle));
  BITMAP shape{};
  if (!GetObjectW(bitmap, sizeof shape, &shape) || shape.bmWidth != width || shape.bmHeight != height ||
      shape.bmBitsPixel != 32)
    return false;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  if (!dc) return false;
  const size_t rowPixels = static_cast<size_t>(width);
  // A band holds about 1 MiB. At width 300 a row takes 1200 bytes, so a band has 873 rows and 1000
  // rows need two bands. A row larger than 1 MiB still gets a band of one. The width must be above
  // zero, which GetAverageColor checks.
  const UINT bandRows = static_cast<UINT>(std::max<size_t>(1, (1u << 20) / (rowPixels * 4)));
  std::vector<uint32_t> band;
  bool ok = SUCCEEDED(GuardAllocation([&] { band.resize(rowPixels * bandRows); }));
  BITMAPINFO info = BottomUp32(width, height);
  // Kept apart from the caller's sums: if a later band fails, the caller adds up the pixel copy
  // instead, and bands already added would count twice.
  uint64_t bandSums[3] = {0, 0, 0};
  for (UINT start = 0; ok && start < static_cast<UINT>(height); start += bandRows) {
    const UINT rows = std::min<UINT>(bandRows, static_cast<UINT>(height) - start);
    // GetDIBits returns the number of rows it copied; fewer than asked for counts as failure.
    ok = GetDIBits(dc, bitmap, start, rows, band.data(), &info, DIB_RGB_COLORS) == static_cast<int>(rows);
    if (ok) AddChannels(band.data(), rowPixels * rows, bandSums);
  }
  DeleteDC(dc);
  if (!ok) return false;
  for (int i = 0; i < 3; ++i) sums[i] += bandSums[i];
  return true;
}

}  // namespace

HRESULT CPictureHelper::GetAverageColor(LONG* reflectance, COLORREF* color) {
  if (!picture_) return E_FAIL;
  LONG width = 0, height = 0;
  // Positive sizes also keep count above zero for the divisions below.
  if (FAILED(GetPixelSize(&width, &height)) || width <= 0 || height <= 0) return E_FAIL;
  uint64_t sums[3] = {0, 0, 0};
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  // An existing copy is used first, then the picture's own bitmap, and only then is a copy made,
  // which stays cached afterwards.
  if (pixels_) {
    AddChannels(reinterpret_cast<const uint32_t*>(pixels_), count, sums);
  } else if (!AddOwnBitmapChannels(picture_, width, height, sums)) {
    const BYTE* bits = GetBits();
    if (!bits) return E_FAIL;
    AddChannels(reinterpret_cast<const uint32_t*>(bits), count, sums);
  }
  const uint32_t blue = static_cast<uint32_t>(sums[0] / count);
  const uint32_t green = static_cast<uint32_t>(sums[1] / count);
  const uint32_t red = static_cast<uint32_t>(sums[2] / count);
  // COLORREF holds red in the lowest byte and blue in the third.
  if (color) *color = red + 256 * green + 65536 * blue;
  // The weights add up to 1, and dividing by 2.55 turns 0 to 255 into percent. The factor 0.8
  // makes white 80; grey 128 gives 40.16, cut to 40.
  if (reflectance) *reflectance = static_cast<LONG>(0.8 * (0.294 * red + 0.6041 * green + 0.1019 * blue) / 2.55);
  return S_OK;
}

HBITMAP CPictureHelper::CreateThumbnail() {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made from the screen's context, because a new memory context holds a monochrome bitmap and
  // would yield a monochrome thumbnail.
  HBITMAP bitmap = dc ? CreateCompatibleBitmap(screen, kThumbnailSize, kThumbnailSize) : nullptr;
  ReleaseDC(nullptr, screen);
  if (!bitmap) {
    if (dc) DeleteDC(dc);
    return nullptr;
  }
  HGDIOBJ previous = SelectObject(dc, bitmap);
  const RECT all{0, 0, kThumbnailSize, kThumbnailSize};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // What the drawing answers does not decide: a picture that cannot be
  // drawn leaves the thumbnail white.
  DrawInRect(dc, all, true);
  // The bitmap must leave the context before the caller can select it elsewhere or delete it.
  SelectObject(dc, previous);
  DeleteDC(dc);
  return bitmap;
}

HRESULT CreatePictureFromBitmap(HBITMAP bitmap, IPicture** picture) {
  if (!picture) return E_POINTER;
  *picture = nullptr;
  PICTDESC desc;
  std::memset(&desc, 0, sizeof desc);
  desc.cbSizeofstruct = sizeof desc;
  desc.picType = PICTYPE_BITMAP;
  desc.bmp.hbitmap = bitmap;
  desc.bmp.hpal = nullptr;
  // TRUE passes ownership, so after success the caller must not delete the bitmap.
  return OleCreatePictureIndirect(&desc, IID_IPicture, TRUE, reinterpret_cast<void**>(picture));
}

HRESULT LoadPictureFromStream(IStream* stream, IPicture** picture) {
  if (!picture) return E_POINTER;
  *picture = nullptr;
  // Size 0 means reading to the end of the stream, and FALSE keeps the source bytes with the
  // picture.
  return OleLoadPicture(stream, 0, FALSE, IID_IPicture, reinterpret_cast<void**>(picture));
}
