#include "picture/picture_import.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/load_issues.h"
#include "model/picture_binding.h"
#include "model/preview_data.h"
#include "model/texture_data.h"
#include "picture/image_kit.h"
#include "picture_helper/picture_helper.h"
#include "picture/picture_loader.h"
#include "platform/com/guarded_call.h"
#include "platform/com/guid.h"
#include "platform/imaging/olectl.h"
#include "platform/memory/file_replace.h"
#include "platform/memory/hglobal_stream.h"
#include "platform/shell/file_operations.h"
#include "platform/shell/last_error.h"
#include "platform/shell/path_functions.h"
#include "storage/archive_exception.h"
#include "storage/stream_archive.h"

namespace {

// "C:\tex\Oak.Light.jpg" → "Oak.Light".
std::u16string TextureNameOf(const char16_t* path) {
  std::u16string name = PathFindFileNameW(path);
  name.push_back(u'\0');
  PathRemoveExtensionW(name.data());
  name.resize(std::char_traits<char16_t>::length(name.c_str()));
  return name;
}

// The stored picture read by the first reader that takes it, in the order
// DIB, PCX, TIFF, Targa, DIB, JPEG, each from position 0. E_FAIL when none
// does; E_OUTOFMEMORY, and no more readers tried, when memory runs out.
HRESULT ReadStoredPicture(CFileDummy* file, std::unique_ptr<SECImage>* read) {
  using Factory = std::unique_ptr<SECImage> (*)();
  static constexpr Factory kReaders[] = {
      [] { return std::unique_ptr<SECImage>(new SECDib); },   [] { return std::unique_ptr<SECImage>(new SECPcx); },
      [] { return std::unique_ptr<SECImage>(new SECTiff); },  [] { return std::unique_ptr<SECImage>(new SECTarga); },
      [] { return std::unique_ptr<SECImage>(new SECDib); },   [] { return std::unique_ptr<SECImage>(new SECJpeg); },
  };
  for (Factory make : kReaders) {
    std::unique_ptr<SECImage> image = make();
    if (image->LoadImage(file)) {
      *read = std::move(image);
      return S_OK;
    }
    if (image->FailureStatus() == E_OUTOFMEMORY) return E_OUTOFMEMORY;
    file->Seek(0, CFileDummy::begin);
  }
  return E_FAIL;
}

// The writer for the export path: first match wins, ignoring case.
std::unique_ptr<SECImage> WriterFor(const char16_t* path) {
  if (PathMatchSpecW(path, u"*.bmp")) return std::make_unique<SECDib>();
  if (PathMatchSpecW(path, u"*.jpg")) return std::make_unique<SECJpeg>();
  if (PathMatchSpecW(path, u"*.tga")) return std::make_unique<SECTarga>();
  if (PathMatchSpecW(path, u"*.tif")) return std::make_unique<SECTiff>();
  return nullptr;
}

}  // namespace

HRESULT ImportPictureFile(const char16_t* path, CPreviewData* preview) {
  return LoadPictureFile(path, preview);  // guarded there
}

namespace {

// A path the picture loader hands to the platform decoder whole (BMP, DIB,
// GIF) and whose bytes are a picture, not a texture file: its decode can
// serve the texture's picture and its thumbnail both. A JPEG is left out:
// its thumbnail comes from a reduced decode of the stored bytes, cheaper
// than drawing it from the whole.
bool DecodedOnceForThumbnail(const char16_t* path) {
  if (!PathMatchSpecW(path, u"*.bmp") && !PathMatchSpecW(path, u"*.dib") && !PathMatchSpecW(path, u"*.gif"))
    return false;
  static constexpr uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  uint8_t head[8] = {};
  CFileDummy file;
  CFileExceptionDummy error;
  if (!file.Open(path, CFileDummy::modeRead | CFileDummy::shareDenyNone, &error)) return false;
  uint32_t got = 0;
  try {
    got = file.Read(head, sizeof head);
  } catch (const CFileExceptionDummy&) {
    got = 0;
  }
  file.Close();
  return got == sizeof head ? std::memcmp(head, kCompoundSignature, sizeof head) != 0 : got > 0;
}

// The thumbnail of `picture` as one more preview of the texture.
HRESULT AddThumbnailOf(IPicture* picture, CTextureData* texture) {
  HBITMAP bitmap = CPictureHelper(picture).CreateThumbnail();
  // A device context and a bitmap of 64 x 64 pixels fail only for want of memory.
  if (!bitmap) return E_OUTOFMEMORY;
  ComPtr<IPicture> thumbnail;
  HRESULT hr = CreatePictureFromBitmap(bitmap, thumbnail.put());
  if (FAILED(hr)) {
    DeleteObject(bitmap);
    return hr;
  }

  ComPtr<IStream> stream;
  hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  if (FAILED(hr)) return hr;
  ComPtr<IPersistStream> persist;
  hr = thumbnail.As(IID_IPersistStream, &persist);
  if (FAILED(hr)) return hr;
  hr = persist->Save(stream.get(), FALSE);
  if (FAILED(hr)) return hr;
  CPreviewData* added = nullptr;
  hr = texture->AddPreviewFromStream(stream.get(), &added);
  if (added) return S_OK;
  return IsMemoryFailure(hr) ? hr : E_FAIL;
}

// Gives the texture a fresh id and the file's name.
HRESULT RenameImported(const char16_t* path, CTextureData* texture) {
  GUID id;
  HRESULT hr = CoCreateGuid(&id);
  if (FAILED(hr)) return hr;
  TextureParams& params = texture->GetParams();
  params.TextureID = id;
  params.Name = TextureNameOf(path);
  return S_OK;
}

}  // namespace

HRESULT ImportTextureFile(const char16_t* path, CTextureData* texture) {
  return GuardAllocation([&]() -> HRESULT {
    if (!path || !texture) return E_INVALIDARG;
    if (PathMatchSpecW(path, u"*.dtf")) {
      HRESULT hr = texture->LoadFromFile(path);
      return FAILED(hr) ? hr : S_OK;
    }
    // The picture is decoded once where that can be: a file the platform
    // decoder reads whole (BMP, DIB, GIF), or one the image kit reads. The
    // texture takes its bytes, and the thumbnail is drawn from its pixels:
    // the stored bytes decode to the same pixels, so a second decode would
    // give the same thumbnail.
    ComPtr<IPicture> picture;
    const PictureLoaderEntry* loader = FindPictureLoader(path);
    if (loader && loader->kitDecoder) {
      HRESULT hr = loader->kitDecoder(path, picture.put());
      if (FAILED(hr)) return hr;
    } else if (DecodedOnceForThumbnail(path)) {
      HRESULT hr = LoadPictureFromPath(path, picture.put());
      if (FAILED(hr)) return hr;
    }
    if (picture) {
      HRESULT hr = texture->TakePicture(picture.get());
      if (FAILED(hr)) return hr;
      hr = RenameImported(path, texture);
      if (FAILED(hr)) return hr;
      hr = AddThumbnailOf(picture.get(), texture);
      return FAILED(hr) ? hr : S_OK;
    }
    HRESULT hr = LoadPictureFile(path, texture);
    if (FAILED(hr)) return hr;
    hr = RenameImported(path, texture);
    if (FAILED(hr)) return hr;
    hr = AddThumbnailPreview(texture);
    return FAILED(hr) ? hr : S_OK;
  });
}

HRESULT AddThumbnailPreview(CTextureData* texture) {
  return GuardAllocation([&]() -> HRESULT {
    ComPtr<IStream> source;
    const std::vector<uint8_t>& bytes = texture->GetPictureBytes();
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, source.put());
    if (FAILED(hr)) return hr;
    ULARGE_INTEGER size;
    size.QuadPart = bytes.size();
    hr = source->SetSize(size);  // one block of the final size
    if (SUCCEEDED(hr)) hr = source->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    if (FAILED(hr)) return hr;
    LARGE_INTEGER start{};
    source->Seek(start, STREAM_SEEK_SET, nullptr);
    // Decoded for a 64 x 64 drawing only, so a large JPEG need not be decoded
    // at full size: the thumbnail comes out the same.
    constexpr DWORD kThumbnailSide = 64;
    ComPtr<IPicture> picture;
    hr = OleLoadPictureEx(source.get(), 0, FALSE, IID_IPicture, kThumbnailSide, kThumbnailSide, LP_DEFAULT,
                          picture.put_void());
    if (FAILED(hr)) return hr;
    source.reset();
    return AddThumbnailOf(picture.get(), texture);
  });
}

HRESULT ExportPictureFile(const CPictureData* record, const char16_t* path) {
  return GuardAllocation([&]() -> HRESULT {
    if (!record || !path) return E_INVALIDARG;
    std::unique_ptr<SECImage> writer = WriterFor(path);
    if (!writer) return HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE);

    ComPtr<IStream> stream;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
    if (FAILED(hr)) return hr;
    const std::vector<uint8_t>& bytes = record->GetPictureBytes();
    hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    if (FAILED(hr)) return hr;

    std::vector<uint8_t> file;
    try {
      CStreamArchive archive(stream.get(), ArchiveMode::Load);
      archive.SetPosition(0);
      CArchiveFileDummy input(&archive);
      std::unique_ptr<SECImage> image;
      hr = ReadStoredPicture(&input, &image);
      if (FAILED(hr)) return hr;
      writer->ConvertImage(image.get());
    } catch (const CArchiveBaseException& e) {
      return e.hr;
    }
    hr = writer->Encode(&file);
    if (FAILED(hr)) return hr == E_OUTOFMEMORY ? hr : E_FAIL;
    // Atomic and following links, under a new name of this writer's own.
    return WriteFileReplacing(path, file.data(), file.size());
  });
}
