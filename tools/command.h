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

// "--" ends a command's options: every argument after it is an operand, even
// one that starts with '-'. A parser asks about each argument in order.
class OptionScan {
 public:
  // True for the first "--", which is neither an option nor an operand.
  bool EndsOptions(const std::string& arg) {
    if (ended_ || arg != "--") return false;
    ended_ = true;
    return true;
  }
  // Whether arg is the option name (only before "--").
  bool Is(const std::string& arg, const char* name) const { return !ended_ && arg == name; }
  // Whether arg is some option (starts with '-', only before "--").
  bool IsOption(const std::string& arg) const { return !ended_ && !arg.empty() && arg[0] == '-'; }

 private:
  bool ended_ = false;
};

// The arguments of a command that takes no options, without a leading "--".
inline Args Operands(const Args& args) {
  if (!args.empty() && args[0] == "--") return Args(args.begin() + 1, args.end());
  return args;
}

// The arguments of a command whose one option is --force: whether it was
// given, and the operands in order.
struct ForceAndOperands {
  bool force = false;
  Args operands;
};
inline ForceAndOperands ParseForceAndOperands(const Args& args) {
  ForceAndOperands parsed;
  OptionScan options;
  for (const std::string& a : args) {
    if (options.EndsOptions(a)) continue;
    if (options.Is(a, "--force"))
      parsed.force = true;
    else if (options.IsOption(a))
      throw UsageError{"unknown option '" + a + "'"};
    else
      parsed.operands.push_back(a);
  }
  return parsed;
}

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
// "0x80070002 (ERROR_FILE_NOT_FOUND)"
std::string DescribeHResult(HRESULT hr);

}  // namespace vantrel::cli
