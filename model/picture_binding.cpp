#include "model/picture_binding.h"

#include <cstring>

#include "platform/imaging/olectl.h"
#include "platform/memory/global_memory.h"
#include "platform/memory/hglobal_stream.h"

HRESULT DecodePictureStream(IStream* stream, IPicture** picture) {
  *picture = nullptr;
  return OleLoadPicture(stream, 0, FALSE, IID_IPicture, reinterpret_cast<void**>(picture));
}

HRESULT LoadPictureFromPath(const char16_t* path, IPicture** picture) {
  *picture = nullptr;
  return OleLoadPicturePath(const_cast<LPOLESTR>(path), nullptr, 0, 0, IID_IPicture,
                            reinterpret_cast<void**>(picture));
}

HRESULT PictureFileForm(IPicture* picture, std::vector<uint8_t>* bytes) {
  if (!picture) return E_POINTER;
  ComPtr<IStream> stream;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  if (FAILED(hr)) return hr;
  LONG size = 0;
  hr = picture->SaveAsFile(stream.get(), FALSE, &size);
  HGLOBAL block = nullptr;
  if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(stream.get(), &block);
  if (SUCCEEDED(hr)) {
    STATSTG stat{};
    hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (SUCCEEDED(hr)) {
      size_t length = static_cast<size_t>(stat.cbSize.QuadPart);
      const void* data = length ? GlobalLock(block) : nullptr;
      if (length && !data) {
        hr = E_OUTOFMEMORY;
      } else {
        bytes->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        if (length) GlobalUnlock(block);
      }
    }
  }
  return hr;
}
