// The Reg* calls over the hive files. One process-wide mutex serialises the
// calls of this process; HiveFile serialises writers across processes.
#include "platform/registry/registry.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/com/guarded_call.h"
#include "platform/registry/hive_file.h"
#include "platform/registry/hive_text.h"
#include "platform/registry/key_tree.h"

namespace vantrel::registry {
namespace {

// What an HKEY from RegOpenKeyExW or RegCreateKeyExW points to. It holds a path and a serial and
// no pointer into the key tree, so each call finds the key afresh in the refreshed tree. The
// serial tells the key that was opened from a later one created under the same path. The access
// bits are already mapped by MapAccess.
struct KeyHandle {
  HiveFile* hive;
  std::vector<std::u16string> path;
  uint64_t serial;
  REGSAM access;
};

// What a handle stands for during one call; serial 0 accepts any key.
struct Target {
  HiveFile* hive = nullptr;
  std::vector<std::u16string> path;
  uint64_t serial = 0;
  REGSAM access = 0;
};

// Guards g_hives, g_handles and the trees reached through them. It is not recursive, so code
// running inside Guarded must use the helpers here and not call a Reg* function, which would lock
// it again.
std::mutex g_mutex;
// One hive for each pair of registry folder and root. Entries are never erased, so the HiveFile
// pointers kept in handles stay valid for as long as the map lives.
std::map<std::string, std::unique_ptr<HiveFile>> g_hives;
// The handles that are open now. A handle value is looked up here before it is dereferenced, so an
// unknown or closed one yields ERROR_INVALID_HANDLE.
std::unordered_set<KeyHandle*> g_handles;
// The message of the last failure on this thread, cut to the array. A
// plain array: a thread_local with a destructor is registered on its first
// use, and glibc ends the process when that registration lacks memory.
thread_local char t_message[1024];

void SetMessage(const std::string& message) {
  // Leaves room for the terminator, so at most 1023 bytes of the message are kept.
  const size_t n = std::min(message.size(), sizeof t_message - 1);
  std::memcpy(t_message, message.data(), n);
  t_message[n] = 0;
}

// Indexed by the root's handle value minus 0x80000000, so the order must follow those values:
// 0x80000002 picks index 2, HKEY_LOCAL_MACHINE.
constexpr const char16_t* kRootNames[] = {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE",
                                          u"HKEY_USERS"};

// Maps a predefined root to its hive, creating the HiveFile on first use. It returns null both for
// other handle values and when no registry folder can be found; in the second case Resolve goes on
// to look for the root among the open handles and reports ERROR_INVALID_HANDLE.
HiveFile* PredefinedHive(HKEY key) {
  auto value = reinterpret_cast<uintptr_t>(key);
  if (value < 0x80000000u || value > 0x80000003u) return nullptr;
  std::string folder = RegistryFolder();
  if (folder.empty()) return nullptr;
  const char16_t* rootName = kRootNames[value - 0x80000000u];
  // The folder is part of the id because it is worked out on each call. After a change of
  // VANTREL_REGISTRY, a root leads to another hive, while handles opened earlier keep theirs.
  std::string id = folder + "\n" + std::to_string(value);
  auto& hive = g_hives[id];
  if (!hive) hive = std::make_unique<HiveFile>(folder, rootName);
  return hive.get();
}

// Turns generic rights into the specific bits that the calls test: GENERIC_READ alone becomes
// KEY_READ, which contains KEY_QUERY_VALUE. Without this a handle opened with generic rights would
// fail every access check. The WOW64 view flags are dropped, as there is only one view.
REGSAM MapAccess(REGSAM access) {
  REGSAM mapped = access & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY | GENERIC_ALL | GENERIC_READ | GENERIC_WRITE |
                             GENERIC_EXECUTE | MAXIMUM_ALLOWED);
  if (access & GENERIC_READ) mapped |= KEY_READ;
  if (access & GENERIC_WRITE) mapped |= KEY_WRITE;
  if (access & GENERIC_EXECUTE) mapped |= KEY_EXECUTE;
  if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) mapped |= KEY_ALL_ACCESS;
  return mapped;
}

// Resolves the handle and refreshes its hive.
DWORD Resolve(HKEY key, Target* target) {
  if (!key) return ERROR_INVALID_HANDLE;
  // A predefined root keeps the empty path and serial 0 of a new Target, so Locate gives the
  // hive's root key whatever its serial.
  if (HiveFile* hive = PredefinedHive(key)) {
    target->hive = hive;
    target->access = KEY_ALL_ACCESS;
  } else {
    auto* handle = reinterpret_cast<KeyHandle*>(key);
    if (!g_handles.count(handle)) return ERROR_INVALID_HANDLE;
    target->hive = handle->hive;
    target->path = handle->path;
    target->serial = handle->serial;
    target->access = handle->access;
  }
  // The refresh comes before callers look up any key, so they call Locate only after this has
  // succeeded.
  DWORD error = target->hive->Refresh();
  if (error != ERROR_SUCCESS) SetMessage(target->hive->message());
  return error;
}

// Follows the first count components. Passing one less than the path's size stops at the parent,
// which the delete code needs in order to erase the child; a count of 0 returns the starting key
// itself. The first missing component ends the walk with null.
Key* Walk(Key* key, const std::vector<std::u16string>& path, size_t count) {
  for (size_t i = 0; key && i < count; ++i) key = key->FindSubkey(path[i]);
  return key;
}

// The handle's key in the current tree, or null when it was deleted.
Key* Locate(Key& root, const Target& target) {
  Key* key = Walk(&root, target.path, target.path.size());
  // A different serial means that the key was deleted and another one now has its path; the old
  // handle must not act on it.
  if (key && target.serial != 0 && key->serial != target.serial) return nullptr;
  return key;
}

// Makes a handle for the components below base and registers it as open. The stored path is
// complete from the hive root, since the new handle must work after the base handle is closed. The
// caller of the Reg* function owns the handle until RegCloseKey.
HKEY NewHandle(const Target& base, const std::vector<std::u16string>& components, uint64_t serial, REGSAM access) {
  auto* handle = new KeyHandle{base.hive, base.path, serial, access};
  handle->path.insert(handle->path.end(), components.begin(), components.end());
  g_handles.insert(handle);
  return reinterpret_cast<HKEY>(handle);
}

// Treats null like an empty string, so a null value name means the default value and a null subkey
// means the key itself.
std::u16string_view View(LPCWSTR text) { return text ? std::u16string_view(text) : std::u16string_view(); }

// Splits a path whose keys may have to be created, and refuses it if any one component is not
// storable. Opening and deleting use SplitKeyPath alone, as they add no names.
DWORD SplitStorable(LPCWSTR path, std::vector<std::u16string>* components) {
  if (DWORD error = SplitKeyPath(View(path), components); error != ERROR_SUCCESS) return error;
  for (const auto& component : *components)
    if (!IsStorableName(component)) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// Applies a change to the target's key through the hive. The key is located again in the root that
// the hive passes in, so the change never uses a Key pointer found earlier. The callback reports
// through changed whether it altered anything.
DWORD Modify(const Target& target, const std::function<DWORD(Key& key, bool* changed)>& change) {
  DWORD error = target.hive->Modify([&](Key& root, bool* changed) -> DWORD {
    Key* key = Locate(root, target);
    if (!key) return ERROR_KEY_DELETED;
    return change(*key, changed);
  });
  // The callback's own errors, such as ERROR_FILE_NOT_FOUND, may come without text, so an empty
  // hive message is not copied.
  if (error != ERROR_SUCCESS && !target.hive->message().empty()) SetMessage(target.hive->message());
  return error;
}

// Copies a name with its terminator into a buffer of *length characters.
DWORD CopyName(const std::u16string& name, LPWSTR buffer, DWORD* length) {
  // The comparison is >= because the terminator needs a place too: a name of 3 characters needs a
  // length of 4, and *length then becomes 3. A buffer that is too small leaves *length unchanged.
  if (name.size() >= *length) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = 0;
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Hands out a value's type, size and bytes as the caller asks for them. With a null data pointer
// it only reports the size. A buffer that is too small still gets the type and the size needed:
// for 4 bytes of data and a *dataSize of 2, *dataSize becomes 4 and no bytes are copied.
DWORD CopyData(const Value& value, DWORD* type, BYTE* data, DWORD* dataSize) {
  if (type) *type = value.type;
  if (!dataSize) return ERROR_SUCCESS;
  auto size = static_cast<DWORD>(value.data.size());
  if (data && *dataSize < size) {
    *dataSize = size;
    return ERROR_MORE_DATA;
  }
  if (data && size) std::memcpy(data, value.data.data(), size);
  *dataSize = size;
  return ERROR_SUCCESS;
}

// Runs one call under the process lock; no exception leaves the call.
template <class Call>
LSTATUS Guarded(Call call) {
  LSTATUS status = ERROR_SUCCESS;
  const HRESULT hr = GuardAllocation([&] {
    std::lock_guard lock(g_mutex);
    // Cleared at the start of each call, so a message left by an earlier failure is not taken for
    // this call's.
    t_message[0] = 0;
    status = static_cast<LSTATUS>(call());
  });
  // When memory runs out, the call never reached its assignment to status, which still says
  // ERROR_SUCCESS; the HRESULT has to decide.
  return hr == E_OUTOFMEMORY ? ERROR_NOT_ENOUGH_MEMORY : status;
}

// Key classes are not stored, so each key reports an empty one. A class buffer must come with a
// length of at least 1 for the terminator, while a length alone is simply set to 0.
DWORD EmptyClass(LPWSTR keyClass, DWORD* classLength) {
  if (!keyClass) {
    if (classLength) *classLength = 0;
    return ERROR_SUCCESS;
  }
  if (!classLength) return ERROR_INVALID_PARAMETER;
  if (*classLength < 1) return ERROR_MORE_DATA;
  keyClass[0] = 0;
  *classLength = 0;
  return ERROR_SUCCESS;
}

}  // namespace

// Picks the folder for the hive files: VANTREL_REGISTRY as it stands, then a folder below
// XDG_CONFIG_HOME, then one below the home directory. With only HOME=/home/user set, the result is
// /home/user/.config/vantrel/registry. The result is empty when no home directory is known either.
std::string RegistryFolder() {
  if (const char* dir = std::getenv("VANTREL_REGISTRY"); dir && *dir) return dir;
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory specification asks.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    return std::string(config) + "/vantrel/registry";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (passwd* entry = ::getpwuid(::getuid())) home = entry->pw_dir;
  }
  if (!home || !*home) return {};
  return std::string(home) + "/.config/vantrel/registry";
}

}  // namespace vantrel::registry

using namespace vantrel::registry;

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
  return Guarded([&]() -> DWORD {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (options & REG_OPTION_OPEN_LINK) return ERROR_NOT_SUPPORTED;
    Target base;
    if (DWORD error = Resolve(key, &base)) return error;
    std::vector<std::u16string> components;
    if (DWORD error = SplitKeyPath(View(subKey), &components)) return error;
    Key* baseKey = Locate(base.hive->root(), base);
    // A deleted base key and a missing subkey are different errors: ERROR_KEY_DELETED concerns the
    // caller's handle, ERROR_FILE_NOT_FOUND the path below it.
    if (!baseKey) return ERROR_KEY_DELETED;
    Key* found = Walk(baseKey, components, components.size());
    if (!found) return ERROR_FILE_NOT_FOUND;
    *result = NewHandle(base, components, found->serial, MapAccess(access));
    return ERROR_SUCCESS;
  });
}

// Opens the key if it exists and otherwise creates it with every missing key on the way. The class
// and the security attributes are ignored.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR /*keyClass*/, DWORD options, REGSAM access,
                        const void* /*securityAttributes*/, PHKEY result, DWORD* disposition) {
  return Guarded([&]() -> DWORD {
    if (!result || reserved != 0) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (options & (REG_OPTION_CREATE_LINK | REG_OPTION_OPEN_LINK)) return ERROR_NOT_SUPPORTED;
    Target base;
    if (DWORD error = Resolve(key, &base)) return error;
    std::vector<std::u16string> components;
    if (DWORD error = SplitStorable(subKey, &components)) return error;
    // The limit applies to the depth from the hive root, so the handle's own path counts as well
    // as the new components.
    if (base.path.size() + components.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    Key* baseKey = Locate(base.hive->root(), base);
    if (!baseKey) return ERROR_KEY_DELETED;

    uint64_t serial = 0;
    bool createdAny = false;
    // An existing key is opened without KEY_CREATE_SUB_KEY on the base handle and without going
    // through Modify.
    if (Key* found = Walk(baseKey, components, components.size())) {
      serial = found->serial;
    } else {
      if (!(base.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
      DWORD error = Modify(base, [&](Key& parent, bool* changed) -> DWORD {
        Key* current = &parent;
        for (const auto& component : components) {
          bool created = false;
          // AddSubkey is used for existing and missing components alike, and created tells them
          // apart. For A\B\C with only A present, B and C set createdAny. If the tree passed in
          // already has the whole path, nothing counts as created and the caller is told that the
          // key was opened.
          current = current->AddSubkey(component, &created);
          createdAny |= created;
        }
        serial = current->serial;
        *changed = createdAny;
        return ERROR_SUCCESS;
      });
      if (error) return error;
    }
    *result = NewHandle(base, components, serial, MapAccess(access));
    if (disposition) *disposition = createdAny ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY key) {
  return Guarded([&]() -> DWORD {
    auto value = reinterpret_cast<uintptr_t>(key);
    // Predefined roots are not in g_handles and own nothing, so closing one succeeds without
    // effect.
    if (value >= 0x80000000u && value <= 0x80000003u) return ERROR_SUCCESS;
    auto* handle = reinterpret_cast<KeyHandle*>(key);
    // Erasing from the set shows whether the pointer is an open handle before it is deleted.
    if (!key || !g_handles.erase(handle)) return ERROR_INVALID_HANDLE;
    delete handle;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize) {
  return Guarded([&]() -> DWORD {
    if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    Target target;
    if (DWORD error = Resolve(key, &target)) return error;
    if (!(target.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    Key* found = Locate(target.hive->root(), target);
    if (!found) return ERROR_KEY_DELETED;
    // The pointer leads into the hive's tree, so the data is copied out while the process lock is
    // still held.
    const Value* value = found->FindValue(View(valueName));
    if (!value) return ERROR_FILE_NOT_FOUND;
    return CopyData(*value, type, data, dataSize);
  });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize) {
  return Guarded([&]() -> DWORD {
    if (reserved != 0 || (!data && dataSize != 0)) return ERROR_INVALID_PARAMETER;
    if (!IsStorableName(View(valueName))) return ERROR_INVALID_PARAMETER;
    Target target;
    if (DWORD error = Resolve(key, &target)) return error;
    if (!(target.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    // The data is copied up front and then moved into the tree, so the change can be applied only
    // once. Null data with size 0 gives an empty value.
    std::vector<uint8_t> bytes(data, data + dataSize);
    return Modify(target, [&](Key& found, bool* changed) -> DWORD {
      *changed = found.SetValue(View(valueName), type, std::move(bytes));
      return ERROR_SUCCESS;
    });
  });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  return Guarded([&]() -> DWORD {
    Target target;
    if (DWORD error = Resolve(key, &target)) return error;
    if (!(target.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    Key* found = Locate(target.hive->root(), target);
    if (!found) return ERROR_KEY_DELETED;
    // A missing value is reported here without starting a modification. The callback checks again
    // through DeleteValue, since it works on the tree that the hive passes in.
    if (!found->FindValue(View(valueName))) return ERROR_FILE_NOT_FOUND;
    return Modify(target, [&](Key& current, bool* changed) -> DWORD {
      *changed = current.DeleteValue(View(valueName));
      return *changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
  });
}

namespace {

// Deletes base\components (the handle's own key when components is empty).
// Without subtree, a key that has subkeys is refused as the original does.
LSTATUS DeleteKey(HKEY key, LPCWSTR subKey, bool subtree) {
  Target base;
  if (DWORD error = Resolve(key, &base)) return error;
  std::vector<std::u16string> components;
  if (DWORD error = SplitKeyPath(View(subKey), &components)) return error;
  Key* baseKey = Locate(base.hive->root(), base);
  if (!baseKey) return ERROR_KEY_DELETED;
  // An empty path refers to the handle's own key. A subtree delete then only empties that key and
  // keeps it, while a plain delete removes the key itself.
  if (components.empty()) {
    if (subtree) {
      constexpr REGSAM kNeeded = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE;
      if ((base.access & kNeeded) != kNeeded) return ERROR_ACCESS_DENIED;
      // A key that is already empty needs no modification, so the call succeeds at once.
      if (baseKey->subkeys.empty() && baseKey->values.empty()) return ERROR_SUCCESS;
      return Modify(base, [&](Key& current, bool* changed) -> DWORD {
        *changed = !current.subkeys.empty() || !current.values.empty();
        current.subkeys.clear();
        current.ClearValues();
        return ERROR_SUCCESS;
      });
    }
    // The key of the handle itself: a hive root cannot be deleted.
    if (!(base.access & DELETE) || base.path.empty()) return ERROR_ACCESS_DENIED;
    // A key can only be erased from its parent's map, which lies outside the handle's target. The
    // target is therefore turned into the hive root and the handle's path becomes the components:
    // for a handle on A\B, the walk goes one step to A and erases B there.
    components = base.path;
    base.path.clear();
    // With the path cleared the target is the root key, which the handle's serial would not match,
    // so any serial is accepted.
    base.serial = 0;
    // Kept for the check in the callback, since Locate no longer compares serials once the target
    // is the root.
    uint64_t serial = baseKey->serial;
    if (!baseKey->subkeys.empty()) return ERROR_ACCESS_DENIED;
    return Modify(base, [&](Key& root, bool* changed) -> DWORD {
      Key* parent = Walk(&root, components, components.size() - 1);
      Key* victim = parent ? parent->FindSubkey(components.back()) : nullptr;
      if (!victim || victim->serial != serial) return ERROR_KEY_DELETED;
      if (!victim->subkeys.empty()) return ERROR_ACCESS_DENIED;
      // Subkeys are stored under their folded names, so the name must be folded before erasing.
      parent->subkeys.erase(FoldName(components.back()));
      *changed = true;
      return ERROR_SUCCESS;
    });
  }
  Key* victim = Walk(baseKey, components, components.size());
  if (!victim) return ERROR_FILE_NOT_FOUND;
  // Checked before modifying and again in the callback, where a subkey may have appeared in the
  // meantime.
  if (!subtree && !victim->subkeys.empty()) return ERROR_ACCESS_DENIED;
  return Modify(base, [&](Key& current, bool* changed) -> DWORD {
    Key* parent = Walk(&current, components, components.size() - 1);
    Key* found = parent ? parent->FindSubkey(components.back()) : nullptr;
    if (!found) return ERROR_FILE_NOT_FOUND;
    if (!subtree && !found->subkeys.empty()) return ERROR_ACCESS_DENIED;
    parent->subkeys.erase(FoldName(components.back()));
    *changed = true;
    return ERROR_SUCCESS;
  });
}

}  // namespace

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  return Guarded([&]() -> DWORD {
    // Null is refused here, while RegDeleteTreeW passes it on as an empty path.
    if (!subKey) return ERROR_INVALID_PARAMETER;
    return DeleteKey(key, subKey, false);
  });
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  return Guarded([&]() -> DWORD { return DeleteKey(key, subKey, true); });
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, LPWSTR keyClass,
                      DWORD* classLength, FILETIME* lastWriteTime) {
  return Guarded([&]() -> DWORD {
    if (!name || !nameLength || reserved) return ERROR_INVALID_PARAMETER;
    Target target;
    if (DWORD error = Resolve(key, &target)) return error;
    if (!(target.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    Key* found = Locate(target.hive->root(), target);
    if (!found) return ERROR_KEY_DELETED;
    // The index is a position in the current set of subkeys. A caller that deletes while
    // enumerating shifts the later ones down: once the key at 0 is gone, the next key is at 0.
    if (index >= found->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = found->subkeys.begin();
    std::advance(it, index);
    if (DWORD error = CopyName(it->second->name, name, nameLength)) return error;
    if (DWORD error = EmptyClass(keyClass, classLength)) return error;
    // The time belongs to the hive, so all its keys report the same one.
    if (lastWriteTime) *lastWriteTime = target.hive->LastWriteTime();
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, DWORD* valueNameLength, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* dataSize) {
  return Guarded([&]() -> DWORD {
    if (!valueName || !valueNameLength || reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    Target target;
    if (DWORD error = Resolve(key, &target)) return error;
    if (!(target.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    Key* found = Locate(target.hive->root(), target);
    if (!found) return ERROR_KEY_DELETED;
    if (index >= found->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& value = found->values[index];
    // The name is copied before the data, so a data buffer that is too small still leaves the name
    // and its length filled in. The length now holds the name's size, and callers have to set it
    // back to the buffer's capacity before the next index.
    if (DWORD error = CopyName(value.name, valueName, valueNameLength)) return error;
    return CopyData(value, type, data, dataSize);
  });
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                         DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                         DWORD* maxValueLength, DWORD* securityDescriptorSize, FILETIME* lastWriteTime) {
  return Guarded([&]() -> DWORD {
    if (reserved) return ERROR_INVALID_PARAMETER;
    Target target;
    if (DWORD error = Resolve(key, &target)) return error;
    if (!(target.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    Key* found = Locate(target.hive->root(), target);
    if (!found) return ERROR_KEY_DELETED;
    if (DWORD error = EmptyClass(keyClass, classLength)) return error;
    // Name lengths are in characters without the terminator and data sizes are in bytes. A longest
    // name of 4 therefore needs a buffer of 5 in the enumeration calls.
    size_t longestKey = 0, longestName = 0, largestData = 0;
    for (const auto& [folded, child] : found->subkeys) longestKey = std::max(longestKey, child->name.size());
    for (const auto& value : found->values) {
      longestName = std::max(longestName, value.name.size());
      largestData = std::max(largestData, value.data.size());
    }
    if (subKeys) *subKeys = static_cast<DWORD>(found->subkeys.size());
    if (maxSubKeyLength) *maxSubKeyLength = static_cast<DWORD>(longestKey);
    if (maxClassLength) *maxClassLength = 0;
    if (values) *values = static_cast<DWORD>(found->values.size());
    if (maxValueNameLength) *maxValueNameLength = static_cast<DWORD>(longestName);
    if (maxValueLength) *maxValueLength = static_cast<DWORD>(largestData);
    if (securityDescriptorSize) *securityDescriptorSize = 0;
    if (lastWriteTime) *lastWriteTime = target.hive->LastWriteTime();
    return ERROR_SUCCESS;
  });
}

// Starts no write of its own; it checks the handle, refreshes the hive and returns any error from
// either step.
LSTATUS RegFlushKey(HKEY key) {
  return Guarded([&]() -> DWORD {
    Target target;
    return Resolve(key, &target);
  });
}

// Points to the calling thread's own array, which is empty if its last call left no message. The
// next Reg* call on the thread clears it, even a RegCloseKey during cleanup, so the text must be
// copied before that.
const char* RegLastErrorMessage() { return t_message; }
