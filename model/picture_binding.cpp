/*
 * Turns streams and paths into picture objects and gives back a picture's file form as bytes.
 * TakePictureFileForm first asks the picture for the bytes it may still hold and otherwise has
 * PictureFileForm save it again. That save writes into AppendingStream, which adds to a local
 * vector handed over only on success.
 */
#include "model/picture_binding.h"

#include <cstring>
#include <new>

#include "platform/com/com_object.h"
#include "platform/com/guarded_call.h"
#include "platform/imaging/olectl.h"
#include "platform/memory/global_memory.h"
#include "platform/memory/hglobal_stream.h"

HRESULT DecodePictureStream(IStream* stream, IPicture** picture) {
  *picture = nullptr;
  // Size 0 means the whole stream is read. FALSE makes the picture keep its original format.
  return OleLoadPicture(stream, 0, FALSE, IID_IPicture, reinterpret_cast<void**>(picture));
}

HRESULT LoadPictureFromPath(const char16_t* path, IPicture** picture) {
  *picture = nullptr;
  return OleLoadPicturePath(const_cast<LPOLESTR>(path), nullptr, 0, 0, IID_IPicture,
                            reinterpret_cast<void**>(picture));
}

namespace {

// A write-only stream that appends to a byte vector, so that a picture's file
// form lands in the document's buffer without a copy in between.
class AppendingStream final : public ComObject<IStream, IID_IStream> {
 public:
  explicit AppendingStream(std::vector<uint8_t>* bytes) : bytes_(bytes) {}

  HRESULT Read(void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (written) *written = 0;
    if (count && !buffer) return STG_E_INVALIDPOINTER;
    // The guard turns a failed allocation into an HRESULT, so no exception crosses the COM call.
    // The written count stays 0 then.
    const HRESULT allocated = GuardAllocation([&] {
      const auto* in = static_cast<const uint8_t*>(buffer);
      bytes_->insert(bytes_->end(), in, in + count);
    });
    if (FAILED(allocated)) return allocated;
    if (written) *written = count;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    // Writing happens only at the end, so just a query of the position can be answered; real moves
    // are refused.
    if (move.QuadPart != 0 || origin == STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
    if (position) position->QuadPart = bytes_->size();
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = bytes_->size();
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  ~AppendingStream() = default;
  // Not owned: the vector must outlive the stream. PictureFileForm declares it before the stream
  // for that reason.
  std::vector<uint8_t>* bytes_;
};

}  // namespace

HRESULT PictureFileForm(IPicture* picture, std::vector<uint8_t>* bytes) {
  if (!picture) return E_POINTER;
  std::vector<uint8_t> form;
  // The persistent form's size is the file form's plus its 8-byte header:
  // the buffer is made once, at its final size.
  ComPtr<IPersistStream> persist;
  ULARGE_INTEGER sizeMax{};
  // Only a hint for reserving memory, so a picture that cannot tell its size is still saved. The
  // lower bound keeps the unsigned subtraction from wrapping: 1008 reserves 1000, while 7 reserves
  // nothing.
  if (SUCCEEDED(ComPtr<IPicture>(picture).As(IID_IPersistStream, &persist)) &&
      SUCCEEDED(persist->GetSizeMax(&sizeMax)) && sizeMax.QuadPart >= 8 && sizeMax.QuadPart - 8 <= 0xFFFFFFFFu) {
    const HRESULT allocated = GuardAllocation([&] { form.reserve(static_cast<size_t>(sizeMax.QuadPart - 8)); });
    if (FAILED(allocated)) return allocated;
  }
  auto* sink = new (std::nothrow) AppendingStream(&form);
  if (!sink) return E_OUTOFMEMORY;
  ComPtr<IStream> stream = ComPtr<IStream>::Adopt(sink);
  LONG size = 0;
  HRESULT hr = picture->SaveAsFile(stream.get(), FALSE, &size);
  if (FAILED(hr)) return hr;
  *bytes = std::move(form);
  return S_OK;
}

HRESULT TakePictureFileForm(IPicture* picture, std::vector<uint8_t>* bytes) {
  if (!picture) return E_POINTER;
  ComPtr<IPictureFileBytes> source;
  // Only S_OK counts as taken; other answers, successes included, lead to a new save.
  if (SUCCEEDED(ComPtr<IPicture>(picture).As(IID_IPictureFileBytes, &source)) &&
      source->TakeFileBytes(bytes) == S_OK)
    return S_OK;
  return PictureFileForm(picture, bytes);
}
