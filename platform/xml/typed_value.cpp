#include "platform/xml/typed_value.h"

#include <cstring>

namespace vantrel::xml {

namespace {

// The namespace bound to prefix in scope of element ("" when unbound).
const char* NamespaceOfPrefix(pugi::xml_node element, const std::string& prefix) {
  std::string declaration = "xmlns:" + prefix;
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
    if (prefix == "xmlns") continue;
    if (std::strcmp(NamespaceOfPrefix(element, prefix), kDataTypesNamespace) == 0) return a.value();
  }
  return "";
}

bool DeclareBase64(pugi::xml_node element) {
  // The declaration sits on the element itself, as the wire form has it.
  pugi::xml_attribute own = element.attribute("xmlns:dt");
  if (own && std::strcmp(own.value(), kDataTypesNamespace) != 0) return false;
  if (!own) {
    own = element.append_attribute("xmlns:dt");
    if (!own || !own.set_value(kDataTypesNamespace)) return false;
  }
  pugi::xml_attribute type = element.attribute("dt:dt");
  if (!type) type = element.append_attribute("dt:dt");
  return type && type.set_value(kBase64Type);
}

std::string DescendantText(pugi::xml_node node) {
  std::string text;
  // Iterative walk: documents may nest deeply.
  pugi::xml_node n = node.first_child();
  while (n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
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
