/*
 * Chooses the piece size by what standard output is: a pipe's capacity, 64 KiB if that query
 * fails, and 1 MiB otherwise, even when fstat fails.
 */
#include "tools/output_piece.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::cli {

size_t OutputPieceSize() {
  constexpr size_t kLargePiece = 1 << 20;
  constexpr size_t kUsualPipe = 64 * 1024;
  struct stat out {};
  if (fstat(STDOUT_FILENO, &out) != 0 || !S_ISFIFO(out.st_mode)) return kLargePiece;
  const int pipeSize = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
  return pipeSize > 0 ? static_cast<size_t>(pipeSize) : kUsualPipe;
}

}  // namespace vantrel::cli
