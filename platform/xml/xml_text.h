// Text rules of the XML DOM: which names and characters XML allows, and the
// conversion between the DOM's UTF-16 strings and pugixml's UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::xml {

// An XML name without a colon (Namespaces NCName over the XML 1.0 fifth
// edition character classes).
bool IsNcName(std::u16string_view name);

// UTF-16 to UTF-8; false when the text holds a lone surrogate or a character
// XML 1.0 does not allow (out is then unspecified).
bool ToXmlUtf8(std::u16string_view text, std::string* out);

// UTF-8 to UTF-16; ill-formed sequences become U+FFFD.
std::u16string FromUtf8(std::string_view text);

// Characters before the terminator of a zero-terminated string; 0 for null.
size_t TerminatedLength(const char16_t* text);

inline std::u16string_view View(const char16_t* text) { return {text ? text : u"", TerminatedLength(text)}; }

}  // namespace vantrel::xml
