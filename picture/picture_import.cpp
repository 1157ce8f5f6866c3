#include "picture/picture_import.h"

#include <memory>
#include <string>
#include <vector>

#include "model/preview_data.h"
#include "model/texture_data.h"
#include "picture/image_kit.h"
#include "picture_helper/picture_helper.h"
#include "picture/picture_loader.h"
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
// DIB, PCX, TIFF, Targa, DIB, JPEG, each from position 0. Null when none does.
std::unique_ptr<SECImage> ReadStoredPicture(CFileDummy* file) {
  using Factory = std::unique_ptr<SECImage> (*)();
  static constexpr Factory kReaders[] = {
      [] { return std::unique_ptr<SECImage>(new SECDib); },   [] { return std::unique_ptr<SECImage>(new SECPcx); },
      [] { return std::unique_ptr<SECImage>(new SECTiff); },  [] { return std::unique_ptr<SECImage>(new SECTarga); },
      [] { return std::unique_ptr<SECImage>(new SECDib); },   [] { return std::unique_ptr<SECImage>(new SECJpeg); },
  };
  for (Factory make : kReaders) {
    std::unique_ptr<SECImage> image = make();
    if (image->LoadImage(file)) return image;
    file->Seek(0, CFileDummy::begin);
  }
  return nullptr;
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

HRESULT ImportPictureFile(const char16_t* path, CPreviewData* preview) { return LoadPictureFile(path, preview); }

HRESULT ImportTextureFile(const char16_t* path, CTextureData* texture) {
  if (!path || !texture) return E_INVALIDARG;
  if (PathMatchSpecW(path, u"*.dtf")) {
    HRESULT hr = texture->LoadFromFile(path);
    return FAILED(hr) ? hr : S_OK;
  }
  HRESULT hr = LoadPictureFile(path, texture);
  if (FAILED(hr)) return hr;

  GUID id;
  hr = CoCreateGuid(&id);
  if (FAILED(hr)) return hr;
  TextureParams& params = texture->GetParams();
  params.TextureID = id;
  params.Name = TextureNameOf(path);

  hr = AddThumbnailPreview(texture);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT AddThumbnailPreview(CTextureData* texture) {
  ComPtr<IStream> source;
  const std::vector<uint8_t>& bytes = texture->GetPictureBytes();
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, source.put());
  if (FAILED(hr)) return hr;
  hr = source->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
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

  HBITMAP bitmap = CPictureHelper(picture.get()).CreateThumbnail();
  if (!bitmap) return E_FAIL;
  ComPtr<IPicture> thumbnail;
  hr = CreatePictureFromBitmap(bitmap, thumbnail.put());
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
  return texture->AddPreviewFromStream(stream.get()) ? S_OK : E_FAIL;
}

HRESULT ExportPictureFile(const CPictureData* record, const char16_t* path) {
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
    std::unique_ptr<SECImage> image = ReadStoredPicture(&input);
    if (!image) return E_FAIL;
    writer->ConvertImage(image.get());
  } catch (const CArchiveBaseException& e) {
    return e.hr;
  }
  if (!writer->Encode(&file)) return E_FAIL;
  // Atomic and following links, under a new name of this writer's own.
  return WriteFileReplacing(path, file.data(), file.size());
}
