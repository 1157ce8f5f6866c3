/*
 * Reads and writes the data type declared on an element and converts content between text and
 * bytes. DeclareBinaryType puts the attributes on the element, and DeclaredDataType finds them
 * again by namespace rather than by prefix. BinaryTypeOf turns a type name into the enum value
 * that picks the codec in DecodeBinary and EncodeBinary. DescendantText collects the text below a
 * node.
 */
#include "platform/xml/typed_value.h"

#include <cstring>

#include "platform/xml/base64.h"

namespace vantrel::xml {

namespace {

// The namespace bound to prefix in scope of element ("" when unbound).
const char* NamespaceOfPrefix(pugi::xml_node element, const std::string& prefix) {
  std::string declaration = "xmlns:" + prefix;
  // The walk goes outward, so the nearest declaration wins and hides those further out.
  for (pugi::xml_node n = element; n && n.type() == pugi::node_element; n = n.parent()) {
    pugi::xml_attribute a = n.attribute(declaration.c_str());
    if (a) return a.value();
  }
  return "";
}

}  // namespace

std::string DeclaredDataType(pugi::xml_node element) {
  if (element.type() != pugi::node_element) return "";
  for (pugi::xml_attribute a : element.attributes()) {
    const char* name = a.name();
    const char* colon = std::strchr(name, ':');
    if (!colon || std::strcmp(colon + 1, "dt") != 0) continue;
    std::string prefix(name, colon);
    // The attribute xmlns:dt also has dt after its colon, but it is the declaration of the prefix
    // and not a type.
    if (prefix == "xmlns") continue;
    if (std::strcmp(NamespaceOfPrefix(element, prefix), kDataTypesNamespace) == 0) return a.value();
  }
  return "";
}

BinaryType BinaryTypeOf(std::u16string_view name) {
  auto equals = [&](std::string_view word) {
    if (name.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      char16_t c = name[i];
      if (c >= u'A' && c <= u'Z') c = char16_t(c + 0x20);
      if (c != char16_t(word[i])) return false;
    }
    return true;
  };
  if (equals(kBase64Type)) return BinaryType::kBase64;
  if (equals(kHexType)) return BinaryType::kHex;
  return BinaryType::kNone;
}

bool DeclareBinaryType(pugi::xml_node element, BinaryType type) {
  if (type == BinaryType::kNone) return false;
  // The declaration sits on the element itself, as the wire form has it.
  pugi::xml_attribute own = element.attribute("xmlns:dt");
  // Rebinding dt would change the meaning of other names with that prefix, so a foreign binding is
  // left alone and the call fails.
  if (own && std::strcmp(own.value(), kDataTypesNamespace) != 0) return false;
  if (!own) {
    own = element.append_attribute("xmlns:dt");
    if (!own || !own.set_value(kDataTypesNamespace)) return false;
  }
  pugi::xml_attribute declared = element.attribute("dt:dt");
  if (!declared) declared = element.append_attribute("dt:dt");
  return declared && declared.set_value(type == BinaryType::kBase64 ? kBase64Type : kHexType);
}

namespace {

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hexadecimal digits, white space around and between them.
bool DecodeHex(std::string_view text, std::vector<uint8_t>* bytes) {
  bytes->clear();
  // Holds the first digit of a pair, or -1 between pairs: "4a 6F" gives the bytes 0x4A and 0x6F.
  int high = -1;
  for (char c : text) {
    if (IsXmlSpace(c)) continue;
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    if (high < 0) {
      high = digit;
    } else {
      bytes->push_back(uint8_t(high << 4 | digit));
      high = -1;
    }
  }
  // A digit left without its partner, as in "4a6", fails, though bytes then already holds 0x4A.
  // Empty text succeeds with no bytes.
  return high < 0;
}

}  // namespace

bool DecodeBinary(BinaryType type, std::string_view text, std::vector<uint8_t>* bytes) {
  if (type == BinaryType::kBase64) return DecodeBase64(text, bytes);
  if (type == BinaryType::kHex) return DecodeHex(text, bytes);
  return false;
}

std::string EncodeBinary(BinaryType type, const uint8_t* data, size_t size) {
  if (type == BinaryType::kBase64) return EncodeBase64(data, size);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High half first: 0x4A becomes "4a".
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

std::string DescendantText(pugi::xml_node node) {
  std::string text;
  // Iterative walk: documents may nest deeply.
  pugi::xml_node n = node.first_child();
  while (n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
    // Goes down first, then to the next sibling, climbing where there is none. If node holds x, an
    // element with y in it, and z, the walk climbs from y to that element, moves on to z and gives
    // "xyz".
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != node && !n.next_sibling()) n = n.parent();
    if (!n || n == node) break;
    n = n.next_sibling();
  }
  return text;
}

}  // namespace vantrel::xml
