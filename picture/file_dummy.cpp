/*
 * Gives two kinds of data one file-like interface: CFileDummy works on an IStream opened from a
 * path, CArchiveFileDummy passes calls on to an archive. In CFileDummy an empty file_ means
 * closed: Open fills it, Close and Abort empty it, and reading, writing, seeking, sizing or
 * locking without it throws. Failed stream calls reach the caller as CFileExceptionDummy, built
 * from the HRESULT by FromHResult.
 */
#include "picture/file_dummy.h"

#include "platform/memory/file_stream.h"
#include "storage/archive_base.h"
#include "storage/archive_exception.h"

namespace {

constexpr DWORD ERROR_NEGATIVE_SEEK = 131;

[[noreturn]] void Throw(HRESULT hr) { throw CFileExceptionDummy::FromHResult(hr); }

void Check(HRESULT hr) {
  if (FAILED(hr)) Throw(hr);
}

// The two lowest bits and the 0x70 bits are each compared as one number, not as separate flags.
// Unlisted access becomes read, and unlisted sharing becomes exclusive.
DWORD StreamModeOf(uint32_t flags) {
  DWORD mode = 0;
  switch (flags & 0x3) {
    case CFileDummy::modeWrite: mode = STGM_WRITE; break;
    case CFileDummy::modeReadWrite: mode = STGM_READWRITE; break;
    default: mode = STGM_READ; break;
  }
  switch (flags & 0x70) {
    case CFileDummy::shareDenyWrite: mode |= STGM_SHARE_DENY_WRITE; break;
    case CFileDummy::shareDenyRead: mode |= STGM_SHARE_DENY_READ; break;
    case CFileDummy::shareDenyNone: mode |= STGM_SHARE_DENY_NONE; break;
    default: mode |= STGM_SHARE_EXCLUSIVE; break;
  }
  return mode;
}

// Opens the file as the create bits ask: 0x1000 alone creates or truncates,
// 0x1000 with 0x2000 opens or creates, neither needs an existing file. Our
// handles are never inherited, so 0x80 needs nothing.
HRESULT OpenFile(const char16_t* path, uint32_t flags, IStream** out) {
  DWORD mode = StreamModeOf(flags);
  if (!(flags & CFileDummy::modeCreate)) return SHCreateStreamOnFileEx(path, mode, 0, FALSE, nullptr, out);
  if (!(flags & CFileDummy::modeNoTruncate)) return SHCreateStreamOnFileEx(path, mode | STGM_CREATE, 0, TRUE, nullptr, out);
  // Tried without STGM_CREATE, so existing contents survive. Only a missing file leads to the
  // second call; a refusal such as access denied is returned as it is.
  HRESULT hr = SHCreateStreamOnFileEx(path, mode, 0, FALSE, nullptr, out);
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) hr = SHCreateStreamOnFileEx(path, mode, 0, TRUE, nullptr, out);
  return hr;
}

uint64_t StreamSeek(IStream* stream, int64_t offset, DWORD origin) {
  LARGE_INTEGER move;
  move.QuadPart = offset;
  ULARGE_INTEGER position{};
  Check(stream->Seek(move, origin, &position));
  return position.QuadPart;
}

}  // namespace

CFileExceptionDummy CFileExceptionDummy::FromHResult(HRESULT hr) {
  // Win32 errors carry their code in the low word; other failures are generic.
  bool win32 = (static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u;
  // 0x80070020 gives 32 and thus sharingViolation; STG_E_MEDIUMFULL, 0x80030070, lacks the Win32
  // prefix, so it gives 0 and stays genericException.
  DWORD error = win32 ? static_cast<uint32_t>(hr) & 0xFFFFu : 0;
  Cause cause = genericException;
  switch (error) {
    case ERROR_FILE_NOT_FOUND: cause = fileNotFound; break;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE: cause = badPath; break;
    case ERROR_TOO_MANY_OPEN_FILES: cause = tooManyOpenFiles; break;
    case ERROR_ACCESS_DENIED: cause = accessDenied; break;
    case ERROR_INVALID_HANDLE: cause = invalidFile; break;
    case ERROR_SHARING_VIOLATION: cause = sharingViolation; break;
    case ERROR_LOCK_VIOLATION: cause = lockViolation; break;
    case ERROR_DISK_FULL: cause = diskFull; break;
    case ERROR_HANDLE_EOF: cause = endOfFile; break;
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT: cause = hardIO; break;
    default: break;
  }
  // The code is kept beside the cause: the bare Win32 number, or the whole HRESULT when it is not
  // a Win32 error.
  return CFileExceptionDummy(cause, static_cast<int32_t>(win32 ? error : static_cast<uint32_t>(hr)));
}

CFileDummy::~CFileDummy() = default;

uint64_t CFileDummy::GetPosition() const {
  if (!file_) Throw(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  return StreamSeek(file_.get(), 0, STREAM_SEEK_CUR);
}

// The old file is closed first, so a failed Open leaves the object closed, with path_ unchanged. A
// null path counts as a failure. The reason goes into error when it is given; otherwise it is
// thrown.
bool CFileDummy::Open(const char16_t* path, uint32_t flags, CFileExceptionDummy* error) {
  Close();
  ComPtr<IStream> file;
  HRESULT hr = path ? OpenFile(path, flags, file.put()) : E_POINTER;
  if (FAILED(hr)) {
    if (!error) Throw(hr);
    *error = CFileExceptionDummy::FromHResult(hr);
    return false;
  }
  file_ = std::move(file);
  path_ = path;
  return true;
}

uint64_t CFileDummy::Seek(int64_t offset, uint32_t origin) {
  if (!file_) Throw(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  if (origin > end) Throw(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  // base serves only the check below, since the stream gets the offset and origin as given. In a
  // 4-byte file, -4 from end reaches 0, while -10 throws.
  uint64_t base = origin == begin ? 0 : origin == current ? GetPosition() : GetLength();
  if (offset < 0 && static_cast<uint64_t>(-offset) > base) Throw(HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK));
  return StreamSeek(file_.get(), offset, origin);
}

void CFileDummy::SetLength(uint64_t length) {
  if (!file_) Throw(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  ULARGE_INTEGER size;
  size.QuadPart = length;
  Check(file_->SetSize(size));
}

uint64_t CFileDummy::GetLength() const {
  if (!file_) Throw(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  STATSTG stat{};
  // STATFLAG_NONAME leaves out the name, which would otherwise have to be freed here.
  Check(file_->Stat(&stat, STATFLAG_NONAME));
  return stat.cbSize.QuadPart;
}

uint32_t CFileDummy::Read(void* buffer, uint32_t count) {
  if (!file_) Throw(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  ULONG read = 0;
  // Reaching the end of the file is no failure: read then holds fewer bytes than count, possibly
  // 0.
  Check(file_->Read(buffer, count, &read));
  return read;
}

void CFileDummy::Write(const void* buffer, uint32_t count) {
  if (!file_) Throw(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  ULONG written = 0;
  Check(file_->Write(buffer, count, &written));
  // A stream may report success after taking only part of the data; that is treated as a full
  // disk.
  if (written < count) Throw(HRESULT_FROM_WIN32(ERROR_DISK_FULL));
}

void CFileDummy::LockRange(uint64_t position, uint64_t count) {
  if (!file_) Throw(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  ULARGE_INTEGER offset, length;
  offset.QuadPart = position;
  length.QuadPart = count;
  HRESULT hr = file_->LockRegion(offset, length, LOCK_EXCLUSIVE);
  // Whatever the stream's reason, the caller sees lockViolation.
  if (FAILED(hr)) Throw(HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION));
}

void CFileDummy::UnlockRange(uint64_t position, uint64_t count) {
  if (!file_) Throw(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  ULARGE_INTEGER offset, length;
  offset.QuadPart = position;
  length.QuadPart = count;
  HRESULT hr = file_->UnlockRegion(offset, length, LOCK_EXCLUSIVE);
  if (FAILED(hr)) Throw(HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION));
}

void CFileDummy::Abort() { file_.reset(); }

void CFileDummy::Flush() {
  if (file_) Check(file_->Commit(STGC_DEFAULT));
}

void CFileDummy::Close() { file_.reset(); }

uint32_t CFileDummy::GetBufferPtr(uint32_t, uint32_t, void** bufferStart, void** bufferMax) {
  // No buffer is offered for any request: callers get null pointers and 0, and have to use Read
  // and Write.
  if (bufferStart) *bufferStart = nullptr;
  if (bufferMax) *bufferMax = nullptr;
  return 0;
}

uint64_t CArchiveFileDummy::GetPosition() const { return archive_->GetPosition(); }

// Refuses without throwing even when error is null, unlike CFileDummy::Open; the archive is left
// alone.
bool CArchiveFileDummy::Open(const char16_t*, uint32_t, CFileExceptionDummy* error) {
  if (error) *error = CFileExceptionDummy(CFileExceptionDummy::genericException);
  return false;
}

uint64_t CArchiveFileDummy::Seek(int64_t offset, uint32_t origin) {
  int64_t base = 0;
  switch (origin) {
    case begin: break;
    case current: base = archive_->GetPosition(); break;
    case end: base = archive_->GetLength(); break;
    // An unknown origin answers 0 without moving, where CFileDummy::Seek throws.
    default: return 0;
  }
  // SetPosition is given 32 bits, so base plus offset has to fit: with 100 bytes, -20 from end
  // gives 80.
  return archive_->SetPosition(static_cast<uint32_t>(base + offset));
}

void CArchiveFileDummy::SetLength(uint64_t length) { archive_->SetLength(static_cast<uint32_t>(length)); }

uint64_t CArchiveFileDummy::GetLength() const { return archive_->GetLength(); }

uint32_t CArchiveFileDummy::Read(void* buffer, uint32_t count) {
  archive_->ReadRaw(buffer, count);
  return count;
}

void CArchiveFileDummy::Write(const void* buffer, uint32_t count) { archive_->WriteRaw(buffer, count); }

// These five do nothing, so the archive can still be used through this object after Close or
// Abort.
void CArchiveFileDummy::LockRange(uint64_t, uint64_t) {}
void CArchiveFileDummy::UnlockRange(uint64_t, uint64_t) {}
void CArchiveFileDummy::Abort() {}
void CArchiveFileDummy::Flush() {}
void CArchiveFileDummy::Close() {}
