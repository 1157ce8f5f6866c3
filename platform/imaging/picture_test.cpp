/*
 * Checks the picture objects behind the OLE calls, and the small GDI layer they draw on, from
 * outside through public interfaces. Most tests encode a generated image in memory, turn the bytes
 * into an IPicture, then compare its size, rendered pixels or saved bytes with values worked out
 * by hand or with a second picture. Pixel checks go through a memory bitmap whose bits can be read
 * directly after Render. Sizes are in himetric, 2540 units to the inch at 96 pixels per inch, so
 * many expected numbers are pixels * 2540 / 96, rounded.
 */
#include "platform/imaging/olectl.h"

#include <gtest/gtest.h>

#include "platform/com/test_interfaces.h"
#include "platform/imaging/test_images.h"
#include "platform/typelib/typelib.h"
#include "testing/short_stream.h"
#include "testing/test_support.h"

namespace {

using namespace vantrel::imaging;
using namespace vantrel::imaging::testing;

// Loads with no size limit (0) and with FALSE as the run-mode flag, so the original format is
// kept. A refused load yields an empty pointer and not a test failure; callers assert on the
// result, or pass status to see the error code.
ComPtr<IPicture> Load(const std::vector<uint8_t>& bytes, HRESULT* status = nullptr) {
  ComPtr<IPicture> picture;
  HRESULT hr = OleLoadPicture(StreamOf(bytes).get(), 0, FALSE, IID_IPicture, picture.put_void());
  if (status) *status = hr;
  return picture;
}

// A top-down 32-bit DIB section selected into a fresh memory DC.
struct Canvas {
  // The constructor selects the bitmap into this DC and the destructor undoes it, so both must
  // outlive all drawing.
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  // The bitmap the DC held at first. It has to go back before cleanup, because a bitmap still
  // selected in a DC cannot be deleted.
  HGDIOBJ previous = nullptr;
  // Points into memory owned by the DIB section, so it is valid only until the bitmap is deleted.
  uint32_t* bits = nullptr;
  // Kept as the row stride for At: at 32 bits per pixel DIB rows need no padding, so the stride in
  // pixels equals the width.
  int width = 0;

  Canvas(int w, int h) : width(w) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // A negative height makes row 0 in memory the top row, which lets At index with y downwards.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    previous = SelectObject(dc, bitmap);
  }
  ~Canvas() {
    // Deselect first, then delete the bitmap, then the DC.
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // Gives 0x00RRGGBB for a drawn colour, not the 0x00BBGGRR of a COLORREF. There is no bounds
  // check, so x and y must lie inside the bitmap.
  uint32_t At(int x, int y) const { return bits[y * width + x]; }
};

// The source rectangle is in himetric with y growing upwards from the bottom edge. Starting at hh
// with an extent of -hh therefore walks from the top edge down, which draws the picture upright in
// a DC whose y grows downwards.
HRESULT RenderWhole(IPicture* picture, HDC dc, int x, int y, int w, int h) {
  LONG hw = 0, hh = 0;
  picture->get_Width(&hw);
  picture->get_Height(&hh);
  return picture->Render(dc, x, y, w, h, 0, hh, hw, -hh, nullptr);
}

TEST(Picture, HimetricSizeAtScreenResolution) {
  // Himetric is pixels * 2540 / 96, rounded to nearest: 40 gives 1058.3 and so 1058, 1 gives 26.46
  // and so 26, and 96 pixels are exactly one inch, 2540.
  struct Case {
    uint32_t pixels;
    LONG himetric;
  } cases[] = {{40, 1058}, {64, 1693}, {1, 26}, {96, 2540}};
  for (const Case& c : cases) {
    auto picture = Load(BmpOf(MakeImage(c.pixels, 3, [](uint32_t, uint32_t) { return 0x123456u; })));
    ASSERT_TRUE(picture);
    LONG width = 0, height = 0;
    SHORT type = 0;
    EXPECT_EQ(picture->get_Width(&width), S_OK);
    picture->get_Height(&height);
    picture->get_Type(&type);
    EXPECT_EQ(width, c.himetric) << c.pixels;
    // Each image is 3 rows high: 3 * 2540 / 96 = 79.4, rounded to 79.
    EXPECT_EQ(height, 79);
    EXPECT_EQ(type, PICTYPE_BITMAP);
  }
  // The sizes above hold only at this resolution, so it is pinned here too.
  EXPECT_EQ(GetDeviceCaps(GetDC(nullptr), LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(GetDC(nullptr), LOGPIXELSY), 96);
}

TEST(Picture, SaveAsFileWritesTheSourceBytesAndTheFormatIsKept) {
  // The factors keep each channel within a byte: 16 * 15 = 240 and 8 * 28 = 224.
  Image image = MakeImage(17, 9, [](uint32_t x, uint32_t y) { return (x * 15) << 16 | (y * 28) << 8 | 0x40; });
  for (const auto& bytes : {BmpOf(image), JpegOf(image), GifOf(2, 2, {0, 1, 1, 0}, {0xFF0000, 0x00FF00})}) {
    auto picture = Load(bytes);
    ASSERT_TRUE(picture);
    BOOL keep = FALSE;
    picture->get_KeepOriginalFormat(&keep);
    // Load passes FALSE as the run-mode flag, and the property starts as its opposite.
    EXPECT_TRUE(keep);
    auto out = StreamOf({});
    LONG size = 0;
    ASSERT_EQ(picture->SaveAsFile(out.get(), FALSE, &size), S_OK);
    EXPECT_EQ(size, static_cast<LONG>(bytes.size()));
    // Byte equality shows the source is written back and not encoded anew; a fresh JPEG encoding
    // would rarely match.
    EXPECT_EQ(StreamBytes(out.get()), bytes);
  }
}

// The file bytes move out of the picture once; it keeps drawing its pixels
// and then saves them as a BMP file. A picture without source bytes gives none.
TEST(Picture, FileBytesAreTakenOnceAndThePixelsStay) {
  Image image = MakeImage(6, 4, [](uint32_t x, uint32_t y) { return (x * 40) << 16 | (y * 60) << 8 | 0x20; });
  const std::vector<uint8_t> jpeg = JpegOf(image);
  auto picture = Load(jpeg);
  ASSERT_TRUE(picture);
  ComPtr<IPictureFileBytes> source;
  ASSERT_EQ(picture.As(IID_IPictureFileBytes, &source), S_OK);
  // The refused call must not use up the bytes: the next call still gets them all.
  EXPECT_EQ(source->TakeFileBytes(nullptr), E_POINTER);
  std::vector<uint8_t> taken;
  ASSERT_EQ(source->TakeFileBytes(&taken), S_OK);
  EXPECT_EQ(taken, jpeg);
  // The vector starts with a marker value, so the check below shows that S_FALSE leaves the
  // caller's vector untouched.
  std::vector<uint8_t> again = {1};
  EXPECT_EQ(source->TakeFileBytes(&again), S_FALSE);
  EXPECT_EQ(again, std::vector<uint8_t>{1});

  Canvas canvas(6, 4);
  ASSERT_EQ(RenderWhole(picture.get(), canvas.dc, 0, 0, 6, 4), S_OK);
  // JPEG is lossy, so the pixels are compared with a second load of the same bytes and not with
  // the generated image.
  auto reference = Load(jpeg);
  Canvas expected(6, 4);
  ASSERT_EQ(RenderWhole(reference.get(), expected.dc, 0, 0, 6, 4), S_OK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(canvas.At(x, y), expected.At(x, y)) << x << ", " << y;
  // With the JPEG bytes gone, saving has to build a file from the pixels; the BMP signature shows
  // which format it chose.
  auto out = StreamOf({});
  ASSERT_EQ(picture->SaveAsFile(out.get(), FALSE, nullptr), S_OK);
  std::vector<uint8_t> saved = StreamBytes(out.get());
  ASSERT_GE(saved.size(), 2u);
  EXPECT_EQ(saved[0], 'B');
  EXPECT_EQ(saved[1], 'M');

  auto original = Load(BmpOf(image));
  ASSERT_TRUE(original);
  // Once the original format is no longer kept, there are no file bytes to hand out, although the
  // picture was loaded from a file.
  original->put_KeepOriginalFormat(FALSE);
  ASSERT_EQ(original.As(IID_IPictureFileBytes, &source), S_OK);
  EXPECT_EQ(source->TakeFileBytes(&taken), S_FALSE);
  ComPtr<IPicture> empty;
  // A null descriptor creates a valid but empty picture.
  ASSERT_EQ(OleCreatePictureIndirect(nullptr, IID_IPicture, FALSE, empty.put_void()), S_OK);
  ASSERT_EQ(empty.As(IID_IPictureFileBytes, &source), S_OK);
  EXPECT_EQ(source->TakeFileBytes(&taken), S_FALSE);
}

TEST(Picture, PersistentFormRoundTrips) {
  auto bytes = JpegOf(MakeImage(8, 8, [](uint32_t x, uint32_t) { return x * 0x101010u; }));
  auto picture = Load(bytes);
  ASSERT_TRUE(picture);
  ComPtr<IPersistStream> persist;
  ASSERT_EQ(picture.As(IID_IPersistStream, &persist), S_OK);
  auto out = StreamOf({});
  ASSERT_EQ(persist->Save(out.get(), TRUE), S_OK);
  // The persistent form is a four-byte tag, a 32-bit byte count and then the file bytes.
  std::vector<uint8_t> expected = {0x6C, 0x74, 0x00, 0x00};
  uint32_t n = static_cast<uint32_t>(bytes.size());
  // The count is little-endian, lowest byte first: 0x0280 becomes 80 02 00 00.
  for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(n >> (8 * i)));
  expected.insert(expected.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(StreamBytes(out.get()), expected);
  ULARGE_INTEGER max{};
  persist->GetSizeMax(&max);
  // The maximum is exact here: 8 bytes of tag and count plus the file bytes.
  EXPECT_EQ(max.QuadPart, expected.size());

  // Loading reads exactly the persistent form from the current position.
  std::vector<uint8_t> framed = {'x', 'y', 'z'};
  framed.insert(framed.end(), expected.begin(), expected.end());
  framed.insert(framed.end(), {'t', 'a', 'i', 'l'});
  auto stream = StreamOf(framed);
  LARGE_INTEGER three{};
  three.QuadPart = 3;
  stream->Seek(three, STREAM_SEEK_SET, nullptr);
  ComPtr<IPicture> again;
  ASSERT_EQ(OleLoadPicture(stream.get(), 0, FALSE, IID_IPicture, again.put_void()), S_OK);
  ULARGE_INTEGER position{};
  LARGE_INTEGER zero{};
  // Seeking by zero from the current position moves nothing and reports where the load stopped.
  stream->Seek(zero, STREAM_SEEK_CUR, &position);
  // The stream stands at the 't' of the tail, so whatever follows a picture in the same stream can
  // be read next.
  EXPECT_EQ(position.QuadPart, 3 + expected.size());
  auto saved = StreamOf({});
  again->SaveAsFile(saved.get(), FALSE, nullptr);
  EXPECT_EQ(StreamBytes(saved.get()), bytes);

  // IPersistStream::Load replaces the picture with the one in the stream.
  auto other = Load(BmpOf(MakeImage(3, 3, [](uint32_t, uint32_t) { return 0x010203u; })));
  ComPtr<IPersistStream> otherPersist;
  ASSERT_EQ(other.As(IID_IPersistStream, &otherPersist), S_OK);
  ASSERT_EQ(otherPersist->Load(StreamOf(expected).get()), S_OK);
  LONG width = 0;
  other->get_Width(&width);
  EXPECT_EQ(width, MulDiv(8, 2540, 96));
  CLSID clsid{};
  otherPersist->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_StdPicture);

  // A count beyond the stream's end is refused, not allocated.
  std::vector<uint8_t> lying = {0x6C, 0x74, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 'B', 'M'};
  HRESULT hr = S_OK;
  EXPECT_FALSE(Load(lying, &hr));
  EXPECT_EQ(hr, CTL_E_INVALIDPICTURE);
}

TEST(Picture, RefusesWhatTheLoaderDoesNotRead) {
  Image image = MakeImage(4, 4, [](uint32_t, uint32_t) { return 0x808080u; });
  std::vector<uint8_t> tiff, targa, truncatedJpeg = JpegOf(image);
  // The TIFF and Targa data come from the encoders and are complete, so they must be refused for
  // their format and not for damage.
  EncodeTiff(image, &tiff);
  EncodeTarga(image, &targa);
  truncatedJpeg.resize(truncatedJpeg.size() / 2);
  std::vector<uint8_t> truncatedBmp = BmpOf(image);
  // The headers stay whole, so the file promises more pixel data than it holds.
  truncatedBmp.resize(truncatedBmp.size() - 20);
  // The last two cases are an empty stream and a BMP signature with nothing after it.
  for (const auto& bytes : {tiff, targa, truncatedJpeg, truncatedBmp, std::vector<uint8_t>{}, std::vector<uint8_t>{'B', 'M'}}) {
    // Preset to success, so the check below passes only if the load really reported the error.
    HRESULT hr = S_OK;
    EXPECT_FALSE(Load(bytes, &hr));
    EXPECT_EQ(hr, CTL_E_INVALIDPICTURE);
  }
  // A JPEG whose frame header claims 60000 x 60000 pixels is refused before decoding.
  auto huge = JpegOf(image);
  // FF C0 starts a baseline frame header: two marker bytes, two of length, one of precision, then
  // height at offset 5 and width at offset 7, both big-endian. The loop bound keeps offset 8
  // inside the vector.
  for (size_t i = 0; i + 9 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      // 0xEA60 is 60000, so these two lines set the high and low bytes of both dimensions.
      huge[i + 5] = huge[i + 7] = 0xEA;
      huge[i + 6] = huge[i + 8] = 0x60;
      break;
    }
  HRESULT hr = S_OK;
  EXPECT_FALSE(Load(huge, &hr));
  EXPECT_EQ(hr, CTL_E_INVALIDPICTURE);
  // A size limit reads only that many bytes.
  auto jpeg = JpegOf(image);
  auto padded = jpeg;
  // If the loader read past the limit, these 100 extra bytes would turn up in the saved file
  // below.
  padded.insert(padded.end(), 100, 0xAB);
  ComPtr<IPicture> limited;
  EXPECT_EQ(OleLoadPicture(StreamOf(padded).get(), static_cast<LONG>(jpeg.size()), FALSE, IID_IPicture,
                           limited.put_void()),
            S_OK);
  auto saved = StreamOf({});
  limited->SaveAsFile(saved.get(), FALSE, nullptr);
  EXPECT_EQ(StreamBytes(saved.get()), jpeg);

  // A non-null start value shows that a failed load clears the output pointer, so a caller never
  // releases garbage.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(OleLoadPicture(nullptr, 0, FALSE, IID_IPicture, &out), E_POINTER);
  EXPECT_EQ(out, nullptr);
}

TEST(Picture, RendersUprightWithAreaAveraging) {
  // Top row red, bottom row blue; columns alternate black and white in the middle rows.
  Image image = MakeImage(8, 4, [](uint32_t x, uint32_t y) -> uint32_t {
    if (y == 0) return 0xFF0000;
    if (y == 3) return 0x0000FF;
    return x % 2 ? 0xFFFFFF : 0x000000;
  });
  auto picture = Load(BmpOf(image));
  ASSERT_TRUE(picture);
  {
    Canvas canvas(8, 4);
    // Drawn at its own size, each source pixel lands on one target pixel, so exact colours can be
    // expected.
    ASSERT_EQ(RenderWhole(picture.get(), canvas.dc, 0, 0, 8, 4), S_OK);
    EXPECT_EQ(canvas.At(3, 0), 0x00FF0000u);
    EXPECT_EQ(canvas.At(3, 3), 0x000000FFu);
    EXPECT_EQ(canvas.At(1, 1), 0x00FFFFFFu);
  }
  {
    // Halving: two columns of black and white average to grey; a sampled
    // reduction would give black or white.
    Canvas canvas(4, 4);
    ASSERT_EQ(RenderWhole(picture.get(), canvas.dc, 0, 0, 4, 4), S_OK);
    // Target column 2 covers source columns 4 (black) and 5 (white): 255 / 2 = 127.5, rounded up
    // to 128, 0x80. The height is unchanged, so rows do not mix and the top row stays pure red.
    EXPECT_EQ(canvas.At(2, 1), 0x00808080u);
    EXPECT_EQ(canvas.At(2, 0), 0x00FF0000u);
  }
  {
    // Source extent upward from 0 draws the picture upside down.
    Canvas canvas(8, 4);
    LONG hw = 0, hh = 0;
    picture->get_Width(&hw);
    picture->get_Height(&hh);
    // Both y values differ from RenderWhole: the walk starts at the bottom edge and goes up, so
    // the blue bottom row lands in target row 0.
    ASSERT_EQ(picture->Render(canvas.dc, 0, 0, 8, 4, 0, 0, hw, hh, nullptr), S_OK);
    EXPECT_EQ(canvas.At(0, 0), 0x000000FFu);
    EXPECT_EQ(canvas.At(0, 3), 0x00FF0000u);
    // Partly outside the target: clipped, the rest drawn at its place.
    Canvas small(4, 4);
    // The 8 x 4 drawing starts at (-4, 2), so target (x, y) shows source (x + 4, y - 2): (0, 2) is
    // the red (4, 0) and (1, 3) is the white (5, 1). Rows 0 and 1 lie above the drawing and stay
    // untouched.
    ASSERT_EQ(RenderWhole(picture.get(), small.dc, -4, 2, 8, 4), S_OK);
    EXPECT_EQ(small.At(0, 0), 0u);  // a fresh DIB section is zeroed
    EXPECT_EQ(small.At(0, 2), 0x00FF0000u);
    EXPECT_EQ(small.At(1, 3), 0x00FFFFFFu);
  }
  {
    // Three pixels into two: each target pixel covers one and a half, so a
    // white middle pixel counts half in each.
    auto stripes = Load(BmpOf(MakeImage(3, 1, [](uint32_t x, uint32_t) { return x == 1 ? 0xFFFFFFu : 0u; })));
    Canvas canvas(2, 1);
    ASSERT_EQ(RenderWhole(stripes.get(), canvas.dc, 0, 0, 2, 1), S_OK);
    // The left target pixel takes all of black pixel 0 and half of white pixel 1: 0.5 * 255 / 1.5
    // = 85, which is 0x55. The right one mirrors it.
    EXPECT_EQ(canvas.At(0, 0), 0x00555555u);
    EXPECT_EQ(canvas.At(1, 0), 0x00555555u);
    // Enlarged, each source pixel becomes a block.
    Canvas big(6, 2);
    // Each source pixel becomes a 2 x 2 block, so white fills exactly columns 2 and 3 with no
    // blending at its edges.
    ASSERT_EQ(RenderWhole(stripes.get(), big.dc, 0, 0, 6, 2), S_OK);
    EXPECT_EQ(big.At(1, 1), 0u);
    EXPECT_EQ(big.At(2, 0), 0x00FFFFFFu);
    EXPECT_EQ(big.At(3, 1), 0x00FFFFFFu);
    EXPECT_EQ(big.At(4, 0), 0u);
  }
  Canvas canvas(2, 2);
  // A target without width is a bad property value, while a missing DC is a bad argument; the two
  // errors are kept apart.
  EXPECT_EQ(picture->Render(canvas.dc, 0, 0, 0, 2, 0, 10, 10, -10, nullptr), CTL_E_INVALIDPROPERTYVALUE);
  EXPECT_EQ(picture->Render(nullptr, 0, 0, 2, 2, 0, 10, 10, -10, nullptr), E_INVALIDARG);
}

// A JPEG loaded for a small drawing keeps fewer pixels, yet reports and
// draws as the whole picture does, and saves its source bytes.
TEST(Picture, ReducedLoadDrawsAsTheWholePicture) {
  // Channels stay in a byte: 639 / 3 = 213 and 319 * 4 / 5 = 255. The XOR adds fine detail to
  // blue, which makes averaging differences show.
  Image image = MakeImage(640, 320, [](uint32_t x, uint32_t y) { return ((x / 3) << 16) | ((y * 4 / 5) << 8) | ((x ^ y) & 0xFF); });
  std::vector<uint8_t> jpeg = JpegOf(image);
  ComPtr<IPicture> whole = Load(jpeg);
  ComPtr<IPicture> reduced;
  // 64 x 64 is the drawing size the caller expects, a hint for how far decoding may be reduced. It
  // must not change the size the picture reports.
  ASSERT_EQ(OleLoadPictureEx(StreamOf(jpeg).get(), 0, FALSE, IID_IPicture, 64, 64, LP_DEFAULT, reduced.put_void()), S_OK);
  LONG w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  whole->get_Width(&w1);
  whole->get_Height(&h1);
  reduced->get_Width(&w2);
  reduced->get_Height(&h2);
  EXPECT_EQ(w2, w1);
  EXPECT_EQ(h2, h1);
  // 1/4 scale is the smallest that keeps 64 rows of 320.
  OLE_HANDLE handle = 0;
  // The handle exposes the bitmap really held, the one place where the reduction can be seen: 320
  // / 4 = 80 rows are enough for 64, while 320 / 8 = 40 would be too few.
  reduced->get_Handle(&handle);
  BITMAP info{};
  ASSERT_NE(GetObjectW(reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(handle)), sizeof info, &info), 0);
  EXPECT_EQ(info.bmWidth, 160);
  EXPECT_EQ(info.bmHeight, 80);

  // The whole picture shrinks 10 to 1 in each direction, the reduced one only 2.5 to 1, since its
  // first factor of 4 was taken while loading.
  Canvas a(64, 32), b(64, 32);
  ASSERT_EQ(RenderWhole(whole.get(), a.dc, 0, 0, 64, 32), S_OK);
  ASSERT_EQ(RenderWhole(reduced.get(), b.dc, 0, 0, 64, 32), S_OK);
  int worst = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x)
      for (int shift : {0, 8, 16}) {
        int d = std::abs(int((a.At(x, y) >> shift) & 0xFF) - int((b.At(x, y) >> shift) & 0xFF));
        worst = std::max(worst, d);
      }
  // Averaging in two stages rounds twice and meets different pixel borders, so the results may
  // differ slightly; 4 of 255 is the bound for the worst channel.
  EXPECT_LE(worst, 4);

  ComPtr<IStream> saved;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, saved.put()), S_OK);
  LONG size = 0;
  ASSERT_EQ(reduced->SaveAsFile(saved.get(), FALSE, &size), S_OK);
  // The full JPEG is written, so a reduced load loses nothing when the picture is saved.
  EXPECT_EQ(StreamBytes(saved.get()), jpeg);
}

TEST(Picture, TransparentGifPixelsAreNotDrawn) {
  // The last argument makes index 0 transparent, here the pixels (0, 0) and (3, 0). Its palette
  // colour is green, so ignoring transparency would show up as green.
  auto bytes = GifOf(4, 2, {0, 1, 1, 0, 1, 1, 1, 1}, {0x00FF00, 0xFF0000}, 0);
  auto picture = Load(bytes);
  ASSERT_TRUE(picture);
  DWORD attributes = 0;
  picture->get_Attributes(&attributes);
  EXPECT_EQ(attributes & PICTURE_TRANSPARENT, PICTURE_TRANSPARENT);
  Canvas canvas(4, 2);
  RECT all{0, 0, 4, 2};
  // Without a known background, undrawn pixels could not be told from drawn ones.
  FillRect(canvas.dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  ASSERT_EQ(RenderWhole(picture.get(), canvas.dc, 0, 0, 4, 2), S_OK);
  EXPECT_EQ(canvas.At(0, 0), 0x00FFFFFFu);
  EXPECT_EQ(canvas.At(3, 0), 0x00FFFFFFu);
  EXPECT_EQ(canvas.At(1, 0), 0x00FF0000u);
  EXPECT_EQ(canvas.At(0, 1), 0x00FF0000u);
  // Reduced: a target pixel mostly over transparent source stays undrawn.
  Canvas half(2, 1);
  // The black background would expose blending: red mixed in at three quarters would give about
  // 0xBF and not 0xFF. The rectangle is larger than this bitmap and is clipped to it.
  FillRect(half.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  // Target pixel 0 covers indices 0, 1, 1, 1. Its colour comes from the opaque ones alone, so
  // neither the green of index 0 nor the background tints it.
  ASSERT_EQ(RenderWhole(picture.get(), half.dc, 0, 0, 2, 1), S_OK);
  EXPECT_EQ(half.At(0, 0), 0x00FF0000u);  // 3 of 4 opaque, all red
}

TEST(Picture, CreatedFromABitmapOwnsItAsTold) {
  HDC screen = GetDC(nullptr);
  // Both ownership modes run the same steps and differ only in who deletes the bitmap at the end.
  for (BOOL own : {TRUE, FALSE}) {
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 3, 2);
    ASSERT_TRUE(bitmap);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    SetPixel(dc, 0, 0, RGB(10, 20, 30));
    SetPixel(dc, 2, 1, RGB(200, 100, 50));
    // The bitmap is taken out of the DC before the picture gets it, since a bitmap can be selected
    // in one DC at a time.
    SelectObject(dc, old);
    DeleteDC(dc);

    PICTDESC desc{};
    desc.cbSizeofstruct = sizeof desc;
    desc.picType = PICTYPE_BITMAP;
    desc.bmp.hbitmap = bitmap;
    ComPtr<IPicture> picture;
    ASSERT_EQ(OleCreatePictureIndirect(&desc, IID_IPicture, own, picture.put_void()), S_OK);
    OLE_HANDLE handle = 0;
    picture->get_Handle(&handle);
    // The picture wraps the bitmap it was given and makes no copy. OLE_HANDLE is 32 bits wide, so
    // the pointer-sized handle is narrowed for the comparison.
    EXPECT_EQ(handle, static_cast<OLE_HANDLE>(reinterpret_cast<uintptr_t>(bitmap)));
    LONG width = 0;
    picture->get_Width(&width);
    EXPECT_EQ(width, MulDiv(3, 2540, 96));

    // Its file form is a BMP of the bitmap's pixels.
    auto out = StreamOf({});
    ASSERT_EQ(picture->SaveAsFile(out.get(), TRUE, nullptr), S_OK);
    Image decoded;
    ASSERT_EQ(DecodeBmp(StreamBytes(out.get()), &decoded), S_OK);
    ASSERT_EQ(decoded.width, 3u);
    // Decoded pixels are 0xAARRGGBB: 10, 20, 30 is 0A 14 1E, and 200, 100, 50 below is C8 64 32.
    EXPECT_EQ(decoded.Row(0)[0], 0xFF0A141Eu);
    EXPECT_EQ(decoded.Row(1)[2], 0xFFC86432u);
    EXPECT_EQ(decoded.Row(1)[0], 0xFF000000u);  // a compatible bitmap starts black

    // Releasing the last reference is what deletes an owned bitmap, so it must come before the
    // ownership check.
    picture.reset();
    EXPECT_EQ(DeleteObject(bitmap), own ? FALSE : TRUE);  // an owned bitmap is already gone
  }
  PICTDESC bad{};
  bad.cbSizeofstruct = sizeof bad;
  bad.picType = PICTYPE_BITMAP;
  // A handle no bitmap was created with: creation must fail at once and not return a picture that
  // breaks when drawn.
  bad.bmp.hbitmap = reinterpret_cast<HBITMAP>(uintptr_t{0x12345});
  ComPtr<IPicture> picture;
  EXPECT_EQ(OleCreatePictureIndirect(&bad, IID_IPicture, TRUE, picture.put_void()), E_INVALIDARG);
  bad.cbSizeofstruct = 4;
  EXPECT_EQ(OleCreatePictureIndirect(&bad, IID_IPicture, TRUE, picture.put_void()), E_INVALIDARG);
}

TEST(Picture, LoadsFromAPath) {
  auto path = vantrel::testing::ScratchPath(".jpg");
  auto bytes = JpegOf(MakeImage(5, 7, [](uint32_t, uint32_t) { return 0x336699u; }));
  vantrel::testing::WriteFileBytes(path, bytes);
  const std::string narrow = path.string();
  // Widens the path one byte at a time, which is correct for ASCII paths.
  std::u16string wide(narrow.begin(), narrow.end());
  ComPtr<IPictureDisp> disp;
  ASSERT_EQ(OleLoadPicturePath(wide.data(), nullptr, 0, 0, IID_IPictureDisp, disp.put_void()), S_OK);
  VARIANT width{};
  DISPPARAMS none{};
  // Member 4 is the width. Through IDispatch it arrives as a 32-bit integer in a VARIANT: 5 * 2540
  // / 96 = 132.3, so 132.
  ASSERT_EQ(disp->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &width, nullptr, nullptr), S_OK);
  EXPECT_EQ(width.vt, VT_I4);
  EXPECT_EQ(width.lVal, MulDiv(5, 2540, 96));

  // Names and type information come from the standard OLE library.
  UINT count = 0;
  EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(disp->GetTypeInfo(0, 0, info.put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, IID_IPictureDisp));
  info->ReleaseTypeAttr(attr);
  // Lower-case "height" must resolve as well, since name lookup ignores case; "Colour" is no
  // member of the interface.
  const char16_t* names[] = {u"height", u"Type", u"Colour"};
  DISPID ids[1] = {};
  for (int i = 0; i < 3; ++i) {
    HRESULT hr = disp->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(&names[i]), 1, 0, ids);
    EXPECT_EQ(hr, i < 2 ? S_OK : DISP_E_UNKNOWNNAME) << i;
    // An unknown name also sets its id to -1, so a stale id from the previous round cannot pass
    // for a match.
    EXPECT_EQ(ids[0], i == 0 ? 5 : i == 1 ? 3 : -1) << i;
  }

  std::u16string missing = wide + u".missing";
  ComPtr<IPicture> picture;
  // The file system error reaches the caller as it is and does not turn into the invalid-picture
  // code.
  EXPECT_EQ(OleLoadPicturePath(missing.data(), nullptr, 0, 0, IID_IPicture, picture.put_void()),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST(Canvas, MulDivRoundsHalfAwayFromZero) {
  // 5 / 2 = 2.5 rounds to 3 and -2.5 to -3. A zero divisor and a result beyond 32 bits both give
  // -1. The last row undoes the himetric conversion: 1058 * 96 / 2540 = 39.99, back to 40 pixels.
  struct Case {
    int a, b, c, result;
  } cases[] = {{1000, 96, 2540, 38}, {500, 96, 2540, 19}, {5, 1, 2, 3}, {-5, 1, 2, -3}, {7, 1, 0, -1},
               {INT32_MAX, 2, 1, -1}, {3, 4, -2, -6}, {1058, 96, 2540, 40}};
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.result) << c.a << " " << c.b << " " << c.c;
}

TEST(Canvas, ObjectsAndSelection) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 4, 4);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // A new memory DC already holds a default bitmap, so the first selection returns a non-null
  // previous object.
  ASSERT_TRUE(old);
  // A bitmap selected in one device context cannot be selected in another nor deleted.
  HDC other = CreateCompatibleDC(screen);
  EXPECT_EQ(SelectObject(other, bitmap), nullptr);
  EXPECT_FALSE(DeleteObject(bitmap));
  // Right and bottom edges are excluded: the fill covers pixels 1 and 2 in each direction, and (0,
  // 0) keeps its black.
  RECT rect{1, 1, 3, 3};
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  EXPECT_TRUE(FillRect(dc, &rect, brush));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0));
  BITMAP info{};
  EXPECT_EQ(GetObjectW(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 4);
  EXPECT_EQ(info.bmBitsPixel, 32);
  // Putting the old bitmap back returns ours and frees it for deletion: the first DeleteObject
  // then works, and the second finds the handle gone.
  EXPECT_EQ(SelectObject(dc, old), bitmap);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_FALSE(DeleteObject(bitmap));
  // Stock objects belong to the system and cannot be deleted by a caller.
  EXPECT_FALSE(DeleteObject(GetStockObject(WHITE_BRUSH)));
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);

  // DIB sections: bottom-up rows in memory for a positive height.
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  uint32_t* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  ASSERT_TRUE(dib);
  HDC memory = CreateCompatibleDC(nullptr);
  SelectObject(memory, dib);
  SetPixel(memory, 0, 0, RGB(255, 0, 0));  // top-left is the last row in memory
  // In a 2 x 2 bottom-up bitmap the top row is memory row 1, so (0, 0) sits at index 1 * 2 + 0 =
  // 2, and index 0 is the bottom-left pixel.
  EXPECT_EQ(bits[2], 0x00FF0000u);
  EXPECT_EQ(bits[0], 0u);
  // Deleting the DC ends the selection, so the bitmap can be deleted next without selecting the
  // old one back.
  DeleteDC(memory);
  EXPECT_TRUE(DeleteObject(dib));
  // A DIB section of 24 bits per pixel is not offered; the caller gets a null handle.
  bi.bmiHeader.biBitCount = 24;
  EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0), nullptr);
}

// A bare file image is read to the end of the stream whatever size the
// stream states: more than it holds does not swell the reads, less does not
// cut the picture.
TEST(PictureLoad, ABareImageIsReadWholeWhateverSizeTheStreamStates) {
  const std::vector<uint8_t> bmp = BmpOf(MakeImage(40, 30, [](uint32_t x, uint32_t y) { return x * 5 + y; }));
  const std::string bytes(bmp.begin(), bmp.end());
  // The stated sizes are nothing, too few bytes, the exact count and 1 TiB; all four must give the
  // same picture.
  for (const uint64_t stated : {uint64_t{0}, uint64_t{100}, uint64_t{bmp.size()}, uint64_t{1} << 40}) {
    vantrel::testing::ShortStream stream(bytes, stated);
    ComPtr<IPicture> picture;
    ASSERT_EQ(OleLoadPicture(&stream, 0, FALSE, IID_IPicture, picture.put_void()), S_OK) << stated;
    // Reads are bounded at 64 KiB each, so the 1 TiB claim cannot lead to one huge request.
    EXPECT_LE(stream.largestRead, size_t{64 * 1024}) << stated;
    auto saved = StreamOf({});
    ASSERT_EQ(picture->SaveAsFile(saved.get(), FALSE, nullptr), S_OK);
    EXPECT_EQ(StreamBytes(saved.get()), bmp) << stated;
  }
}

}  // namespace

TEST(Picture, AnswersPictureDispatchAndPersistenceWithOneIdentity) {
  ComPtr<IPicture> picture;
  // An empty picture is enough, as the check concerns interfaces and not pixels. The first list
  // holds the ones it must answer, the second the ones it must refuse: a picture can be saved to a
  // stream but is not one.
  ASSERT_EQ(OleCreatePictureIndirect(nullptr, IID_IPicture, FALSE, picture.put_void()), S_OK);
  vantrel::testing::ExpectInterfaces(picture.get(),
                                     {IID_IPicture, IID_IPictureDisp, IID_IDispatch, IID_IPersistStream, IID_IPersist},
                                     {IID_IStream, IID_IStorage});
}
