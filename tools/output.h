// The command's standard output, written through one checked writer: every
// write and flush records its failure (a full disk, a closed pipe, a device
// error), and main() turns a recorded failure into exit status 1 with a
// message, so that output that never arrived is never reported as success.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantrel::cli {

// Writes bytes to standard output. Answers false, and records the failure,
// when they could not all be written (or an earlier write already failed).
bool WriteOut(std::string_view bytes);

// printf-style text to standard output, checked as WriteOut.
bool PrintOut(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flushes what is buffered; answers false, recording the failure, when the
// flush (or an earlier write) failed.
bool FlushOut();

// Whether a write or flush to standard output has failed.
bool OutputFailed();

// The errno of the first recorded failure (0 when none).
int OutputError();

// Flushes standard output and, when any write failed, prints a message to
// standard error and answers kExitFailed; otherwise answers `status`.
int FinishOutput(int status);

}  // namespace vantrel::cli
