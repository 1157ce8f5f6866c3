/*
 * Tests CPictureHelper with two kinds of picture. A fake one reports a chosen size or failure and
 * records the arguments of Render, which pins down the geometry, the reference counting and the
 * passing on of errors. Real ones are decoded from small images built in memory and go through
 * LoadPictureFromStream, so colours, row order and ownership are checked on actual pixels. The
 * expected pixel sizes assume a screen of 96 dots per inch.
 */
#include "picture_helper/picture_helper.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

#include "platform/imaging/test_images.h"

namespace {

using namespace vantrel::imaging;
using namespace vantrel::imaging::testing;

// A picture that reports a given HIMETRIC size and records its renderings.
class FakePicture final : public IPicture {
 public:
  FakePicture(LONG width, LONG height) : width_(width), height_(height) {}
  struct Call {
    LONG x, y, cx, cy, xSrc, ySrc, cxSrc, cySrc;
  };
  std::vector<Call> calls;
  // Shared by both size getters, which write the size even when this reports a failure.
  HRESULT sizeStatus = S_OK;
  HRESULT renderStatus = S_OK;
  // The initial 1 stands for the test's own reference. Release only counts and never deletes,
  // since the fakes live on the stack.
  ULONG references = 1;

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }
  HRESULT get_Handle(OLE_HANDLE*) override { return E_NOTIMPL; }
  HRESULT get_hPal(OLE_HANDLE*) override { return E_NOTIMPL; }
  HRESULT get_Type(SHORT*) override { return E_NOTIMPL; }
  HRESULT get_Width(OLE_XSIZE_HIMETRIC* w) override {
    *w = width_;
    return sizeStatus;
  }
  HRESULT get_Height(OLE_YSIZE_HIMETRIC* h) override {
    *h = height_;
    return sizeStatus;
  }
  HRESULT Render(HDC, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xs, OLE_YPOS_HIMETRIC ys,
                 OLE_XSIZE_HIMETRIC cxs, OLE_YSIZE_HIMETRIC cys, LPCRECT) override {
    calls.push_back({x, y, cx, cy, xs, ys, cxs, cys});
    return renderStatus;
  }
  HRESULT set_hPal(OLE_HANDLE) override { return E_NOTIMPL; }
  HRESULT get_CurDC(HDC*) override { return E_NOTIMPL; }
  HRESULT SelectPicture(HDC, HDC*, OLE_HANDLE*) override { return E_NOTIMPL; }
  HRESULT get_KeepOriginalFormat(BOOL*) override { return E_NOTIMPL; }
  HRESULT put_KeepOriginalFormat(BOOL) override { return E_NOTIMPL; }
  HRESULT PictureChanged() override { return E_NOTIMPL; }
  HRESULT SaveAsFile(LPSTREAM, BOOL, LONG*) override { return E_NOTIMPL; }
  HRESULT get_Attributes(DWORD*) override { return E_NOTIMPL; }

 private:
  LONG width_, height_;
};

// A picture of one colour, given as 0xRRGGBB and decoded from a BMP stream.
ComPtr<IPicture> Uniform(uint32_t width, uint32_t height, uint32_t rgb) {
  ComPtr<IPicture> picture;
  auto stream = StreamOf(BmpOf(MakeImage(width, height, [rgb](uint32_t, uint32_t) { return rgb; })));
  EXPECT_EQ(LoadPictureFromStream(stream.get(), picture.put()), S_OK);
  return picture;
}

std::vector<uint32_t> BitmapPixels(HBITMAP bitmap, int size) {
  std::vector<uint32_t> pixels(size * size);
  BITMAPINFO info{};
  // The negative height asks for rows top-down, so pixel (x, y) is at y * size + x. Each value
  // reads as 0x00RRGGBB, and the callers compare the top byte as well.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDIBits(screen, bitmap, 0, size, pixels.data(), &info, DIB_RGB_COLORS), size);
  ReleaseDC(nullptr, screen);
  return pixels;
}

TEST(PictureHelper, PixelSizeFromHimetric) {
  FakePicture picture(1000, 500);
  {
    CPictureHelper helper(&picture);
    EXPECT_EQ(picture.references, 2u);
    LONG w = 0, h = 0;
    ASSERT_EQ(helper.GetPixelSize(&w, &h), S_OK);
    // 1000 * 96 / 2540 is 37.8 and 500 * 96 / 2540 is 18.9; both are rounded, not cut.
    EXPECT_EQ(w, 38);
    EXPECT_EQ(h, 19);
    picture.sizeStatus = E_UNEXPECTED;
    EXPECT_EQ(helper.GetPixelSize(&w, &h), E_UNEXPECTED);
    // GetBits needs the size, so it fails too, after it has already made its device context.
    EXPECT_EQ(helper.GetBits(), nullptr);
  }
  // The helper's destructor has returned its reference, even after the failed GetBits.
  EXPECT_EQ(picture.references, 1u);
}

TEST(PictureHelper, DrawInRectKeepsTheAspectCentred) {
  // The fourth case shows the rounding: the rect is 65 x 40 and the ratio 3, so the height 21.67
  // is cut to 21, the margin (40 - 21) / 2 to 9, and the top lands at 10 + 9 = 19.
  struct Case {
    LONG w, h;
    RECT rect;
    bool keep;
    LONG x, y, cx, cy;
  } cases[] = {
      {2000, 1000, {0, 0, 64, 64}, true, 0, 16, 64, 32},    // wide: a band across the middle
      {1000, 2000, {0, 0, 64, 64}, true, 16, 0, 32, 64},    // tall: a band down the middle
      {1000, 1000, {0, 0, 64, 64}, true, 0, 0, 64, 64},     // square: the whole rect
      {3000, 1000, {10, 10, 75, 50}, true, 10, 19, 65, 21},  // truncations toward zero
      {2000, 1000, {0, 0, 64, 64}, false, 0, 0, 64, 64},
  };
  for (const Case& c : cases) {
    FakePicture picture(c.w, c.h);
    CPictureHelper helper(&picture);
    ASSERT_EQ(helper.DrawInRect(nullptr, c.rect, c.keep), S_OK);
    ASSERT_EQ(picture.calls.size(), 1u);
    const auto& call = picture.calls[0];
    EXPECT_EQ((std::vector<LONG>{call.x, call.y, call.cx, call.cy}), (std::vector<LONG>{c.x, c.y, c.cx, c.cy}))
        << c.w << "x" << c.h;
    // Whatever the target rect, the source is the whole picture, taken from its top edge
    // downwards.
    EXPECT_EQ((std::vector<LONG>{call.xSrc, call.ySrc, call.cxSrc, call.cySrc}),
              (std::vector<LONG>{0, c.h, c.w, -c.h}));
  }
  FakePicture failing(100, 100);
  failing.renderStatus = E_ACCESSDENIED;
  CPictureHelper helper(&failing);
  EXPECT_EQ(helper.DrawInRect(nullptr, RECT{0, 0, 8, 8}, true), E_ACCESSDENIED);
}

TEST(PictureHelper, WithoutAPicture) {
  CPictureHelper helper(nullptr);
  LONG w = 7, h = 7;
  EXPECT_EQ(helper.GetPixelSize(&w, &h), E_INVALIDARG);
  EXPECT_EQ(helper.DrawInRect(nullptr, RECT{0, 0, 1, 1}, false), E_INVALIDARG);
  EXPECT_EQ(helper.GetBits(), nullptr);
  // Arbitrary starting values, which must survive the failing call.
  LONG reflectance = 30;
  COLORREF color = 0x00808080;
  EXPECT_EQ(helper.GetAverageColor(&reflectance, &color), E_FAIL);
  EXPECT_EQ(reflectance, 30);
  EXPECT_EQ(color, 0x00808080u);
  // Nothing to draw: the thumbnail stays white.
  HBITMAP thumbnail = helper.CreateThumbnail();
  ASSERT_TRUE(thumbnail);
  auto pixels = BitmapPixels(thumbnail, 64);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0x00FFFFFFu), 64 * 64);
  EXPECT_TRUE(DeleteObject(thumbnail));
}

// The input is 0xRRGGBB while a COLORREF has red lowest, so 0xFF0000 comes back as 0x000000FF.
// Reflectance is 80 percent of the channel's weight, cut to a whole number: pure red gives 0.8 *
// 29.4 = 23.52, hence 23, and pure green 48.33, hence 48.
TEST(PictureHelper, AverageColorAndReflectance) {
  struct Case {
    uint32_t rgb;
    COLORREF color;
    LONG reflectance;
  } cases[] = {{0x808080, 0x00808080, 40}, {0xFF0000, 0x000000FF, 23}, {0x00FF00, 0x0000FF00, 48},
               {0x0000FF, 0x00FF0000, 8},  {0xFFFFFF, 0x00FFFFFF, 80}, {0x000000, 0, 0}};
  for (const Case& c : cases) {
    auto picture = Uniform(40, 30, c.rgb);
    CPictureHelper helper(picture.get());
    LONG reflectance = -1;
    COLORREF color = 1;
    ASSERT_EQ(helper.GetAverageColor(&reflectance, &color), S_OK);
    EXPECT_EQ(color, c.color) << std::hex << c.rgb;
    EXPECT_EQ(reflectance, c.reflectance) << std::hex << c.rgb;
  }
  // The channel averages are integer divisions of the sums.
  ComPtr<IPicture> picture;
  // One black and one white pixel: 255 / 2 is cut to 127, which is 0x7F. The call below also shows
  // that the reflectance pointer may be null.
  auto stream = StreamOf(BmpOf(MakeImage(2, 1, [](uint32_t x, uint32_t) { return x ? 0xFFFFFFu : 0u; })));
  ASSERT_EQ(LoadPictureFromStream(stream.get(), picture.put()), S_OK);
  CPictureHelper helper(picture.get());
  COLORREF color = 0;
  ASSERT_EQ(helper.GetAverageColor(nullptr, &color), S_OK);
  EXPECT_EQ(color, 0x007F7F7Fu);
}

TEST(PictureHelper, AverageReadInPlaceEqualsTheAverageOfThePixelCopy) {
  // A picture taller than one band of rows, a transparent GIF (whose copy
  // leaves transparent pixels black) and a one-pixel picture: the average
  // without a pixel copy is the one with it.
  auto stripes = [](uint32_t x, uint32_t y) { return ((x * 37 + y * 11) & 0xFF) << 16 | (y & 0xFF) << 8 | (x * y & 0xFF); };
  // At width 300 a band holds 873 rows, so the first picture needs a second band of 127. Its
  // colours change from row to row, so a band skipped or read twice would normally shift the
  // average.
  std::vector<std::vector<uint8_t>> files = {
      BmpOf(MakeImage(300, 1000, stripes)), BmpOf(MakeImage(1, 1, [](uint32_t, uint32_t) { return 0x123456u; })),
      GifOf(4, 2, {0, 1, 2, 1, 1, 0, 2, 2}, {0xFF0000, 0x00FF00, 0x0000FF}, 1)};
  for (size_t i = 0; i < files.size(); ++i) {
    ComPtr<IPicture> picture;
    auto stream = StreamOf(files[i]);
    ASSERT_EQ(LoadPictureFromStream(stream.get(), picture.put()), S_OK) << i;
    // The starting values differ between the two runs, so outputs that were never written could
    // not pass as equal.
    LONG inPlaceReflectance = -1, copiedReflectance = -2;
    COLORREF inPlace = 1, copied = 2;
    // This temporary helper has no pixel copy, so it tries the picture's own bitmap first.
    ASSERT_EQ(CPictureHelper(picture.get()).GetAverageColor(&inPlaceReflectance, &inPlace), S_OK) << i;
    CPictureHelper withCopy(picture.get());
    // Once the copy exists, GetAverageColor must read it, which forces the other route.
    ASSERT_NE(withCopy.GetBits(), nullptr);
    ASSERT_EQ(withCopy.GetAverageColor(&copiedReflectance, &copied), S_OK) << i;
    EXPECT_EQ(inPlace, copied) << i;
    EXPECT_EQ(inPlaceReflectance, copiedReflectance) << i;
  }
}

TEST(PictureHelper, BitsAreABottomUpCopyKeptUntilReleased) {
  ComPtr<IPicture> picture;
  // The top row holds 0x102030, 0x102031 and 0x102032; the bottom row is 0x405060 throughout.
  auto stream = StreamOf(BmpOf(MakeImage(3, 2, [](uint32_t x, uint32_t y) { return y == 0 ? 0x102030u + x : 0x405060u; })));
  ASSERT_EQ(LoadPictureFromStream(stream.get(), picture.put()), S_OK);
  CPictureHelper helper(picture.get());
  BYTE* bits = helper.GetBits();
  ASSERT_NE(bits, nullptr);
  // A second call returns the cached copy and does not draw again.
  EXPECT_EQ(helper.GetBits(), bits);
  const uint32_t* pixels = reinterpret_cast<const uint32_t*>(bits);
  // The mask drops the fourth byte, which carries no colour.
  EXPECT_EQ(pixels[0] & 0xFFFFFF, 0x405060u);      // first in memory: the bottom row
  EXPECT_EQ(pixels[3 + 2] & 0xFFFFFF, 0x102032u);  // the top row, third pixel
  helper.ReleaseBits();
  // Releasing twice must be harmless.
  helper.ReleaseBits();
}

TEST(PictureHelper, ThumbnailFitsThePictureOnWhite) {
  for (bool wide : {true, false}) {
    // Both pictures have sides of 2 to 1, so the band is 32 pixels across and covers 16 to 47, as
    // rows for the wide one and as columns for the tall one.
    auto picture = wide ? Uniform(100, 50, 0xFF0000) : Uniform(30, 60, 0x0000FF);
    CPictureHelper helper(picture.get());
    HBITMAP thumbnail = helper.CreateThumbnail();
    ASSERT_TRUE(thumbnail);
    BITMAP info{};
    GetObjectW(thumbnail, sizeof info, &info);
    EXPECT_EQ(info.bmWidth, 64);
    EXPECT_EQ(info.bmHeight, 64);
    auto pixels = BitmapPixels(thumbnail, 64);
    uint32_t inside = wide ? 0x00FF0000 : 0x000000FF;
    // The samples sit on both sides of each band edge: 15 and 16, 47 and 48.
    for (int i : {0, 15, 16, 47, 48, 63}) {
      bool band = i >= 16 && i < 48;
      uint32_t expected = band ? inside : 0x00FFFFFF;
      // The wide picture is sampled down column 5, the tall one along row 5, so each line of
      // samples crosses its band.
      EXPECT_EQ(wide ? pixels[i * 64 + 5] : pixels[5 * 64 + i], expected) << wide << " " << i;
    }
    EXPECT_TRUE(DeleteObject(thumbnail));
  }
  // A picture whose drawing fails gives a white thumbnail, not none.
  FakePicture failing(100, 100);
  // The size can still be read, so the failure comes from Render itself, after the white fill.
  failing.renderStatus = E_FAIL;
  CPictureHelper helper(&failing);
  HBITMAP thumbnail = helper.CreateThumbnail();
  ASSERT_TRUE(thumbnail);
  auto pixels = BitmapPixels(thumbnail, 64);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0x00FFFFFFu), 64 * 64);
  EXPECT_TRUE(DeleteObject(thumbnail));
}

// A picture more than 64 times wider than high (or higher than wide) is a
// band one pixel across, centred, in the picture's colour.
TEST(PictureHelper, ThumbnailOfAVeryNarrowPictureShowsABandOfOnePixel) {
  for (bool wide : {true, false}) {
    // Both sides are about 100 to 1, so the band would be 0.64 pixels across and is raised to 1.
    // It starts at (64 - 1) / 2 = 31, and its neighbours 30 and 32 must stay white.
    auto picture = wide ? Uniform(200, 2, 0xFF0000) : Uniform(3, 300, 0x0000FF);
    CPictureHelper helper(picture.get());
    HBITMAP thumbnail = helper.CreateThumbnail();
    ASSERT_TRUE(thumbnail);
    auto pixels = BitmapPixels(thumbnail, 64);
    uint32_t inside = wide ? 0x00FF0000 : 0x000000FF;
    for (int i : {0, 30, 31, 32, 63}) {
      uint32_t expected = i == 31 ? inside : 0x00FFFFFF;
      EXPECT_EQ(wide ? pixels[i * 64 + 40] : pixels[40 * 64 + i], expected) << wide << " " << i;
    }
    EXPECT_TRUE(DeleteObject(thumbnail));
  }
}

TEST(PictureHelper, CreatesPictures) {
  HBITMAP bitmap = CreateCompatibleBitmap(GetDC(nullptr), 40, 64);
  ComPtr<IPicture> picture;
  ASSERT_EQ(CreatePictureFromBitmap(bitmap, picture.put()), S_OK);
  SHORT type = 0;
  LONG width = 0, height = 0;
  picture->get_Type(&type);
  picture->get_Width(&width);
  picture->get_Height(&height);
  EXPECT_EQ(type, PICTYPE_BITMAP);
  // 40 * 2540 / 96 is 1058.3 and 64 * 2540 / 96 is 1693.3, so the picture reports its size in
  // HIMETRIC units.
  EXPECT_EQ(width, 1058);
  EXPECT_EQ(height, 1693);
  // Drops the last reference. The picture deletes its bitmap with itself, so the handle is no
  // longer valid for DeleteObject.
  picture.reset();
  EXPECT_FALSE(DeleteObject(bitmap));  // the picture owned it

  auto bytes = JpegOf(MakeImage(9, 9, [](uint32_t, uint32_t) { return 0x777777u; }));
  auto stream = StreamOf(bytes);
  ASSERT_EQ(LoadPictureFromStream(stream.get(), picture.put()), S_OK);
  auto saved = StreamOf({});
  picture->SaveAsFile(saved.get(), FALSE, nullptr);
  // The saved bytes equal the JPEG input because the picture kept its source and did not encode
  // its pixels again.
  EXPECT_EQ(StreamBytes(saved.get()), bytes);
  // Bytes of no known picture format fail to load and leave the pointer null.
  auto garbage = StreamOf({1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(LoadPictureFromStream(garbage.get(), picture.put()), CTL_E_INVALIDPICTURE);
  EXPECT_FALSE(picture);
}

}  // namespace
