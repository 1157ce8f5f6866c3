// The binary typed values of an element ("bin.base64", "bin.hex"): the
// data-type attribute in the namespace urn:schemas-microsoft-com:datatypes
// and the encoded content.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace vantrel::xml {

inline constexpr char kDataTypesNamespace[] = "urn:schemas-microsoft-com:datatypes";
inline constexpr char kBase64Type[] = "bin.base64";
inline constexpr char kHexType[] = "bin.hex";

enum class BinaryType { kNone, kBase64, kHex };

// The binary type a data-type name stands for, in any case of its letters
// ("BIN.BASE64" too), as the platform's DOM takes it; kNone for others.
BinaryType BinaryTypeOf(std::u16string_view name);

// The declared data type of the element ("" when none).
std::string DeclaredDataType(pugi::xml_node element);

// Declares the binary type with the prefix dt, in its lower-case spelling;
// false when dt is bound to another namespace on this element.
bool DeclareBinaryType(pugi::xml_node element, BinaryType type);

// The bytes in the text of a type; false when the text is no such encoding.
bool DecodeBinary(BinaryType type, std::string_view text, std::vector<uint8_t>* bytes);
std::string EncodeBinary(BinaryType type, const uint8_t* data, size_t size);

// Concatenated text and CDATA of the element's descendants.
std::string DescendantText(pugi::xml_node node);

}  // namespace vantrel::xml
