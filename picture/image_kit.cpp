#include "picture/image_kit.h"

#include <limits>

#include "storage/archive_base.h"
#include "storage/archive_exception.h"

namespace img = vantrel::imaging;

namespace {

// Opened as the kit opens files: read with no sharing, or create and write.
constexpr uint32_t kReadFlags = 0;
constexpr uint32_t kWriteFlags = CFileDummy::modeCreate | CFileDummy::modeWrite;

}  // namespace

bool SECImage::LoadImage(const char16_t* path) {
  loadLackedMemory_ = false;
  CFileDummy file;
  CFileExceptionDummy error;
  if (!file.Open(path, kReadFlags, &error)) {
    loadLackedMemory_ = error.osError() == static_cast<int32_t>(E_OUTOFMEMORY);
    return false;
  }
  return LoadImage(&file);
}

bool SECImage::LoadImage(CFileDummy* file) {
  loadLackedMemory_ = false;
  std::vector<uint8_t> bytes;
  try {
    uint64_t length = file->GetLength();
    uint64_t position = file->GetPosition();
    if (position > length || length - position > std::numeric_limits<uint32_t>::max()) return false;
    bytes.resize(static_cast<size_t>(length - position));
    if (!bytes.empty() && file->Read(bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size()) return false;
  } catch (const CFileExceptionDummy&) {
    return false;
  } catch (const CArchiveBaseException&) {
    return false;
  } catch (const std::bad_alloc&) {
    loadLackedMemory_ = true;
    return false;
  }
  img::Image decoded;
  const HRESULT decodedResult = DecodeFormat(bytes, &decoded);
  loadLackedMemory_ = decodedResult == E_OUTOFMEMORY;
  if (FAILED(decodedResult)) return false;
  image_ = std::move(decoded);
  return true;
}

bool SECImage::Encode(std::vector<uint8_t>* bytes) const {
  if (IsEmpty()) return false;
  bytes->clear();
  return SUCCEEDED(EncodeFormat(image_, bytes));
}

bool SECImage::SaveImage(CFileDummy* file) {
  std::vector<uint8_t> bytes;
  if (!Encode(&bytes) || bytes.size() > std::numeric_limits<uint32_t>::max()) return false;
  try {
    file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file->Flush();
  } catch (const CFileExceptionDummy&) {
    return false;
  } catch (const CArchiveBaseException&) {
    return false;
  }
  return true;
}

bool SECImage::SaveImage(const char16_t* path) {
  if (IsEmpty()) return false;
  CFileDummy file;
  CFileExceptionDummy error;
  if (!file.Open(path, kWriteFlags, &error)) return false;
  return SaveImage(&file);
}

bool SECImage::SaveImage(CArchiveBase* archive) {
  CArchiveFileDummy file(archive);
  return SaveImage(&file);
}

void SECImage::ConvertImage(SECImage* source) {
  if (source == this) return;
  image_ = std::move(source->image_);
  source->image_ = img::Image();
}

HRESULT EncodeNothing(const img::Image&, std::vector<uint8_t>*) { return E_NOTIMPL; }

HRESULT EncodeKitJpeg(const img::Image& image, std::vector<uint8_t>* out) {
  constexpr int kQuality = 90;
  return img::EncodeJpeg(image, kQuality, out);
}
