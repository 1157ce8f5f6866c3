// The dispatcher of the vantrel command: command groups register a handler
// under their name; main() finds it and maps its outcome to an exit status.
#pragma once

#include <string>
#include <vector>

#include "platform/com/hresult.h"

namespace vantrel::cli {

using Args = std::vector<std::string>;

// Exit statuses of the command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Thrown by a handler for bad arguments; main prints the command's usage.
struct UsageError {
  std::string message;
};

struct Command {
  const char* name;
  const char* synopsis;  // one line for the overview, e.g. "ls FILE"
  const char* help;      // full text for `vantrel help NAME`
  int (*run)(const Args& args);
};

// Registers a command at static-initialisation time.
struct CommandRegistration {
  explicit CommandRegistration(const Command& command);
};

const std::vector<Command>& Commands();

// The document a file name asks for by its extension, in any case: ".m3d"
// one body, ".m4d" a composite.
enum class DocumentKind { kNone, kOneBody, kComposite };
inline DocumentKind DocumentKindOf(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  const size_t dot = file.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return DocumentKind::kNone;
  std::string extension = file.substr(dot);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (extension == ".m3d") return DocumentKind::kOneBody;
  if (extension == ".m4d") return DocumentKind::kComposite;
  return DocumentKind::kNone;
}

// Prints "vantrel: <what>: 0x80070002 (ERROR_FILE_NOT_FOUND)" and answers 1.
// A file that is no compound file is named so beside the code.
int ReportFailure(const std::string& what, HRESULT hr);
// Prints that memory ran out (what a std::bad_alloc that reached the
// command's top means) and answers 1.
int ReportOutOfMemory();
// "0x80070002 (ERROR_FILE_NOT_FOUND)"
std::string DescribeHResult(HRESULT hr);

}  // namespace vantrel::cli
