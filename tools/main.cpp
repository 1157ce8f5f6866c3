/*
 * Turns the command line into one command run and an exit status. Commands enter a registry as
 * CommandRegistration objects are constructed; Run looks the first argument up there, answers help
 * and version requests itself and hands the remaining arguments to the command found. A UsageError
 * thrown by the command is caught in Run and exhausted memory in RunGuarded. Whichever status
 * results goes through FinishOutput last, so a failed final flush can still change it.
 */
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "tools/command.h"
#include "tools/output.h"

namespace vantrel::cli {

namespace {
// The function-local static is built on first use, so a registration that runs during static
// initialization finds the vector ready, whatever order the source files are initialized in.
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}
}  // namespace

CommandRegistration::CommandRegistration(const Command& command) { Registry().push_back(command); }

const std::vector<Command>& Commands() { return Registry(); }

std::string DescribeHResult(HRESULT hr) {
  char text[16];
  // Eight padded digits after the prefix take 10 characters plus the terminator, which fits in 16:
  // E_FAIL gives 0x80004005.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
  const char* name = HResultName(hr);
  return std::string(text) + " (" + (name ? name : "unknown") + ")";
}

int ReportFailure(const std::string& what, HRESULT hr) {
  // Opening a file that is no compound file (text, empty) answers this code.
  const char* reason = hr == STG_E_FILEALREADYEXISTS ? "not a compound file: " : "";
  std::fprintf(stderr, "vantrel: %s: %s%s\n", what.c_str(), reason, DescribeHResult(hr).c_str());
  return kExitFailed;
}

int ReportOutOfMemory() {
  // Text already printed is flushed first, so it comes out ahead of the message when both streams
  // share a terminal.
  FlushOut();
  std::fprintf(stderr, "vantrel: out of memory\n");
  return kExitFailed;
}

namespace {

void PrintOverview() {
  PrintOut("usage: vantrel [--help] [--version] COMMAND [ARGS...]\n"
           "\n"
           "Inspect, convert, import and edit model descriptor files (M3D, M4D).\n"
           "\n"
           "commands:\n");
  for (const Command& c : Commands()) PrintOut("  %s\n", c.synopsis);
  PrintOut("  help COMMAND\n\nRun 'vantrel help COMMAND' for the details of a command.\n");
}

const Command* Find(const std::string& name) {
  for (const Command& c : Commands())
    if (name == c.name) return &c;
  return nullptr;
}

int Usage(const char* message, const Command* command) {
  if (message && *message) std::fprintf(stderr, "vantrel: %s\n", message);
  if (command)
    std::fprintf(stderr, "usage: vantrel %s\n", command->synopsis);
  else
    std::fprintf(stderr, "usage: vantrel [--help] [--version] COMMAND [ARGS...]\n"
                         "Run 'vantrel --help' for the list of commands.\n");
  return kExitUsage;
}

}  // namespace
}  // namespace vantrel::cli

namespace {

int Run(int argc, char** argv) {
  using namespace vantrel::cli;
  if (argc < 2) return Usage("no command given", nullptr);
  std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    PrintOverview();
    return kExitOk;
  }
  if (first == "--version") {
    PrintOut("vantrel %s\n", VANTREL_VERSION);
    return kExitOk;
  }
  if (first == "help") {
    if (argc == 2) {
      PrintOverview();
      return kExitOk;
    }
    const Command* c = Find(argv[2]);
    if (!c) return Usage(("unknown command '" + std::string(argv[2]) + "'").c_str(), nullptr);
    PrintOut("usage: vantrel %s\n\n%s", c->synopsis, c->help);
    return kExitOk;
  }
  const Command* command = Find(first);
  if (!command) return Usage(("unknown command '" + first + "'").c_str(), nullptr);
  Args args(argv + 2, argv + argc);
  // Help is looked for before the command runs, wherever it stands: "NAME file --help" prints the
  // help, while "NAME -- --help" reaches the command. The "--" itself stays in args, so the
  // command receives it too.
  for (const std::string& a : args) {
    if (a == "--") break;  // what follows is no option
    if (a == "--help" || a == "-h") {
      PrintOut("usage: vantrel %s\n\n%s", command->synopsis, command->help);
      return kExitOk;
    }
  }
  try {
    return command->run(args);
  } catch (const UsageError& e) {
    return Usage(e.message.c_str(), command);
  }
}

// Memory that runs out in the command's own code (the library answers
// E_OUTOFMEMORY) ends the command with a message and status 1.
int RunGuarded(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    return vantrel::cli::ReportOutOfMemory();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A command's output that could not be written fails the command.
  return vantrel::cli::FinishOutput(RunGuarded(argc, argv));
}
