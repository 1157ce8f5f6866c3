// vantrel-idlc: compiles an IDL file into a C++ header and a type-library
// file in this platform's format.
//
//   vantrel-idlc [-I DIR]... [--header FILE] [--types-header FILE]
//                [--typelib FILE] [--embed FILE SYMBOL] INPUT.idl
//
// --types-header writes the enumerations and records into a header of their
// own, which the --header output then includes by its file name.
// --embed writes a C++ source that defines the type-library bytes as
// `const unsigned char SYMBOL[]` and `const size_t SYMBOL_size` (SYMBOL may
// be qualified with a namespace), for a library built into a binary.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/typelib/idlc/compiler.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: vantrel-idlc [-I DIR]... [--header FILE] [--types-header FILE] [--typelib FILE] "
               "[--embed FILE SYMBOL] INPUT.idl\n");
  return 2;
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) {
    std::fprintf(stderr, "vantrel-idlc: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  vantrel::idlc::CompileOptions options;
  std::string input, headerPath, typesHeaderPath, typelibPath, embedPath, embedSymbol;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-I" && i + 1 < argc) {
      options.searchPaths.push_back(argv[++i]);
    } else if (arg.rfind("-I", 0) == 0 && arg.size() > 2) {
      options.searchPaths.push_back(arg.substr(2));
    } else if (arg == "--header" && i + 1 < argc) {
      headerPath = argv[++i];
    } else if (arg == "--types-header" && i + 1 < argc) {
      typesHeaderPath = argv[++i];
      options.typesHeaderName = std::filesystem::path(typesHeaderPath).filename().string();
    } else if (arg == "--typelib" && i + 1 < argc) {
      typelibPath = argv[++i];
    } else if (arg == "--embed" && i + 2 < argc) {
      embedPath = argv[++i];
      embedSymbol = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && input.empty()) {
      input = arg;
    } else {
      return Usage();
    }
  }
  if (input.empty()) return Usage();

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vantrel-idlc: cannot read %s\n", input.c_str());
    return 1;
  }
  std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  vantrel::idlc::CompileOutput out;
  try {
    out = vantrel::idlc::CompileIdlSource(input, source, options);
  } catch (const vantrel::idlc::CompileError& e) {
    std::fprintf(stderr, "%s\n", e.Describe().c_str());
    return 1;
  }
  if (!headerPath.empty() && !WriteFile(headerPath, out.header.data(), out.header.size())) return 1;
  if (!typesHeaderPath.empty() && !WriteFile(typesHeaderPath, out.typesHeader.data(), out.typesHeader.size()))
    return 1;
  if ((!typelibPath.empty() || !embedPath.empty()) && !out.typeLibrary) {
    std::fprintf(stderr, "%s: error: no library block, so no type library to write\n", input.c_str());
    return 1;
  }
  if (!embedPath.empty()) {
    std::string text = vantrel::idlc::EmbeddedSource(*out.typeLibrary, embedSymbol, input);
    if (!WriteFile(embedPath, text.data(), text.size())) return 1;
  }
  if (!typelibPath.empty()) {
    if (!out.typeLibrary) {
      std::fprintf(stderr, "%s: error: no library block, so no type library to write\n", input.c_str());
      return 1;
    }
    if (!WriteFile(typelibPath, out.typeLibrary->data(), out.typeLibrary->size())) return 1;
  }
  return 0;
}
