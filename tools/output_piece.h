// How many bytes one write of bulk data to standard output should carry.
#pragma once

#include <cstddef>

namespace vantrel::cli {

// A pipe takes what fits into it at once, so the reader on the other side
// can start while the next piece is read; a file or device takes 1 MiB.
size_t OutputPieceSize();

}  // namespace vantrel::cli
