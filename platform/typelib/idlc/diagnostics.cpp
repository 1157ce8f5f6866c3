/*
 * Fail throws the error and Describe words it, leaving out line and column while the line is 0, as
 * in a default SourcePos.
 */
#include "platform/typelib/idlc/diagnostics.h"

namespace vantrel::idlc {

std::string CompileError::Describe() const {
  std::string where = pos.file.empty() ? std::string("<input>") : pos.file;
  if (pos.line > 0) where += ":" + std::to_string(pos.line) + ":" + std::to_string(pos.column);
  return where + ": error: " + message;
}

void Fail(const SourcePos& pos, const std::string& message) { throw CompileError{pos, message}; }

}  // namespace vantrel::idlc
