/*
 * Keeps a key tree in memory in step with one text file that several processes may read and
 * replace. Refresh compares the file's stat data with identity_ and calls Load when they differ.
 * Modify takes the lock, refreshes, runs the caller's change on the tree and has Write put a new
 * file in place of the old one. loaded_ and broken_ tell whether the last result still counts:
 * clearing loaded_ sends the next Refresh back to the disk.
 */
#include "platform/registry/hive_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/com/guarded_call.h"
#include "platform/com/hresult.h"
#include "platform/com/utf.h"
#include "platform/registry/hive_text.h"

namespace vantrel::registry {

namespace {

void (*g_writeHook)() = nullptr;
// Together with the process id it gives each temporary file of this process its own name.
unsigned g_tempCounter = 0;

DWORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

// A signal can interrupt open or flock before it has done its work, so the call is made again;
// other failures return with errno intact.
int RetryOnInterrupt(const std::function<int()>& call) {
  int r;
  do r = call();
  while (r < 0 && errno == EINTR);
  return r;
}

// write may take fewer bytes than asked: with 10 bytes and a first write of 4, the second starts
// at offset 4 with 6 left.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Closes a file descriptor when it goes out of scope.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Gives up ownership: the destructor then sees -1 and leaves the descriptor open for its new
  // owner.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

// Makes one level per pass. For "/a/b" the search starts at 1 and gives "/a", then finds no
// further slash and gives the whole path.
bool MakeFolders(const std::string& folder) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = folder.find('/', pos + 1);
    partial = folder.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  // mkdir reports EEXIST for a plain file too, so the result is checked to be a folder; an empty
  // path also fails here.
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}


void SetHiveWriteHookForTesting(void (*hook)()) { g_writeHook = hook; }

HiveFile::HiveFile(std::string folder, std::u16string rootName)
    : folder_(std::move(folder)), rootName_(std::move(rootName)), root_(std::make_unique<Key>()) {
  path_ = folder_ + "/" + ToUtf8(rootName_) + ".reg";
  root_->name = rootName_;
  root_->serial = NextKeySerial();
}

HiveFile::~HiveFile() {
  if (heldFd_ >= 0) ::close(heldFd_);
}

void HiveFile::HoldOpen(int fd) {
  if (heldFd_ >= 0) ::close(heldFd_);
  heldFd_ = fd;
}

DWORD HiveFile::Fail(DWORD error, const std::string& what, int errnoValue) {
  message_ = what;
  if (errnoValue) message_ += std::string(": ") + std::strerror(errnoValue);
  return error;
}

FILETIME HiveFile::LastWriteTime() const {
  FILETIME time{0, 0};
  if (!identity_.exists) return time;
  constexpr long long kEpochDifference = 11644473600LL;  // 1601-01-01 to 1970-01-01 in seconds
  // FILETIME counts steps of 100 ns. One second and 500 ns after 1970 gives (1 + 11644473600) *
  // 10000000 + 5 = 116444736010000005.
  auto ticks = static_cast<unsigned long long>((identity_.mtimeSeconds + kEpochDifference) * 10000000LL +
                                               identity_.mtimeNanoseconds / 100);
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

DWORD HiveFile::Refresh() {
  message_.clear();
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) {
    int e = errno;
    if (e != ENOENT) return Fail(ErrorFromErrno(e), "cannot read the hive " + path_, e);
    // A new empty tree is built only when nothing valid is loaded or a file that was there has
    // gone; otherwise the present tree stays.
    if (!loaded_ || identity_.exists) {
      auto empty = std::make_unique<Key>();
      empty->name = rootName_;
      CarrySerials(root_.get(), *empty);
      root_ = std::move(empty);
      identity_ = Identity{};
      HoldOpen(-1);
      loaded_ = true;
      broken_ = false;
    }
    return ERROR_SUCCESS;
  }
  if (loaded_ && identity_.exists && identity_.device == st.st_dev && identity_.inode == st.st_ino &&
      identity_.size == st.st_size && identity_.mtimeSeconds == st.st_mtim.tv_sec &&
      identity_.mtimeNanoseconds == st.st_mtim.tv_nsec) {
    // An unchanged broken file is not parsed again; its stored message is given back because
    // message_ was cleared above.
    if (broken_) {
      message_ = brokenMessage_;
      return ERROR_BADDB;
    }
    return ERROR_SUCCESS;
  }
  return Load();
}

DWORD HiveFile::Load() {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrorFromErrno(errno), "cannot read the hive " + path_, errno);
  FdCloser closeUnlessHeld(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(ERROR_BADDB, path_ + " is not a regular file", 0);
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (true) {
    // The buffer must have room left, because a read of length zero returns 0 and would look like
    // the end of the file. A file that grew after fstat is thus still read to its end.
    if (done == text.size()) text.resize(text.size() + 4096);
    ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ERROR_REGISTRY_IO_FAILED, "cannot read the hive " + path_, errno);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  text.resize(done);

  auto fresh = std::make_unique<Key>();
  fresh->name = rootName_;
  HiveTextError error;
  bool parsed = ParseHiveText(text, rootName_, fresh.get(), &error);
  if (parsed) CarrySerials(root_.get(), *fresh);

  // Nothing below allocates before the state is consistent again.
  Identity identity;
  identity.exists = true;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = st.st_size;
  identity.mtimeSeconds = st.st_mtim.tv_sec;
  identity.mtimeNanoseconds = st.st_mtim.tv_nsec;
  std::string brokenMessage = parsed ? std::string() : path_ + ":" + std::to_string(error.line) + ": " + error.message;
  identity_ = identity;
  HoldOpen(closeUnlessHeld.Release());
  loaded_ = true;
  broken_ = !parsed;
  if (!parsed) {
    brokenMessage_.swap(brokenMessage);
    message_ = brokenMessage_;
    return ERROR_BADDB;
  }
  // A broken file does not get this far, so root_ keeps the earlier tree.
  root_ = std::move(fresh);
  return ERROR_SUCCESS;
}

DWORD HiveFile::Modify(const std::function<DWORD(Key& root, bool* changed)>& change) {
  message_.clear();
  DWORD status = ERROR_SUCCESS;
  if (FAILED(GuardAllocation([&] { status = ModifyLocked(change); }))) {
    loaded_ = false;  // a change cut short by a failed allocation: read the file again
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return status;
}

DWORD HiveFile::ModifyLocked(const std::function<DWORD(Key& root, bool* changed)>& change) {
  if (!MakeFolders(folder_)) return Fail(ErrorFromErrno(errno), "cannot create the registry folder " + folder_, errno);
  std::string lockPath = path_ + ".lock";
  // The lock is on a file of its own because Write replaces the hive: a lock on the old inode
  // would not hold back a process that opens the new one.
  int lockFd = RetryOnInterrupt([&] { return ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); });
  if (lockFd < 0) return Fail(ErrorFromErrno(errno), "cannot open the lock file " + lockPath, errno);
  FdCloser closeLock(lockFd);
  if (RetryOnInterrupt([&] { return ::flock(lockFd, LOCK_EX); }) != 0)
    return Fail(ERROR_REGISTRY_IO_FAILED, "cannot lock " + lockPath, errno);

  // Refreshing under the lock lets change start from the latest file; a broken hive stops here and
  // is not overwritten.
  if (DWORD error = Refresh(); error != ERROR_SUCCESS) return error;
  RemoveStaleTemporaries();
  bool changed = false;
  if (DWORD error = change(*root_, &changed); error != ERROR_SUCCESS || !changed) return error;
  if (DWORD error = Write(); error != ERROR_SUCCESS) {
    loaded_ = false;  // the next Refresh reads the file again
    return error;
  }
  return ERROR_SUCCESS;
}

DWORD HiveFile::Write() {
  std::string text = FormatHiveText(*root_, rootName_);
  std::string temp = path_ + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_tempCounter++);
  int fd = RetryOnInterrupt([&] { return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
  if (fd < 0) return Fail(ErrorFromErrno(errno), "cannot write " + temp, errno);
  if (identity_.exists && heldFd_ >= 0) {
    struct stat old;
    // The new file takes over the old one's permission bits, which the rename would otherwise
    // replace with those from its creation.
    if (::fstat(heldFd_, &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  }
  struct stat st;
  if (!WriteAll(fd, text) || ::fsync(fd) != 0 || ::fstat(fd, &st) != 0) {
    // Saved first, because close and unlink may change errno.
    int e = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(ErrorFromErrno(e), "cannot write " + temp, e);
  }
  if (g_writeHook) g_writeHook();
  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(ErrorFromErrno(e), "cannot replace " + path_, e);
  }
  // The rename is recorded in the folder, so the folder is synced too, to help it survive a power
  // loss.
  int dirFd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  identity_.exists = true;
  // The stat data taken before the rename still fits, since renaming leaves inode, size and
  // modification time alone. The next Refresh therefore does not reload our own write.
  identity_.device = st.st_dev;
  identity_.inode = st.st_ino;
  identity_.size = st.st_size;
  identity_.mtimeSeconds = st.st_mtim.tv_sec;
  identity_.mtimeNanoseconds = st.st_mtim.tv_nsec;
  HoldOpen(fd);
  broken_ = false;
  return ERROR_SUCCESS;
}

// Only the holder of the lock writes temporaries, so any found now were left
// by a writer that died before its rename.
void HiveFile::RemoveStaleTemporaries() {
  DIR* dir = ::opendir(folder_.c_str());
  if (!dir) return;
  std::string prefix = ToUtf8(rootName_) + ".reg.tmp-";
  while (dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace vantrel::registry
