#include "model/attribute_store.h"

void SerializeAttributes(MemberArchive& archive, AttributeStore& store) {
  if (!archive.IsLoading()) {
    archive.WriteUInt32(static_cast<uint32_t>(store.size()));
    for (const auto& [name, value] : store) {
      archive.WriteString(name);
      archive.WriteString(value);
    }
    return;
  }
  store.clear();
  uint32_t count = archive.ReadUInt32();
  for (uint32_t i = 0; i < count; ++i) {
    std::u16string name = archive.ReadString();
    std::u16string value = archive.ReadString();
    store[std::move(name)] = std::move(value);
  }
}
