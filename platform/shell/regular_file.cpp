#include "platform/shell/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/com/hresult.h"
#include "platform/shell/os_file.h"

DWORD ReadRegularFile(const std::string& osPath, std::vector<uint8_t>* bytes) {
  bytes->clear();
  // Non-blocking, so that opening a FIFO returns at once; its type is then
  // seen by fstat and the FIFO is refused.
  const int fd = ::open(osPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Win32ErrorFromErrno(errno, osPath);
  struct stat st {};
  DWORD error = ERROR_SUCCESS;
  if (::fstat(fd, &st) != 0) {
    error = Win32ErrorFromErrno(errno, osPath);
  } else if (!S_ISREG(st.st_mode)) {
    error = ERROR_ACCESS_DENIED;
  } else {
    bytes->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
      const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = Win32ErrorFromErrno(errno, osPath);
        break;
      }
      if (n == 0) break;  // the file was shortened since fstat
      done += static_cast<size_t>(n);
    }
    bytes->resize(error == ERROR_SUCCESS ? done : 0);
  }
  ::close(fd);
  return error;
}
