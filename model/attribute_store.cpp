/*
 * Carries the name-to-text map in both directions, with the archive's own mode choosing between
 * writing and reading.
 */
#include "model/attribute_store.h"

void SerializeAttributes(CArchiveBase& archive, AttributeStore& store) {
  if (!archive.IsLoading()) {
    archive.WriteInt32(static_cast<uint32_t>(static_cast<uint32_t>(store.size())));
    for (const auto& [name, value] : store) {
      archive.WriteString(name);
      archive.WriteString(value);
    }
    return;
  }
  store.clear();
  uint32_t count = ReadU32(archive);
  for (uint32_t i = 0; i < count; ++i) {
    // Two locals keep the stream order; in a single assignment the value's side would be evaluated
    // before the name's.
    std::u16string name = ReadText(archive);
    std::u16string value = ReadText(archive);
    store[std::move(name)] = std::move(value);
  }
}
