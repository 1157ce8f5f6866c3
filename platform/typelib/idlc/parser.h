// Parses the IDL grammar our description files use into a parse tree.
#pragma once

#include <string>
#include <string_view>

#include "platform/typelib/idlc/ast.h"

namespace vantrel::idlc {

// Throws CompileError on a syntax error.
FileAst ParseIdl(const std::string& path, std::string_view source);

}  // namespace vantrel::idlc
