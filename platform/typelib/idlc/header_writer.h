// Writes the C++ headers of a compiled IDL file: the whole header, and on
// request a types-only header (the enumerations, records and aliases, no
// interfaces) that the whole header then includes instead of repeating them,
// so code that needs only the types (documents that store the records) can
// include them without the interfaces. The types header includes only the
// platform's base types: its records may use base types and the library's own
// types.
#pragma once

#include <string>

#include "platform/typelib/idlc/header_model.h"

namespace vantrel::idlc {

// typesInclude: the include name of the types header, or empty when the
// whole header declares the types itself.
std::string WriteHeader(const HeaderModel& model, const std::string& typesInclude = "");
std::string WriteTypesHeader(const HeaderModel& model);

// "{0x78FAA92D, 0x5115, 0x4D74, {0xB8, ...}}"
std::string GuidInitializer(const GUID& guid);

}  // namespace vantrel::idlc
