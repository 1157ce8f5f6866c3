// The standard binary type-library format ("MSFT", described in README.md of
// this folder): writing a Library into bytes and reading it back. Reading
// checks every offset, count and length against what the bytes hold, so
// damaged or hostile input answers an error and never reads outside the
// buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/typelib/typelib_model.h"

namespace vantrel::typelib {

std::vector<uint8_t> WriteTypeLibFile(const Library& library);

// S_OK; TYPE_E_UNSUPFORMAT when the bytes are not a type-library file of a
// format this reader knows (the "MSFT" layout); TYPE_E_INVDATAREAD when they are damaged.
// `error`, when given, receives a short description of what was wrong.
HRESULT ReadTypeLibFile(const uint8_t* data, size_t size, Library* library, std::string* error = nullptr);

// True when the bytes start like a type-library file of this format.
bool LooksLikeTypeLibFile(const uint8_t* data, size_t size);

}  // namespace vantrel::typelib
