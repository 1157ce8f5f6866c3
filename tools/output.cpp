/*
 * Sends standard output through checked calls that share one sticky failure state. The first
 * failing write or flush sets it through Record; later calls then answer false without touching
 * stdout. FinishOutput comes last and turns the state into a message and an exit status.
 */
#include "tools/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/command.h"

namespace vantrel::cli {
namespace {

int first_error = 0;
bool failed = false;

bool Record(int error) {
  if (!failed) {
    failed = true;
    // The callers clear errno beforehand, so it can still be 0 when stdio reports failure; EIO
    // then stands in, and a recorded failure never has error 0.
    first_error = error ? error : EIO;
  }
  return false;
}

}  // namespace

bool WriteOut(std::string_view bytes) {
  if (failed) return false;
  if (bytes.empty()) return true;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::ferror(stdout)) return Record(errno);
  return true;
}

bool PrintOut(const char* format, ...) {
  if (failed) return false;
  va_list args;
  va_start(args, format);
  errno = 0;
  int written = std::vfprintf(stdout, format, args);
  va_end(args);
  if (written < 0 || std::ferror(stdout)) return Record(errno);
  return true;
}

bool FlushOut() {
  if (failed) return false;
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return Record(errno);
  return true;
}

bool OutputFailed() { return failed; }

int OutputError() { return first_error; }

int FinishOutput(int status) {
  FlushOut();
  if (!failed) return status;
  std::fprintf(stderr, "vantrel: cannot write to standard output: %s\n", std::strerror(first_error));
  return kExitFailed;
}

}  // namespace vantrel::cli
