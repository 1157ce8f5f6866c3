/*
 * Keeps one hive's keys and values in memory. Lookups fold the name first and use the folded form
 * as the map key, while the name as given is stored beside it. SetValue, DeleteValue and
 * ClearValues change the values vector and its index together, so a position found in valueIndex
 * is used without a further check. Serials come from one process-wide counter, and CarrySerials
 * moves them onto a freshly read tree.
 */
#include "platform/registry/key_tree.h"

#include <atomic>

#include "platform/com/hresult.h"

namespace vantrel::registry {

namespace {

// Maps one UTF-16 unit to one, so folding never changes a name's length. Units outside the ranges
// below, surrogates included, pass through.
char16_t FoldChar(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 0x20) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 0x20);
  if (c == 0xFF) return 0x178;
  // Latin Extended-A pairs (upper case even), except the few odd-first runs.
  if (c >= 0x100 && c <= 0x17F) {
    // Runs where the upper case is odd: 0x13A folds to 0x139, whereas elsewhere 0x101 folds to
    // 0x100.
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // These have no case partner beside them; without the exception 0x131 would fold to 0x130.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (oddUpper) return (c % 2 == 0) ? char16_t(c - 1) : c;
    return (c % 2 == 1) ? char16_t(c - 1) : c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 0x20);  // Greek
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 0x20);                // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 0x50);
  return c;
}

std::atomic<uint64_t> g_nextSerial{2};  // 1 is every hive root's serial

}  // namespace

std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name);
  for (auto& c : folded) c = FoldChar(c);
  return folded;
}

uint64_t NextKeySerial() { return g_nextSerial++; }

Key* Key::FindSubkey(std::u16string_view name) const {
  auto it = subkeys.find(FoldName(name));
  return it == subkeys.end() ? nullptr : it->second.get();
}

// The result points into the values vector, so adding or deleting a value can invalidate it.
const Value* Key::FindValue(std::u16string_view name) const {
  auto it = valueIndex.find(FoldName(name));
  return it == valueIndex.end() ? nullptr : &values[it->second];
}

Value* Key::FindValue(std::u16string_view name) {
  return const_cast<Value*>(static_cast<const Key*>(this)->FindValue(name));
}

bool Key::SetValue(std::u16string_view name, DWORD type, std::vector<uint8_t> data) {
  if (Value* existing = FindValue(name)) {
    if (existing->type == type && existing->data == data) return false;
    existing->type = type;
    existing->data = std::move(data);
    return true;
  }
  values.push_back(Value{std::u16string(name), type, std::move(data)});
  try {
    valueIndex.emplace(FoldName(name), values.size() - 1);
  } catch (...) {
    values.pop_back();  // the value and its index entry come together or not at all
    throw;
  }
  return true;
}

bool Key::DeleteValue(std::u16string_view name) {
  auto it = valueIndex.find(FoldName(name));
  if (it == valueIndex.end()) return false;
  size_t position = it->second;
  valueIndex.erase(it);
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(position));
  // Erasing shifts the later values down by one: with a, b, c at 0, 1, 2, deleting b moves c to 1,
  // and its index must follow.
  for (auto& [folded, index] : valueIndex)
    if (index > position) --index;
  return true;
}

void Key::ClearValues() {
  values.clear();
  valueIndex.clear();
}

Key* Key::AddSubkey(std::u16string_view name, bool* created) {
  auto [it, inserted] = subkeys.try_emplace(FoldName(name));
  if (inserted) {
    it->second = std::make_unique<Key>();
    it->second->name = std::u16string(name);
    it->second->serial = NextKeySerial();
  }
  if (created) *created = inserted;
  return it->second.get();
}

// Once a key has no match, null is passed down, so its whole subtree gets new serials.
void CarrySerials(const Key* previous, Key& fresh) {
  fresh.serial = previous ? previous->serial : NextKeySerial();
  for (auto& [folded, child] : fresh.subkeys) {
    const Key* match = nullptr;
    if (previous) {
      auto it = previous->subkeys.find(folded);
      if (it != previous->subkeys.end()) match = it->second.get();
    }
    CarrySerials(match, *child);
  }
}

DWORD SplitKeyPath(std::u16string_view path, std::vector<std::u16string>* components) {
  components->clear();
  if (path.empty()) return ERROR_SUCCESS;
  if (path.back() == u'\\') path.remove_suffix(1);
  size_t start = 0;
  while (true) {
    size_t end = path.find(u'\\', start);
    std::u16string_view part = path.substr(start, end == std::u16string_view::npos ? end : end - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    components->emplace_back(part);
    if (end == std::u16string_view::npos) return ERROR_SUCCESS;
    start = end + 1;
  }
}

}  // namespace vantrel::registry
