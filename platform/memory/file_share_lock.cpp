#include "platform/memory/file_share_lock.h"

// Before <fcntl.h>, whose LOCK_WRITE macro would clash with the LOCKTYPE enum.
#include "platform/com/hresult.h"
#include "platform/com/objidl.h"

#include <fcntl.h>

namespace vantrel::memory {
namespace {

// One byte per fact; each open holds a shared lock on the facts true for it.
constexpr off_t kBase = 0x7FFFFFFF00000000;
constexpr off_t kReading = kBase + 0;
constexpr off_t kWriting = kBase + 1;
constexpr off_t kDenyingRead = kBase + 2;
constexpr off_t kDenyingWrite = kBase + 3;

struct flock Range(short type, off_t offset) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  return lock;
}

bool Hold(int fd, off_t offset) {
  struct flock lock = Range(F_RDLCK, offset);
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void Drop(int fd, off_t offset) {
  struct flock lock = Range(F_UNLCK, offset);
  fcntl(fd, F_OFD_SETLK, &lock);
}

// True when another open file holds the fact (its shared lock would block an
// exclusive one; our own locks never conflict with us).
bool OthersHold(int fd, off_t offset) {
  struct flock lock = Range(F_WRLCK, offset);
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

}  // namespace

FileShare ShareFromMode(DWORD mode) {
  FileShare share;
  const DWORD access = mode & STGM_ACCESS_MASK;
  share.read = access == STGM_READ || access == STGM_READWRITE;
  share.write = access == STGM_WRITE || access == STGM_READWRITE;
  switch (mode & STGM_SHARE_MASK) {
    case STGM_SHARE_EXCLUSIVE: share.denyRead = share.denyWrite = true; break;
    case STGM_SHARE_DENY_WRITE: share.denyWrite = true; break;
    case STGM_SHARE_DENY_READ: share.denyRead = true; break;
    default: break;  // STGM_SHARE_DENY_NONE and the compatibility mode 0
  }
  return share;
}

HRESULT AcquireFileShare(int fd, const FileShare& share, bool fdReadable) {
  if (!fdReadable) return S_OK;
  // Take first, then look: of two opens racing each other, at least one sees
  // the other, so a conflicting pair never both succeed.
  const struct {
    bool mine;
    off_t fact;
    off_t conflicting;
  } facts[] = {
      {share.read, kReading, kDenyingRead},
      {share.write, kWriting, kDenyingWrite},
      {share.denyRead, kDenyingRead, kReading},
      {share.denyWrite, kDenyingWrite, kWriting},
  };
  const auto dropAll = [&] {
    for (const auto& f : facts)
      if (f.mine) Drop(fd, f.fact);
  };
  for (const auto& f : facts) {
    if (f.mine && !Hold(fd, f.fact)) {
      dropAll();  // a file system without these locks: open without share checks
      return S_OK;
    }
  }
  for (const auto& f : facts) {
    if (f.mine && OthersHold(fd, f.conflicting)) {
      dropAll();
      return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    }
  }
  return S_OK;
}

}  // namespace vantrel::memory
