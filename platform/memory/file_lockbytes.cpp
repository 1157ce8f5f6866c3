#include "platform/com/com_object.h"
#include "platform/com/guarded_call.h"
#include "platform/memory/file_lockbytes.h"

// After the platform headers: the LOCK_WRITE macro of <fcntl.h> would clash
// with the LOCKTYPE enum.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "platform/com/guarded_call.h"
#include "platform/com/utf.h"
#include "platform/memory/file_share_lock.h"
#include "platform/memory/storage_error.h"
#include "platform/shell/os_file.h"
#include "platform/shell/os_path.h"

namespace vantrel::memory {
namespace {

// Answered by our own file lock-bytes objects only.
constexpr IID IID_FileLockBytes = {0x3a8e4f12, 0x6c0d, 0x4b7e, {0x91, 0x2f, 0x5d, 0x84, 0x0a, 0xc3, 0x77, 0x1e}};

constexpr uint64_t kMaxOffset = std::numeric_limits<off_t>::max();

std::string FolderOf(const std::string& osPath) {
  const size_t slash = osPath.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : osPath.substr(0, slash);
}

std::string BaseNameOf(const std::string& osPath) {
  const size_t slash = osPath.find_last_of('/');
  return slash == std::string::npos ? osPath : osPath.substr(slash + 1);
}

// The file a save to osPath writes: the path with every symbolic link at its
// end followed, so that the link stays and its target is replaced. False
// for a loop.
bool FollowLinks(std::string path, std::string* target) {
  constexpr int kMostLinks = 40;  // as the kernel allows
  for (int i = 0; i < kMostLinks; ++i) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      *target = path;
      return true;
    }
    std::string next(static_cast<size_t>(info.st_size) + 256, '\0');
    const ssize_t length = readlink(path.c_str(), next.data(), next.size());
    if (length < 0 || static_cast<size_t>(length) >= next.size()) return false;
    next.resize(static_cast<size_t>(length));
    path = !next.empty() && next[0] == '/' ? next : FolderOf(path) + "/" + next;
  }
  return false;
}

// New files replacing osPath are written under ".~<16 hex digits of the
// name's hash>.<unique>" in its folder: short whatever the name's length,
// unique to the writer, and known to the next save of the same file, which
// removes those a killed save left.
std::string PendingPrefix(const std::string& osPath) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : BaseNameOf(osPath)) hash = (hash ^ c) * 1099511628211ull;
  char text[32];
  std::snprintf(text, sizeof text, "/.~%016llx.", static_cast<unsigned long long>(hash));
  return FolderOf(osPath) + text;
}

// A writer holds this lock on its new file until it is in place, so that
// another save of the same file leaves it alone.
constexpr off_t kPendingMark = 0x7FFFFFFF00000010;

bool MarkPending(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kPendingMark;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Removes the new files of saves of osPath that were killed before their
// rename: those no live writer holds.
void RemoveAbandoned(const std::string& osPath) {
  const std::string prefix = PendingPrefix(osPath);
  const std::string folder = FolderOf(osPath);
  const std::string namePrefix = prefix.substr(folder.size() + 1);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, namePrefix.c_str(), namePrefix.size()) != 0) continue;
    const std::string path = folder + "/" + entry->d_name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kPendingMark;
    lock.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK) unlink(path.c_str());
    close(fd);
  }
  closedir(dir);
}

// A fresh unique name under the prefix.
std::string UniqueName(const std::string& prefix) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 random{std::random_device{}() ^ static_cast<uint64_t>(getpid())};
  std::string name = prefix;
  for (int i = 0; i < 10; ++i) name.push_back(kDigits[random() % 36]);
  return name;
}

class FileLockBytes final : public ComObject<ILockBytes, IID_ILockBytes, IID_FileLockBytes> {
 public:
  ~FileLockBytes() {
    if (targetFd_ >= 0) close(targetFd_);
    if (fd_ >= 0) close(fd_);
    if (pending_) {
      if (!pendingPath_.empty()) unlink(pendingPath_.c_str());
    }
    else if (deleteOnRelease_)
      unlink(osPath_.c_str());
  }

  HRESULT ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    if (!readable_) return STG_E_ACCESSDENIED;
    ULONG total = 0;
    while (total < count && offset.QuadPart + total < kMaxOffset) {
      const ssize_t got =
          pread(fd_, static_cast<char*>(buffer) + total, count - total, static_cast<off_t>(offset.QuadPart + total));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        if (read) *read = total;
        return STG_E_READFAULT;
      }
      if (got == 0) break;
      total += static_cast<ULONG>(got);
    }
    if (read) *read = total;
    return S_OK;
  }

  HRESULT WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written) override {
    if (written) *written = 0;
    if (count == 0) return S_OK;
    if (!buffer) return STG_E_INVALIDPOINTER;
    if (!writable_) return STG_E_ACCESSDENIED;
    if (offset.QuadPart > kMaxOffset - count) return STG_E_MEDIUMFULL;
    ULONG total = 0;
    while (total < count) {
      const ssize_t put = pwrite(fd_, static_cast<const char*>(buffer) + total, count - total,
                                 static_cast<off_t>(offset.QuadPart + total));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        if (written) *written = total;
        return StorageWriteError(put < 0 ? errno : ENOSPC);
      }
      total += static_cast<ULONG>(put);
    }
    if (written) *written = total;
    return S_OK;
  }

  HRESULT WriteGathered(uint64_t offset, const void* first, size_t firstCount, const void* second,
                        size_t secondCount) {
    if ((firstCount && !first) || (secondCount && !second)) return STG_E_INVALIDPOINTER;
    if (!writable_) return STG_E_ACCESSDENIED;
    const size_t total = firstCount + secondCount;
    if (total < firstCount || offset > kMaxOffset - total) return STG_E_MEDIUMFULL;
    iovec pieces[2] = {{const_cast<void*>(first), firstCount}, {const_cast<void*>(second), secondCount}};
    iovec* next = pieces;
    int left = 2;
    size_t done = 0;
    while (done < total) {
      while (left > 0 && next->iov_len == 0) {
        ++next;
        --left;
      }
      const ssize_t put = pwritev(fd_, next, left, static_cast<off_t>(offset + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return StorageWriteError(put < 0 ? errno : ENOSPC);
      done += static_cast<size_t>(put);
      // Step past what went out, into the middle of a piece if need be.
      for (size_t skip = static_cast<size_t>(put); skip > 0 && left > 0;) {
        const size_t step = std::min(skip, next->iov_len);
        next->iov_base = static_cast<char*>(next->iov_base) + step;
        next->iov_len -= step;
        skip -= step;
        if (next->iov_len == 0) {
          ++next;
          --left;
        }
      }
    }
    return S_OK;
  }

  HRESULT Flush() override {
    if (!writable_) return S_OK;
    while (fdatasync(fd_) != 0) {
      if (errno == EINVAL) return S_OK;  // a file that cannot be synced (a pipe, a special file)
      if (errno != EINTR) return StorageWriteError(errno);
    }
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (!writable_) return STG_E_ACCESSDENIED;
    if (size.QuadPart > kMaxOffset) return STG_E_MEDIUMFULL;
    while (ftruncate(fd_, static_cast<off_t>(size.QuadPart)) != 0) {
      if (errno != EINTR) return StorageWriteError(errno);
    }
    return S_OK;
  }

  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    if (flags & ~DWORD{STATFLAG_NONAME | STATFLAG_NOOPEN}) return STG_E_INVALIDFLAG;
    struct stat info;
    if (fstat(fd_, &info) != 0) return STG_E_ACCESSDENIED;
    std::memset(stat, 0, sizeof(*stat));
    if (!(flags & STATFLAG_NONAME)) {
      const size_t bytes = (name_.size() + 1) * sizeof(OLECHAR);
      stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
      if (!stat->pwcsName) return STG_E_INSUFFICIENTMEMORY;
      std::memcpy(stat->pwcsName, name_.c_str(), bytes);
    }
    stat->type = STGTY_LOCKBYTES;
    stat->cbSize.QuadPart = static_cast<uint64_t>(info.st_size);
    stat->mtime = FileTimeFromUnix(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    stat->ctime = FileTimeFromUnix(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
    stat->atime = FileTimeFromUnix(info.st_atim.tv_sec, info.st_atim.tv_nsec);
    stat->grfMode = mode_;
    return S_OK;
  }

  HRESULT Finish(bool keep) {
    if (!pending_) return S_OK;
    pending_ = false;
    std::string named = std::move(pendingPath_);
    pendingPath_.clear();
    if (!keep) {
      if (!named.empty()) unlink(named.c_str());
      return S_OK;
    }
    // Whatever may fail for want of memory comes before the rename: from it
    // on, the new file is in place.
    const std::string folderPath = FolderOf(osPath_);
    // The new file must be on disk before the rename, or a crash could leave
    // a torn file where a good one was.
    while (fsync(fd_) != 0) {
      if (errno != EINTR) {
        const int error = errno;
        if (!named.empty()) unlink(named.c_str());
        return StorageWriteError(error);
      }
    }
    if (named.empty()) {
      // An unnamed file gets its name beside the target only now.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      for (int attempt = 0;; ++attempt) {
        std::string name = UniqueName(PendingPrefix(osPath_));
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          named = std::move(name);
          break;
        }
        if (errno != EEXIST || attempt > 100) return StorageErrorFromErrno(errno, osPath_);
      }
    }
    if (rename(named.c_str(), osPath_.c_str()) != 0) {
      const int error = errno;
      unlink(named.c_str());
      return StorageErrorFromErrno(error, osPath_);
    }
    // Make the rename itself durable.
    const int folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      const int synced = fsync(folder);
      const int error = errno;
      close(folder);
      if (synced != 0 && error != EINVAL) return StorageWriteError(error);
    }
    if (targetFd_ >= 0) {
      close(targetFd_);
      targetFd_ = -1;
    }
    // From now on the share registration belongs with the file in place.
    return S_OK;
  }

  int fd_ = -1;
  int targetFd_ = -1;  // the replaced file, held for its share registration
  bool readable_ = false;
  bool writable_ = false;
  bool deleteOnRelease_ = false;
  DWORD mode_ = 0;
  std::string osPath_;       // the file the object stands for
  bool pending_ = false;     // a new file is to replace osPath_
  std::string pendingPath_;  // its name, unless it is still unnamed
  std::u16string name_;      // as given, for Stat

 private:
};

bool IsDirectory(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

HRESULT Register(int fd, DWORD mode, bool readable) {
  const HRESULT hr = AcquireFileShare(fd, ShareFromMode(mode), readable);
  return FAILED(hr) ? STG_E_SHAREVIOLATION : S_OK;
}

// A new file with a unique name in the temporary folder.
HRESULT OpenTemporary(FileLockBytes& bytes) {
  const char* folder = getenv("TMPDIR");
  std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/vantrel-XXXXXX.tmp";
  const int fd = mkostemps(pattern.data(), 4, O_CLOEXEC);
  if (fd < 0) return StorageErrorFromErrno(errno, pattern);
  bytes.fd_ = fd;
  bytes.osPath_ = pattern;
  bytes.name_ = FromUtf8(pattern);
  if (FAILED(Register(fd, bytes.mode_, true))) {
    unlink(pattern.c_str());
    return STG_E_SHAREVIOLATION;
  }
  return S_OK;
}

// The file itself: an existing one, or a new one made in place.
HRESULT OpenInPlace(FileLockBytes& bytes, bool createNew) {
  const int flags = O_CLOEXEC | (bytes.writable_ ? O_RDWR : O_RDONLY) | (createNew ? O_CREAT | O_EXCL : 0);
  const int fd = open(bytes.osPath_.c_str(), flags, 0666);
  if (fd < 0) return StorageErrorFromErrno(errno, bytes.osPath_);
  bytes.fd_ = fd;
  if (IsDirectory(fd)) return STG_E_ACCESSDENIED;
  if (FAILED(Register(fd, bytes.mode_, true))) {
    if (createNew) unlink(bytes.osPath_.c_str());  // ours: remove it again
    return STG_E_SHAREVIOLATION;
  }
  return S_OK;
}

// The existing file is held for its share registration, and the new bytes go
// to a file of their own in the same folder (so the rename is atomic):
// unnamed until it is complete where the file system can, else under a
// name the next save of the file knows. The file is followed through its
// symbolic links; a read-only file (no write bit for its owner, whoever the
// process is) or one the process may not write is refused.
HRESULT OpenReplacing(FileLockBytes& bytes) {
  std::string osPath;
  if (!FollowLinks(bytes.osPath_, &osPath)) return STG_E_PATHNOTFOUND;
  bytes.osPath_ = osPath;
  mode_t permissions = 0666;
  struct stat info = {};
  bool replacing = false;
  const int target = open(osPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (target >= 0) {
    bytes.targetFd_ = target;
    replacing = true;
    if (fstat(target, &info) != 0 || S_ISDIR(info.st_mode)) return STG_E_ACCESSDENIED;
    permissions = info.st_mode & 07777;
    if (!(info.st_mode & S_IWUSR) || access(osPath.c_str(), W_OK) != 0) return STG_E_ACCESSDENIED;
    if (FAILED(Register(target, bytes.mode_, true))) return STG_E_SHAREVIOLATION;
  } else if (errno != ENOENT) {
    return StorageErrorFromErrno(errno, osPath);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    permissions = 0666 & ~mask;
  }
  RemoveAbandoned(osPath);
  int fd = open(FolderOf(osPath).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
    return StorageErrorFromErrno(errno, osPath);
  if (fd < 0) {
    // No unnamed files here: a named one, marked as in use below.
    for (int attempt = 0; fd < 0; ++attempt) {
      std::string name = UniqueName(PendingPrefix(osPath));
      fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) bytes.pendingPath_ = std::move(name);
      else if (errno != EEXIST || attempt > 100) return StorageErrorFromErrno(errno, osPath);
    }
  }
  bytes.fd_ = fd;
  bytes.pending_ = true;  // dropped on release unless finished
  MarkPending(fd);
  // The owner and group stay where the process may keep them; the mode is
  // set after, since a change of owner clears the set-id bits.
  if (replacing && fchown(fd, info.st_uid, info.st_gid) != 0) fchown(fd, static_cast<uid_t>(-1), info.st_gid);
  fchmod(fd, permissions);
  if (FAILED(Register(fd, bytes.mode_, true))) return STG_E_SHAREVIOLATION;
  return S_OK;
}

}  // namespace

HRESULT OpenFileLockBytes(const WCHAR* path, DWORD mode, FileDisposition disposition, ILockBytes** out) {
  if (!out) return STG_E_INVALIDPOINTER;
  *out = nullptr;
  const DWORD accessBits = mode & STGM_ACCESS_MASK;
  if (accessBits == STGM_ACCESS_MASK) return STG_E_INVALIDFLAG;

  auto* bytes = new (std::nothrow) FileLockBytes;
  if (!bytes) return STG_E_INSUFFICIENTMEMORY;
  ComPtr<ILockBytes> holder = ComPtr<ILockBytes>::Adopt(bytes);
  bytes->mode_ = mode;
  bytes->readable_ = true;  // the engine reads what it writes
  bytes->writable_ = accessBits != STGM_READ || disposition != FileDisposition::kOpenExisting;

  // The paths and names made on the way are the allocations that can fail.
  HRESULT hr = GuardAllocation([&]() -> HRESULT {
    if (disposition == FileDisposition::kTemporary) return OpenTemporary(*bytes);
    if (!path) return STG_E_INVALIDNAME;
    const std::u16string_view text(path);
    if (text.empty()) return STG_E_INVALIDNAME;
    bytes->osPath_ = ResolvePathForOs(text);
    bytes->name_ = std::u16string(text);
    return disposition == FileDisposition::kReplace ? OpenReplacing(*bytes)
                                                    : OpenInPlace(*bytes, disposition == FileDisposition::kCreateNew);
  });
  if (FAILED(hr)) return hr;
  // Only a file that was opened is ever removed for the flag.
  bytes->deleteOnRelease_ = disposition == FileDisposition::kTemporary || (mode & STGM_DELETEONRELEASE) != 0;
  *out = holder.detach();
  return S_OK;
}

HRESULT WriteFileLockBytesGathered(ILockBytes* bytes, uint64_t offset, const void* first, size_t firstCount,
                                   const void* second, size_t secondCount) {
  if (!bytes) return STG_E_INVALIDPOINTER;
  ILockBytes* ours = nullptr;
  if (FAILED(bytes->QueryInterface(IID_FileLockBytes, reinterpret_cast<void**>(&ours)))) return E_NOINTERFACE;
  const HRESULT hr = static_cast<FileLockBytes*>(ours)->WriteGathered(offset, first, firstCount, second, secondCount);
  ours->Release();
  return hr;
}

bool CanWriteFileLockBytesGathered(ILockBytes* bytes) {
  ILockBytes* ours = nullptr;
  if (!bytes || FAILED(bytes->QueryInterface(IID_FileLockBytes, reinterpret_cast<void**>(&ours)))) return false;
  ours->Release();
  return true;
}

HRESULT FinishFileLockBytes(ILockBytes* bytes, bool keep) {
  if (!bytes) return S_OK;
  ILockBytes* ours = nullptr;
  if (FAILED(bytes->QueryInterface(IID_FileLockBytes, reinterpret_cast<void**>(&ours)))) return S_OK;
  // Out of memory on the way (naming the new file), the old file stays.
  const HRESULT hr = GuardAllocation([&] { return static_cast<FileLockBytes*>(ours)->Finish(keep); });
  ours->Release();
  return hr;
}

}  // namespace vantrel::memory
