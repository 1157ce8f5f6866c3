// String values of the registry store as activation reads them.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/registry/registry.h"

// Reads a REG_SZ (or REG_EXPAND_SZ, expanded from the environment) value;
// valueName null or empty reads the key's default value. Answers the
// registry's error code: ERROR_FILE_NOT_FOUND for a missing key or value,
// ERROR_INVALID_DATA for a value that is not a string.
LSTATUS ReadRegistryString(HKEY root, std::u16string_view subKey, const char16_t* valueName, std::u16string* value);
