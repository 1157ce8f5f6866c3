// Registration scripts from untrusted bytes (UTF-16LE): substitution and
// parsing, without touching the registry.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/registrar_script.h"

// Turns the input into UTF-16 text and parses it with two fixed replacements, ignoring the result
// because a rejected script is a normal outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel::registry;
  std::u16string script(size / 2, u'\0');
  // Low byte first; an odd last byte is dropped, so 5 bytes give 2 characters.
  for (size_t i = 0; i < script.size(); ++i) script[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  RegistrarReplacements replacements;
  replacements.push_back({u"MODULE", u"/opt/lib/libx.so"});
  replacements.push_back({u"CLSID", u"{00000000-0000-0000-0000-000000000001}"});
  std::vector<ScriptRoot> roots;
  RegistrarError error;
  ParseRegistrationScript(script, replacements, &roots, &error);
  return 0;
}
