// Source positions and the error the compiler stops with.
#pragma once

#include <string>

namespace vantrel::idlc {

struct SourcePos {
  std::string file;
  int line = 0;
  int column = 0;
};

// Thrown inside the compiler only; main() reports it as
// "file:line:column: error: message".
struct CompileError {
  SourcePos pos;
  std::string message;

  std::string Describe() const;
};

[[noreturn]] void Fail(const SourcePos& pos, const std::string& message);

}  // namespace vantrel::idlc
