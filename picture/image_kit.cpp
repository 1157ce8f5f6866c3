/*
 * Moves images between file objects and memory. A load reads everything from the current position
 * to the end into a buffer and gives it to the object's own decoder; a save encodes into a buffer
 * first and writes that in one call. Paths and archives are wrapped in file objects, so one load
 * routine and one save routine do the work for them.
 */
#include "picture/image_kit.h"

#include <limits>

#include "storage/archive_base.h"
#include "storage/archive_exception.h"

namespace img = vantrel::imaging;

namespace {

// Opened as the kit opens files: read with no sharing, or create and write.
constexpr uint32_t kReadFlags = 0;
constexpr uint32_t kWriteFlags = CFileDummy::modeCreate | CFileDummy::modeWrite;

// A file error that stands for memory that ran out.
bool IsLackOfMemory(const CFileExceptionDummy& error) {
  return error.osError() == ERROR_OUTOFMEMORY || error.osError() == ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace

bool SECImage::LoadImage(const char16_t* path) {
  lackedMemory_ = false;
  CFileDummy file;
  CFileExceptionDummy error;
  if (!file.Open(path, kReadFlags, &error)) {
    lackedMemory_ = IsLackOfMemory(error);
    return false;
  }
  return LoadImage(&file);
}

bool SECImage::LoadImage(CFileDummy* file) {
  lackedMemory_ = false;
  std::vector<uint8_t> bytes;
  try {
    uint64_t length = file->GetLength();
    uint64_t position = file->GetPosition();
    // Both values are unsigned: with position 10 and length 4 the difference would wrap to a huge
    // count, so their order is tested first. The upper bound is there because Read takes a 32-bit
    // count.
    if (position > length || length - position > std::numeric_limits<uint32_t>::max()) return false;
    bytes.resize(static_cast<size_t>(length - position));
    if (!bytes.empty() && file->Read(bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size()) return false;
  } catch (const CFileExceptionDummy&) {
    return false;
  } catch (const CArchiveBaseException&) {
    return false;
  } catch (const std::bad_alloc&) {
    lackedMemory_ = true;
    return false;
  }
  // Decoded into a local, so that image_ is replaced only after the decoder has succeeded.
  img::Image decoded;
  const HRESULT decodedResult = DecodeFormat(bytes, &decoded);
  lackedMemory_ = decodedResult == E_OUTOFMEMORY;
  if (FAILED(decodedResult)) return false;
  image_ = std::move(decoded);
  return true;
}

bool SECImage::Encode(std::vector<uint8_t>* bytes) const {
  lackedMemory_ = false;
  if (IsEmpty()) return false;
  bytes->clear();
  const HRESULT hr = EncodeFormat(image_, bytes);
  lackedMemory_ = hr == E_OUTOFMEMORY;
  return SUCCEEDED(hr);
}

bool SECImage::SaveImage(CFileDummy* file) {
  std::vector<uint8_t> bytes;
  if (!Encode(&bytes) || bytes.size() > std::numeric_limits<uint32_t>::max()) return false;
  try {
    file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file->Flush();
  } catch (const CFileExceptionDummy& e) {
    lackedMemory_ = IsLackOfMemory(e);
    return false;
  } catch (const CArchiveBaseException& e) {
    // An E_OUTOFMEMORY that comes with beyondLimit set is not counted as memory running out.
    lackedMemory_ = e.hr == E_OUTOFMEMORY && !e.beyondLimit;
    return false;
  }
  return true;
}

bool SECImage::SaveImage(const char16_t* path) {
  lackedMemory_ = false;
  // Tested before the open, which would truncate an existing file with nothing to put in it.
  if (IsEmpty()) return false;
  CFileDummy file;
  CFileExceptionDummy error;
  if (!file.Open(path, kWriteFlags, &error)) {
    lackedMemory_ = IsLackOfMemory(error);
    return false;
  }
  return SaveImage(&file);
}

bool SECImage::SaveImage(CArchiveBase* archive) {
  CArchiveFileDummy file(archive);
  return SaveImage(&file);
}

void SECImage::ConvertImage(SECImage* source) {
  // Without this, the reset below would wipe the pixels just moved.
  if (source == this) return;
  image_ = std::move(source->image_);
  // A moved-from image need not be empty, so a fresh one takes its place.
  source->image_ = img::Image();
}

HRESULT EncodeNothing(const img::Image&, std::vector<uint8_t>*) { return E_NOTIMPL; }

HRESULT EncodeKitJpeg(const img::Image& image, std::vector<uint8_t>* out) {
  constexpr int kQuality = 90;
  return img::EncodeJpeg(image, kQuality, out);
}
