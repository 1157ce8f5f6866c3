// Type-library files from untrusted bytes: read, and when that succeeds, the
// library written back must read again into the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/typelib/typelib_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel::typelib;
  Library library;
  if (FAILED(ReadTypeLibFile(data, size, &library))) return 0;
  const std::vector<uint8_t> written = WriteTypeLibFile(library);
  Library again;
  if (FAILED(ReadTypeLibFile(written.data(), written.size(), &again))) std::abort();
  if (WriteTypeLibFile(again) != written) std::abort();
  return 0;
}
