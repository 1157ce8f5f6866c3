// A registration script read into a tree, with every syntax error found
// before the registrar touches the registry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registrar.h"
#include "platform/registry/registry.h"

namespace vantrel::registry {

struct ScriptData {
  DWORD type = REG_SZ;
  std::vector<uint8_t> bytes;
};

struct ScriptEntry {
  enum class Kind { kKey, kNamedValue, kDelete };
  enum class Flag { kNone, kForceRemove, kNoRemove };
  Kind kind = Kind::kKey;
  Flag flag = Flag::kNone;
  std::u16string name;
  std::optional<ScriptData> data;  // a key's default value, or the named value
  std::vector<ScriptEntry> children;
  size_t line = 0, column = 0;  // where the entry starts
};

struct ScriptRoot {
  HKEY key = nullptr;
  std::u16string name;  // long name, for messages
  std::vector<ScriptEntry> entries;
};

// Substitutes the replacements and parses the script. false with the
// position and reason of the first error.
bool ParseRegistrationScript(std::u16string_view script, const RegistrarReplacements& replacements,
                             std::vector<ScriptRoot>* roots, RegistrarError* error);

}  // namespace vantrel::registry
