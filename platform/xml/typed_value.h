// The "bin.base64" typed value of an element: the data-type attribute in the
// namespace urn:schemas-microsoft-com:datatypes and the base64 content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace vantrel::xml {

inline constexpr char kDataTypesNamespace[] = "urn:schemas-microsoft-com:datatypes";
inline constexpr char kBase64Type[] = "bin.base64";

// The declared data type of the element ("" when none).
std::string DeclaredDataType(pugi::xml_node element);

// Declares the type "bin.base64" with the prefix dt; false when dt is bound
// to another namespace on this element.
bool DeclareBase64(pugi::xml_node element);

// Concatenated text and CDATA of the element's descendants.
std::string DescendantText(pugi::xml_node node);

}  // namespace vantrel::xml
