// Turns a parse tree into a type library and a header model: resolves every
// type name (this file, then the libraries named by importlib), computes the
// x64 layouts of records and vtables, assigns member ids, and checks what
// automation requires of dual and oleautomation interfaces.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/typelib/idlc/ast.h"
#include "platform/typelib/idlc/header_model.h"
#include "platform/typelib/typelib_model.h"

namespace vantrel::idlc {

// Loads the type library that `importlib("name")` names; throws
// CompileError when it cannot be found or read.
using ImportLoader = std::function<typelib::Library(const std::string& name, const SourcePos& pos)>;

struct CompiledIdl {
  std::optional<typelib::Library> library;  // when the file has a library block
  HeaderModel header;
};

CompiledIdl BuildIdl(const FileAst& file, const ImportLoader& loadImport);

}  // namespace vantrel::idlc
