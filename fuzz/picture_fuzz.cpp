// Picture streams from untrusted bytes: OleLoadPicture over the bytes (a bare
// BMP, JPEG or GIF file image or the persistent form), then what the system
// does with a loaded picture: measure it, draw it reduced and save it.
#include <cstdint>
#include <cstring>

#include "platform/imaging/image_codec.h"
#include "platform/imaging/olectl.h"
#include "platform/memory/hglobal_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool limited = (vantrel::imaging::SetPixelLimit(1u << 20), true);
  (void)limited;
  ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return 0;
  ULONG written = 0;
  if (size) stream->Write(data, static_cast<ULONG>(size), &written);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ComPtr<IPicture> picture;
  if (FAILED(OleLoadPicture(stream.get(), 0, FALSE, IID_IPicture, picture.put_void()))) return 0;
  LONG width = 0, height = 0;
  picture->get_Width(&width);
  picture->get_Height(&height);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 16, 16);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  picture->Render(dc, 0, 0, 16, 16, 0, height, width, -height, nullptr);
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ComPtr<IStream> out;
  CreateStreamOnHGlobal(nullptr, TRUE, out.put());
  ComPtr<IPersistStream> persist;
  if (SUCCEEDED(picture.As(IID_IPersistStream, &persist))) persist->Save(out.get(), FALSE);
  return 0;
}
