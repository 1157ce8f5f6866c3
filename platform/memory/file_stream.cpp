/*
 * Opens a disk file as a COM stream. The two exported functions lead to OpenFileStream, which
 * checks the mode, opens the file, registers its share mode and only then empties it if asked. The
 * resulting FileStream and its clones share one OpenFile, which closes the descriptor when the
 * last of them goes, but each keeps its own position. Reads and writes pass that position to the
 * system explicitly, so the descriptor's own offset plays no part.
 */
#include "platform/com/com_object.h"
#include "platform/memory/file_stream.h"

// After the platform headers: the LOCK_WRITE macro of <fcntl.h> would clash
// with the LOCKTYPE enum.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/com/guarded_call.h"
#include "platform/memory/file_share_lock.h"
#include "platform/memory/storage_error.h"
#include "platform/memory/stream_seek.h"
#include "platform/shell/os_file.h"
#include "platform/shell/os_path.h"

namespace vantrel::memory {
namespace {

constexpr size_t kCopyChunk = 64 * 1024;
// Positions are unsigned 64-bit but system calls take a signed off_t, so larger values must be
// stopped before the casts.
constexpr uint64_t kMaxOffset = std::numeric_limits<off_t>::max();

// A failed open as the shell's file functions answer it.
HRESULT OpenError(int error, const std::string& osPath) {
  // ERROR_INVALID_FUNCTION becomes a plain E_FAIL; other codes are wrapped, so ERROR_ACCESS_DENIED
  // (5) gives 0x80070005.
  const DWORD code = Win32ErrorFromErrno(error, osPath);
  return code == ERROR_INVALID_FUNCTION ? E_FAIL : HRESULT_FROM_WIN32(code);
}

// The open file, shared by a stream and its clones.
struct OpenFile {
  // Runs when the last stream or clone lets go, so releasing one of them neither closes nor
  // removes the file under the others.
  ~OpenFile() {
    close(fd);
    if (deleteOnRelease) unlink(osPath.c_str());
  }
  int fd = -1;
  // These two follow the access bits of the mode, not the descriptor, which may be open for
  // writing just to empty the file for a reading stream.
  bool readable = false;
  bool writable = false;
  bool deleteOnRelease = false;
  DWORD mode = 0;
  std::string osPath;
  std::u16string name;  // the file name as given, for Stat
};

class FileStream final : public ComObject<IStream, IID_ISequentialStream, IID_IStream> {
 public:
  FileStream(std::shared_ptr<OpenFile> file, uint64_t position) : file_(std::move(file)), position_(position) {}

  // Loops until the count is met or the file ends; the end is S_OK with a smaller count. At
  // position 8 of a 10-byte file, asking for 5 gets 2, then 0, and leaves the position at 10.
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    if (!file_->readable) return STG_E_ACCESSDENIED;
    ULONG total = 0;
    HRESULT hr = S_OK;
    while (total < count && position_ + total < kMaxOffset) {
      const ssize_t got = pread(file_->fd, static_cast<char*>(buffer) + total, count - total,
                                static_cast<off_t>(position_ + total));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        hr = STG_E_READFAULT;
        break;
      }
      if (got == 0) break;
      total += static_cast<ULONG>(got);
    }
    // Bytes that arrived before a failure still count, so the position and the reported total
    // agree even on an error.
    position_ += total;
    if (read) *read = total;
    return hr;
  }

  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (written) *written = 0;
    // An empty write succeeds before the pointer and access checks, even on a reading stream.
    if (count == 0) return S_OK;
    if (!buffer) return STG_E_INVALIDPOINTER;
    if (!file_->writable) return STG_E_ACCESSDENIED;
    // Subtracting avoids the wrap that position_ + count could have. For a count of 10 the last
    // accepted position is kMaxOffset - 10.
    if (position_ > kMaxOffset - count) return STG_E_MEDIUMFULL;
    ULONG total = 0;
    HRESULT hr = S_OK;
    while (total < count) {
      const ssize_t put = pwrite(file_->fd, static_cast<const char*>(buffer) + total, count - total,
                                 static_cast<off_t>(position_ + total));
      if (put < 0 && errno == EINTR) continue;
      // A write that takes nothing is treated as a full disk; retrying it could loop forever.
      if (put <= 0) {
        hr = StorageWriteError(put < 0 ? errno : ENOSPC);
        break;
      }
      total += static_cast<ULONG>(put);
    }
    position_ += total;
    if (written) *written = total;
    return hr;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    uint64_t size = 0;
    // Only this origin needs the size. It is asked afresh, so growth through a clone is seen.
    if (origin == STREAM_SEEK_END) {
      struct stat info;
      if (fstat(file_->fd, &info) != 0) return STG_E_SEEKERROR;
      size = static_cast<uint64_t>(info.st_size);
    }
    return SeekPosition(&position_, size, move, origin, newPosition);
  }

  // The position stays where it is. After shrinking below it, reads return nothing, and a write
  // there leaves a gap that reads as zeros.
  HRESULT SetSize(ULARGE_INTEGER newSize) override {
    if (!file_->writable) return STG_E_ACCESSDENIED;
    if (newSize.QuadPart > kMaxOffset) return STG_E_MEDIUMFULL;
    while (ftruncate(file_->fd, static_cast<off_t>(newSize.QuadPart)) != 0) {
      if (errno != EINTR) return StorageWriteError(errno);
    }
    return S_OK;
  }

  // Copies from the current position, which moves by the amount read even when the target fails to
  // write it. A count past the end just stops there. With enough data, 150000 bytes go as 65536,
  // 65536 and 18928.
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (read) read->QuadPart = 0;
    if (written) written->QuadPart = 0;
    if (!target) return STG_E_INVALIDPOINTER;
    uint64_t totalRead = 0, totalWritten = 0;
    HRESULT hr = S_OK;
    std::vector<char> chunk;
    const HRESULT allocated = GuardAllocation([&] {
      // Small copies allocate only what they need; a count of zero gives an empty buffer and skips
      // the loop.
      chunk.resize(static_cast<size_t>(std::min<uint64_t>(count.QuadPart, kCopyChunk)));
    });
    if (FAILED(allocated)) return allocated;
    while (totalRead < count.QuadPart) {
      const ULONG want = static_cast<ULONG>(std::min<uint64_t>(count.QuadPart - totalRead, chunk.size()));
      ULONG got = 0;
      hr = Read(chunk.data(), want, &got);
      // Added before the result is checked, so a partial read followed by a failure is still
      // reported.
      totalRead += got;
      if (FAILED(hr) || got == 0) break;
      ULONG done = 0;
      hr = target->Write(chunk.data(), got, &done);
      totalWritten += done;
      if (FAILED(hr)) break;
    }
    if (read) read->QuadPart = totalRead;
    if (written) written->QuadPart = totalWritten;
    return hr;
  }

  HRESULT Commit(DWORD) override { return S_OK; }  // writes go straight to the file
  // Earlier writes have already reached the file and stay there.
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    if (flags & ~DWORD{STATFLAG_NONAME | STATFLAG_NOOPEN}) return STG_E_INVALIDFLAG;
    struct stat info;
    if (fstat(file_->fd, &info) != 0) return STG_E_ACCESSDENIED;
    // Fields not set below stay zero, including the name pointer when STATFLAG_NONAME is given.
    std::memset(stat, 0, sizeof(*stat));
    if (!(flags & STATFLAG_NONAME)) {
      // The extra unit is the terminator: "a.bin" takes 6 units, or 12 bytes. The caller owns the
      // block and frees it with CoTaskMemFree.
      const size_t bytes = (file_->name.size() + 1) * sizeof(OLECHAR);
      stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
      if (!stat->pwcsName) return STG_E_INSUFFICIENTMEMORY;
      std::memcpy(stat->pwcsName, file_->name.c_str(), bytes);
    }
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = static_cast<uint64_t>(info.st_size);
    stat->mtime = FileTimeFromUnix(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    stat->ctime = FileTimeFromUnix(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
    stat->atime = FileTimeFromUnix(info.st_atim.tv_sec, info.st_atim.tv_nsec);
    stat->grfMode = file_->mode;
    return S_OK;
  }

  // A clone shares the open file and starts at the same position.
  HRESULT Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = new (std::nothrow) FileStream(file_, position_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Private, so that outside code cannot delete a stream directly or place one on the stack.
  ~FileStream() = default;

  std::shared_ptr<OpenFile> file_;
  uint64_t position_;
};

// Accepts both separators, so "dir\sub/a.bin" gives "a.bin"; a path without one is returned whole.
std::u16string FileNameOf(std::u16string_view path) {
  const size_t separator = path.find_last_of(u"\\/");
  return std::u16string(separator == std::u16string_view::npos ? path : path.substr(separator + 1));
}

HRESULT OpenFileStream(const WCHAR* path, DWORD mode, bool create, IStream** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!path) return E_INVALIDARG;
  const DWORD access = mode & STGM_ACCESS_MASK;
  const DWORD shareMode = mode & STGM_SHARE_MASK;
  // Write is 1 and read-write is 2, so both bits together name no access. Share values above
  // STGM_SHARE_DENY_NONE name no share mode.
  if (access == STGM_ACCESS_MASK || shareMode > STGM_SHARE_DENY_NONE) return E_INVALIDARG;
  if (mode & (STGM_TRANSACTED | STGM_CONVERT)) return E_INVALIDARG;
  const std::u16string_view text(path);
  if (text.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);

  auto file = std::make_shared<OpenFile>();
  file->osPath = ResolvePathForOs(text);
  file->name = FileNameOf(text);
  file->mode = mode;
  // The invalid access value is already refused, so not write-only means read or read-write.
  file->readable = access != STGM_WRITE;
  file->writable = access != STGM_READ;
  file->deleteOnRelease = (mode & STGM_DELETEONRELEASE) != 0;
  const bool truncate = (mode & STGM_CREATE) != 0;

  // STGM_CREATE wins over `create`: it accepts an existing file, while `create` alone demands a
  // new one. O_TRUNC is left out because the contents must survive if the share check refuses this
  // open.
  int flags = O_CLOEXEC;
  if (truncate)
    flags |= O_CREAT;
  else if (create)
    flags |= O_CREAT | O_EXCL;
  // Emptying the file needs write access to it, even for a reading stream.
  const bool needsWrite = file->writable || truncate;
  bool fdReadable = true;
  // Even a write-only stream first asks for read access, because the shared locks behind the share
  // modes need a readable descriptor.
  int fd = open(file->osPath.c_str(), flags | (needsWrite ? O_RDWR : O_RDONLY), 0666);
  if (fd < 0 && errno == EACCES && access == STGM_WRITE) {
    fd = open(file->osPath.c_str(), flags | O_WRONLY, 0666);  // a file we may write but not read
    fdReadable = false;
  }
  if (fd < 0) return OpenError(errno, file->osPath);
  file->fd = fd;

  struct stat info;
  // A folder can be opened read-only without an error, so it has to be recognised here.
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    // Returning destroys the OpenFile, which would unlink the path if the flag were still set. The
    // two refusals below clear it for the same reason.
    file->deleteOnRelease = false;
    return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  const HRESULT shared = AcquireFileShare(fd, ShareFromMode(mode), fdReadable);
  if (FAILED(shared)) {
    file->deleteOnRelease = false;
    return shared;
  }
  // Runs after the share registration, so a file held by a conflicting open is not emptied.
  if (truncate && info.st_size != 0 && ftruncate(fd, 0) != 0) {
    file->deleteOnRelease = false;
    return OpenError(errno, file->osPath);
  }
  *out = new (std::nothrow) FileStream(std::move(file), 0);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace
}  // namespace vantrel::memory

// Without STGM_CREATE in the mode the file must already exist.
PLATFORM_API HRESULT SHCreateStreamOnFileW(const WCHAR* path, DWORD mode, IStream** out) {
  return vantrel::memory::OpenFileStream(path, mode, false, out);
}

// The attributes and the template stream are ignored. `create` matters only when the mode lacks
// STGM_CREATE.
PLATFORM_API HRESULT SHCreateStreamOnFileEx(const WCHAR* path, DWORD mode, DWORD, BOOL create, IStream*,
                                            IStream** out) {
  return vantrel::memory::OpenFileStream(path, mode, create != FALSE, out);
}
