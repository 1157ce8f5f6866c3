/*
 * Matches a path against a fixed table of patterns and hands the file to the first loader that
 * fits. The record reads some formats itself through LoadFromFile. The others pass through an
 * image kit reader, a SECDib and a memory stream, from which a picture object is decoded for
 * SetPicture. Each step returns at once on failure, so SetPicture sees only a fully decoded
 * picture.
 */
#include "picture/picture_loader.h"

#include <memory>

#include "model/preview_data.h"
#include "picture/image_kit.h"
#include "picture_helper/picture_helper.h"
#include "platform/imaging/olectl.h"
#include "platform/memory/global_memory.h"
#include "platform/memory/hglobal_stream.h"
#include "platform/shell/path_functions.h"
#include "storage/archive_exception.h"
#include "storage/stream_archive.h"

namespace {

// Gives each kit reader class a function of the PictureLoader signature, so the table can hold it.
// The reader lives for one call.
template <class Reader>
HRESULT LoadWith(const char16_t* path, CPictureData* target) {
  Reader reader;
  return LoadPictureViaImageKit(&reader, path, target);
}

constexpr PictureLoaderEntry kLoaders[] = {
    {u"*.bmp", LoadPictureDirect},        {u"*.dib", LoadPictureDirect},
    {u"*.jpg", LoadPictureDirect},        {u"*.jpeg", LoadPictureDirect},
    {u"*.gif", LoadPictureDirect},        {u"*.tga", LoadWith<SECTarga>},
    {u"*.tif", LoadWith<SECTiff>},        {u"*.tiff", LoadWith<SECTiff>},
    {u"*.pcx", LoadWith<SECPcx>},
};

// A movable block of size 0 with a stream over it that leaves the block to
// its owner, so the block outlives the stream until this holder frees it.
class MemoryImage {
 public:
  MemoryImage() : block_(GlobalAlloc(GMEM_MOVEABLE, 0)) {}
  ~MemoryImage() {
    // The stream works on the block, so it must go before the block is freed.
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

HRESULT LoadPictureFile(const char16_t* path, CPictureData* target) {
  if (!path || !target) return E_INVALIDARG;
  for (const PictureLoaderEntry& entry : kLoaders) {
    if (!PathMatchSpecW(path, entry.pattern)) continue;
    // The first match decides: when its loader fails, no later entry is tried.
    HRESULT hr = entry.loader(path, target);
    return FAILED(hr) ? hr : S_OK;
  }
  return HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE);
}

HRESULT LoadPictureDirect(const char16_t* path, CPictureData* target) { return target->LoadFromFile(path); }

HRESULT LoadPictureViaImageKit(SECImage* reader, const char16_t* path, CPictureData* target) {
  if (!reader->LoadImage(path)) return reader->LackedMemory() ? E_OUTOFMEMORY : E_FAIL;
  SECDib dib;
  dib.ConvertImage(reader);

  MemoryImage memory;
  HRESULT hr = memory.Open();
  if (FAILED(hr)) return hr;
  try {
    CStreamArchive archive(memory.stream(), ArchiveMode::Store);
    if (!dib.SaveImage(&archive)) return dib.LackedMemory() ? E_OUTOFMEMORY : E_FAIL;
  } catch (const CArchiveBaseException& e) {
    return e.hr;
  }
  // Saving leaves the position behind the written bytes, and the decoder reads from the current
  // position, so the stream is rewound first.
  LARGE_INTEGER start{};
  hr = memory.stream()->Seek(start, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;

  ComPtr<IPicture> picture;
  hr = LoadPictureFromStream(memory.stream(), picture.put());
  if (FAILED(hr)) return hr;
  hr = target->SetPicture(picture.get());
  // Other success codes are folded into S_OK.
  return FAILED(hr) ? hr : S_OK;
}
