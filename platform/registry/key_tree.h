// In-memory form of one hive: a tree of keys with their values. Names compare
// case-insensitively and keep the case they were created with.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/com/types.h"

namespace vantrel::registry {

// Upper-case form used to compare names (ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic letters are folded).
std::u16string FoldName(std::u16string_view name);

struct Value {
  std::u16string name;  // empty for the default value
  DWORD type = 0;
  std::vector<uint8_t> data;
};

struct Key {
  std::u16string name;
  // Identifies this key for open handles: a key deleted and created again gets
  // a new serial, so handles to the old one answer ERROR_KEY_DELETED.
  uint64_t serial = 0;
  // Creation order; changed only through SetValue, DeleteValue and
  // ClearValues, which keep valueIndex in step.
  std::vector<Value> values;
  std::unordered_map<std::u16string, size_t> valueIndex;   // folded name -> position in values
  std::map<std::u16string, std::unique_ptr<Key>> subkeys;  // by folded name

  Key* FindSubkey(std::u16string_view name) const;
  Value* FindValue(std::u16string_view name);
  const Value* FindValue(std::u16string_view name) const;
  // Sets or replaces a value; a replaced value keeps its position and name
  // case. Answers false when the value was already exactly so.
  bool SetValue(std::u16string_view name, DWORD type, std::vector<uint8_t> data);
  bool DeleteValue(std::u16string_view name);
  void ClearValues();
  // The subkey with that name, created (with a new serial) when missing.
  Key* AddSubkey(std::u16string_view name, bool* created);
};

// A fresh serial for a new key; serials are never reused in a process.
uint64_t NextKeySerial();

// Gives the keys of fresh (a newly read hive) the serials of the keys at the
// same path in previous, and new serials to keys that previous lacks.
void CarrySerials(const Key* previous, Key& fresh);

// Keys nest at most this deep below a hive's root, as on the original
// platform; the tree is walked recursively, so the limit also bounds the stack.
constexpr size_t kMaxKeyDepth = 512;

// Splits a subkey path at backslashes. A single trailing backslash is
// tolerated; other empty components answer ERROR_BAD_PATHNAME.
DWORD SplitKeyPath(std::u16string_view path, std::vector<std::u16string>* components);

}  // namespace vantrel::registry
