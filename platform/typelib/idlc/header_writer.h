// Writes the C++ header of a compiled IDL file.
#pragma once

#include <string>

#include "platform/typelib/idlc/header_model.h"

namespace vantrel::idlc {

std::string WriteHeader(const HeaderModel& model);

// "{0x78FAA92D, 0x5115, 0x4D74, {0xB8, ...}}"
std::string GuidInitializer(const GUID& guid);

}  // namespace vantrel::idlc
