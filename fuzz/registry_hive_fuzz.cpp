// Hive files from untrusted text: parse, and when that succeeds, the text
// written back must parse to the same text again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry/hive_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel::registry;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Key root;
  HiveTextError error;
  if (!ParseHiveText(text, u"HKEY_CURRENT_USER", &root, &error)) return 0;
  const std::string written = FormatHiveText(root, u"HKEY_CURRENT_USER");
  Key again;
  if (!ParseHiveText(written, u"HKEY_CURRENT_USER", &again, &error)) std::abort();
  if (FormatHiveText(again, u"HKEY_CURRENT_USER") != written) std::abort();
  return 0;
}
