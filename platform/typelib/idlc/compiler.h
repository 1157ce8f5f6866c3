// The whole compilation of one IDL file: read, parse, build, and the two
// outputs (C++ header text, type-library file bytes), and on request the
// types-only header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/typelib/idlc/builder.h"

namespace vantrel::idlc {

struct CompileOptions {
  std::vector<std::string> searchPaths;  // where importlib files are looked up
  // When set, the types also go into a header of their own, included by the
  // main header under this name.
  std::string typesHeaderName;
};

struct CompileOutput {
  std::string header;
  std::string typesHeader;  // empty unless CompileOptions::typesHeaderName is set
  std::optional<std::vector<uint8_t>> typeLibrary;  // when the file has a library block
};

// A C++ source defining `bytes` as `const unsigned char symbol[]` and
// `const size_t symbol_size`; a qualified symbol ("a::b::name") is defined
// inside its namespace.
std::string EmbeddedSource(const std::vector<uint8_t>& bytes, const std::string& symbol, const std::string& source);

// Throws CompileError.
CompileOutput CompileIdlSource(const std::string& path, const std::string& source, const CompileOptions& options);

}  // namespace vantrel::idlc
