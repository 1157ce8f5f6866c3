// Base64 (RFC 4648 alphabet, '=' padding) as the DOM's "bin.base64" type holds it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::xml {

// One line, no breaks.
std::string EncodeBase64(const uint8_t* data, size_t size);

// Accepts white space anywhere and missing padding; false for any other
// character, for data after the padding, or for a dangling sixth bit group.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>* out);

}  // namespace vantrel::xml
