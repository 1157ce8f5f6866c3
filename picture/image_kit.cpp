#include "picture/image_kit.h"

#include <limits>

#include "platform/com/guarded_call.h"
#include "storage/archive_base.h"
#include "storage/archive_exception.h"

namespace img = vantrel::imaging;

namespace {

// Opened as the kit opens files: read with no sharing, or create and write.
constexpr uint32_t kReadFlags = 0;
constexpr uint32_t kWriteFlags = CFileDummy::modeCreate | CFileDummy::modeWrite;

// The failure a file exception stands for: memory running out, or any other.
HRESULT FailureOf(const CFileExceptionDummy& error) {
  const auto os = static_cast<uint32_t>(error.osError());
  const bool memory = os == ERROR_OUTOFMEMORY || os == ERROR_NOT_ENOUGH_MEMORY ||
                      os == static_cast<uint32_t>(STG_E_INSUFFICIENTMEMORY);
  return memory ? E_OUTOFMEMORY : E_FAIL;
}

// Runs a read or write through the kit's file object: the exceptions of the
// file and of an archive under it become its failure.
template <class Body>
HRESULT ThroughFile(Body&& body) {
  try {
    return ResultOf(body);
  } catch (const CFileExceptionDummy& error) {
    return FailureOf(error);
  } catch (const CArchiveBaseException& e) {
    return FAILED(e.hr) ? e.hr : E_FAIL;  // E_OUTOFMEMORY among them
  }
}

}  // namespace

bool SECImage::LoadImage(const char16_t* path) {
  bool opened = false;
  CFileDummy file;
  CFileExceptionDummy error;
  const HRESULT hr = GuardAllocation([&] { opened = file.Open(path, kReadFlags, &error); });
  if (FAILED(hr) || !opened) return Noted(FAILED(hr) ? hr : FailureOf(error));
  return LoadImage(&file);
}

bool SECImage::LoadImage(CFileDummy* file) {
  // The file's exceptions are caught inside the guarded body: only
  // std::bad_alloc may reach GuardAllocation.
  return Noted(GuardAllocation([&]() -> HRESULT {
    std::vector<uint8_t> bytes;
    HRESULT hr = ThroughFile([&]() -> HRESULT {
      uint64_t length = file->GetLength();
      uint64_t position = file->GetPosition();
      if (position > length || length - position > std::numeric_limits<uint32_t>::max()) return E_FAIL;
      bytes.resize(static_cast<size_t>(length - position));
      if (!bytes.empty() && file->Read(bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size())
        return E_FAIL;
      return S_OK;
    });
    if (FAILED(hr)) return hr;
    img::Image decoded;
    hr = DecodeFormat(bytes, &decoded);
    if (FAILED(hr)) return hr;
    image_ = std::move(decoded);
    return S_OK;
  }));
}

HRESULT SECImage::Encode(std::vector<uint8_t>* bytes) const {
  if (IsEmpty()) return E_FAIL;
  bytes->clear();
  return EncodeFormat(image_, bytes);
}

bool SECImage::SaveImage(CFileDummy* file) {
  return Noted(GuardAllocation([&]() -> HRESULT {
    std::vector<uint8_t> bytes;
    HRESULT hr = Encode(&bytes);
    if (FAILED(hr)) return hr;
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) return E_FAIL;
    return ThroughFile([&] {
      file->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
      file->Flush();
    });
  }));
}

bool SECImage::SaveImage(const char16_t* path) {
  if (IsEmpty()) return Noted(E_FAIL);
  bool opened = false;
  CFileDummy file;
  CFileExceptionDummy error;
  const HRESULT hr = GuardAllocation([&] { opened = file.Open(path, kWriteFlags, &error); });
  if (FAILED(hr) || !opened) return Noted(FAILED(hr) ? hr : FailureOf(error));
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
