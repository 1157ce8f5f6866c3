/*
 * Passes archive operations on to an IStream and turns its failures into archive errors. The
 * object holds one counted reference, and each access to the medium goes through Stream(), which
 * refuses a null pointer. No position is kept here: the cursor is the stream's own, so whoever
 * else moves the stream moves this archive too.
 */
#include "storage/stream_archive.h"

#include <new>

#include "platform/com/unknown.h"

CStreamArchive::CStreamArchive(IStream* stream, ArchiveMode mode) : CArchiveBase(mode), stream_(stream) {
  if (stream_) stream_->AddRef();
}

CStreamArchive::CStreamArchive(IStream* stream, const ArchiveContext& context)
    : CArchiveBase(context), stream_(stream) {
  if (stream_) stream_->AddRef();
}

CStreamArchive::~CStreamArchive() {
  if (stream_) stream_->Release();
}

void CStreamArchive::SetStream(IStream* stream) {
  // The new stream is referenced before the old one is released; if both are the same object, the
  // other order could destroy it in between.
  if (stream) stream->AddRef();
  if (stream_) stream_->Release();
  stream_ = stream;
}

IStream& CStreamArchive::Stream() const {
  if (!stream_) ThrowArchiveError(E_POINTER);
  return *stream_;
}

void CStreamArchive::WriteBytes(const void* data, uint32_t count) {
  ULONG written = 0;
  const HRESULT hr = Stream().Write(data, count, &written);
  if (FAILED(hr)) ThrowArchiveError(hr);
  // A stream may report success and still have taken fewer bytes, so the count is checked apart
  // from the HRESULT.
  if (written < count) ThrowArchiveError(STG_E_WRITEFAULT);
}

uint32_t CStreamArchive::ReadBytes(void* data, uint32_t count) {
  ULONG read = 0;
  const HRESULT hr = Stream().Read(data, count, &read);
  if (FAILED(hr)) ThrowArchiveError(hr);
  // Catches reads that run into the end: Read may answer S_FALSE or S_OK there, and FAILED is
  // false for both.
  if (read < count) ThrowArchiveError(STG_E_DOCFILECORRUPT);
  return count;
}

uint32_t CStreamArchive::GetPosition() {
  LARGE_INTEGER move;
  move.QuadPart = 0;
  ULARGE_INTEGER position;
  position.QuadPart = 0;
  // Moving by 0 from the current place changes nothing and reports where the cursor stands.
  const HRESULT hr = Stream().Seek(move, STREAM_SEEK_CUR, &position);
  if (FAILED(hr)) ThrowArchiveError(hr);
  return static_cast<uint32_t>(position.QuadPart);
}

uint32_t CStreamArchive::SetPosition(uint32_t offset) {
  LARGE_INTEGER move;
  move.QuadPart = offset;  // an unsigned 32-bit offset, never negative
  ULARGE_INTEGER position;
  position.QuadPart = 0;
  const HRESULT hr = Stream().Seek(move, STREAM_SEEK_SET, &position);
  if (FAILED(hr)) ThrowArchiveError(hr);
  return static_cast<uint32_t>(position.QuadPart);
}

uint32_t CStreamArchive::GetLength() {
  STATSTG stat{};
  // STATFLAG_NONAME asks the stream to leave out the name, which would otherwise be allocated just
  // to be freed.
  const HRESULT hr = Stream().Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) ThrowArchiveError(hr);
  if (stat.pwcsName) CoTaskMemFree(stat.pwcsName);  // a stream that names itself anyway
  return static_cast<uint32_t>(stat.cbSize.QuadPart);
}

void CStreamArchive::SetLength(uint32_t size) {
  ULARGE_INTEGER newSize;
  newSize.QuadPart = size;
  Stream().SetSize(newSize);
}

std::unique_ptr<CArchiveBase> CStreamArchive::Clone() {
  try {
    // The clone references the same IStream, not a clone of it, so reading through one archive
    // advances the other as well.
    return std::unique_ptr<CArchiveBase>(new CStreamArchive(stream_, Context()));
  } catch (const std::bad_alloc&) {
    ThrowArchiveError(E_OUTOFMEMORY);
  }
}
