// ReadRegularFile: the whole content of a regular file, read with its size
// known before reading. A folder, a device, a FIFO or a socket (also through
// a symbolic link) is refused without reading and without blocking.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/types.h"

// ERROR_SUCCESS with the bytes; the Win32 error of a failed open or read;
// ERROR_ACCESS_DENIED for a path that is not a regular file.
DWORD ReadRegularFile(const std::string& osPath, std::vector<uint8_t>* bytes);
