// Every allocation of a picture or codec operation fails in turn: the
// operation answers E_OUTOFMEMORY, or copes, and no exception leaves it.
#include "platform/imaging/test_allocation_failure.h"

#include <gtest/gtest.h>

#include "platform/imaging/image_codec.h"
#include "platform/imaging/olectl.h"
#include "platform/imaging/test_images.h"

namespace {

using namespace vantrel::imaging;
using namespace vantrel::imaging::testing;
using vantrel::testing::FailEachAllocationInTurn;

TEST(AllocationFailure, PicturesAndCodecsAnswerOutOfMemory) {
  const Image image = MakeImage(9, 7, [](uint32_t x, uint32_t y) { return (x * 28) << 16 | (y * 36) << 8 | 0x55; });
  const std::vector<uint8_t> gif = GifOf(3, 2, {0, 1, 2, 2, 1, 0}, {0xFF0000, 0x00FF00, 0x0000FF}, 1);
  const std::vector<uint8_t> bmp = BmpOf(image), jpeg = JpegOf(image);
  std::vector<uint8_t> tiff, targa;
  ASSERT_EQ(EncodeTiff(image, &tiff), S_OK);
  ASSERT_EQ(EncodeTarga(image, &targa), S_OK);

  for (const std::vector<uint8_t>* bytes : {&gif, &bmp, &jpeg}) {
    // The streams are made beforehand: only the picture's own work runs with
    // a failing allocation.
    ComPtr<IStream> in = StreamOf(*bytes), out = StreamOf({});
    ASSERT_TRUE(in && out);
    FailEachAllocationInTurn("load, draw and save a picture", [&]() -> HRESULT {
      LARGE_INTEGER start{};
      ULARGE_INTEGER empty{};
      in->Seek(start, STREAM_SEEK_SET, nullptr);
      out->SetSize(empty);
      out->Seek(start, STREAM_SEEK_SET, nullptr);
      ComPtr<IPicture> picture;
      HRESULT hr = OleLoadPicture(in.get(), 0, FALSE, IID_IPicture, picture.put_void());
      if (FAILED(hr)) return hr;
      HDC dc = CreateCompatibleDC(nullptr);
      HBITMAP target = CreateCompatibleBitmap(dc, 5, 4);
      if (!dc || !target) {
        if (dc) DeleteDC(dc);
        return E_OUTOFMEMORY;  // the GDI calls answer null for it
      }
      HGDIOBJ previous = SelectObject(dc, target);
      LONG w = 0, h = 0;
      picture->get_Width(&w);
      picture->get_Height(&h);
      hr = picture->Render(dc, 0, 0, 5, 4, 0, h, w, -h, nullptr);
      SelectObject(dc, previous);
      DeleteObject(target);
      DeleteDC(dc);
      if (FAILED(hr)) return hr;
      ComPtr<IPersistStream> persist;
      hr = picture.As(IID_IPersistStream, &persist);
      if (SUCCEEDED(hr)) hr = persist->Save(out.get(), FALSE);
      if (SUCCEEDED(hr)) hr = picture->PictureChanged();  // now saved from its pixels, as BMP
      if (SUCCEEDED(hr)) hr = picture->SaveAsFile(out.get(), FALSE, nullptr);
      return hr;
    });
  }

  FailEachAllocationInTurn("encode", [&]() -> HRESULT {
    std::vector<uint8_t> out[4];  // each writer grows a vector of its own
    HRESULT hr = EncodeBmp(image, &out[0]);
    if (SUCCEEDED(hr)) hr = EncodeJpeg(image, 90, &out[1]);
    if (SUCCEEDED(hr)) hr = EncodeTiff(image, &out[2]);
    if (SUCCEEDED(hr)) hr = EncodeTarga(image, &out[3]);
    return hr;
  });
  FailEachAllocationInTurn("decode", [&]() -> HRESULT {
    Image decoded;
    HRESULT hr = DecodeBmp(bmp, &decoded);
    if (SUCCEEDED(hr)) hr = DecodeJpeg(jpeg, &decoded);
    if (SUCCEEDED(hr)) hr = DecodeGif(gif, &decoded);
    if (SUCCEEDED(hr)) hr = DecodeTiff(tiff, &decoded);
    if (SUCCEEDED(hr)) hr = DecodeTarga(targa, &decoded);
    if (SUCCEEDED(hr)) hr = DecodeImage(tiff, &decoded);
    return hr;
  });
}

}  // namespace
