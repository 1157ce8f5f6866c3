#include "picture/picture_loader.h"

#include <memory>

#include "model/preview_data.h"
#include "picture/image_kit.h"
#include "picture_helper/picture_helper.h"
#include "platform/com/guarded_call.h"
#include "platform/imaging/olectl.h"
#include "platform/memory/global_memory.h"
#include "platform/memory/hglobal_stream.h"
#include "platform/shell/path_functions.h"
#include "storage/archive_exception.h"
#include "storage/stream_archive.h"

namespace {

template <class Reader>
HRESULT LoadWith(const char16_t* path, CPictureData* target) {
  Reader reader;
  return LoadPictureViaImageKit(&reader, path, target);
}

template <class Reader>
HRESULT DecodeWith(const char16_t* path, IPicture** picture) {
  Reader reader;
  return DecodeViaImageKit(&reader, path, picture);
}

constexpr PictureLoaderEntry kLoaders[] = {
    {u"*.bmp", LoadPictureDirect, nullptr},
    {u"*.dib", LoadPictureDirect, nullptr},
    {u"*.jpg", LoadPictureDirect, nullptr},
    {u"*.jpeg", LoadPictureDirect, nullptr},
    {u"*.gif", LoadPictureDirect, nullptr},
    {u"*.tga", LoadWith<SECTarga>, DecodeWith<SECTarga>},
    {u"*.tif", LoadWith<SECTiff>, DecodeWith<SECTiff>},
    {u"*.tiff", LoadWith<SECTiff>, DecodeWith<SECTiff>},
    {u"*.pcx", LoadWith<SECPcx>, DecodeWith<SECPcx>},
};

// A movable block of size 0 with a stream over it that leaves the block to
// its owner, so the block outlives the stream until this holder frees it.
class MemoryImage {
 public:
  MemoryImage() : block_(GlobalAlloc(GMEM_MOVEABLE, 0)) {}
  ~MemoryImage() {
    stream_.reset();
    if (block_) GlobalFree(block_);
  }
  HRESULT Open() {
    if (!block_) return E_OUTOFMEMORY;
    return CreateStreamOnHGlobal(block_, FALSE, stream_.put());
  }
  IStream* stream() const { return stream_.get(); }

 private:
  HGLOBAL block_;
  ComPtr<IStream> stream_;
};

}  // namespace

const PictureLoaderEntry* PictureLoaderTable(size_t* count) {
  *count = std::size(kLoaders);
  return kLoaders;
}

const PictureLoaderEntry* FindPictureLoader(const char16_t* path) {
  for (const PictureLoaderEntry& entry : kLoaders)
    if (PathMatchSpecW(path, entry.pattern)) return &entry;
  return nullptr;
}

HRESULT LoadPictureFile(const char16_t* path, CPictureData* target) {
  return GuardAllocation([&]() -> HRESULT {
    if (!path || !target) return E_INVALIDARG;
    const PictureLoaderEntry* entry = FindPictureLoader(path);
    if (!entry) return HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE);
    HRESULT hr = entry->loader(path, target);
    return FAILED(hr) ? hr : S_OK;
  });
}

HRESULT LoadPictureDirect(const char16_t* path, CPictureData* target) {
  return GuardAllocation([&] { return target->LoadFromFile(path); });
}

HRESULT LoadPictureViaImageKit(SECImage* reader, const char16_t* path, CPictureData* target) {
  return GuardAllocation([&]() -> HRESULT {
    ComPtr<IPicture> picture;
    HRESULT hr = DecodeViaImageKit(reader, path, picture.put());
    if (FAILED(hr)) return hr;
    hr = target->SetPicture(picture.get());
    return FAILED(hr) ? hr : S_OK;
  });
}

HRESULT DecodeViaImageKit(SECImage* reader, const char16_t* path, IPicture** picture) {
  return GuardAllocation([&]() -> HRESULT {
    *picture = nullptr;
    if (!reader->LoadImage(path)) return reader->FailureStatus();
    MemoryImage memory;
    HRESULT hr = memory.Open();
    if (FAILED(hr)) return hr;
    {
      // The kit's pixels are let go once written, before the BMP form is decoded.
      SECDib dib;
      dib.ConvertImage(reader);
      try {
        CStreamArchive archive(memory.stream(), ArchiveMode::Store);
        if (!dib.SaveImage(&archive)) return dib.FailureStatus();
      } catch (const CArchiveBaseException& e) {
        return e.hr;
      }
    }
    LARGE_INTEGER start{};
    hr = memory.stream()->Seek(start, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;

    return LoadPictureFromStream(memory.stream(), picture);
  });
}
