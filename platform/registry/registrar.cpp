#include "platform/registry/registrar.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/com/guarded_call.h"
#include "platform/com/utf.h"
#include "platform/registry/hive_file.h"
#include "platform/registry/key_tree.h"
#include "platform/registry/module_resources.h"
#include "platform/registry/registrar_script.h"
#include "platform/registry/registry.h"

namespace vantrel::registry {
namespace {

// The registry folder's "registrar.lock", held by one thread of one process
// at a time; the holder may take it again (a module's registration holds it
// around the script runs that each take it too).
std::recursive_mutex turnMutex;
int turnDepth = 0;  // guarded by turnMutex
int turnFd = -1;    // guarded by turnMutex

// Runs the entries of one key; path names that key in messages.
class ScriptRunner {
 public:
  ScriptRunner(bool reg, RegistrarError* error) : register_(reg), error_(error) {}

  HRESULT Run(HKEY key, const std::u16string& path, const std::vector<ScriptEntry>& entries) {
    for (const auto& entry : entries) {
      HRESULT hr = register_ ? Register(key, path, entry) : Unregister(key, path, entry);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

 private:
  HRESULT Register(HKEY parent, const std::u16string& path, const ScriptEntry& entry) {
    std::u16string child = path + u"\\" + entry.name;
    switch (entry.kind) {
      case ScriptEntry::Kind::kNamedValue:
        return Check(SetData(parent, entry.name.c_str(), *entry.data), entry, "cannot set the value " +
                                                                                    ToUtf8(entry.name) + " of " +
                                                                                    ToUtf8(path));
      case ScriptEntry::Kind::kDelete:
        return Check(DeleteTree(parent, entry.name), entry, "cannot delete " + ToUtf8(child));
      case ScriptEntry::Kind::kKey:
        break;
    }
    if (entry.flag == ScriptEntry::Flag::kForceRemove) {
      if (HRESULT hr = Check(DeleteTree(parent, entry.name), entry, "cannot delete " + ToUtf8(child)); FAILED(hr))
        return hr;
    }
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExW(parent, entry.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (HRESULT hr = Check(status, entry, "cannot create " + ToUtf8(child)); FAILED(hr)) return hr;
    HRESULT hr = S_OK;
    if (entry.data) hr = Check(SetData(key, nullptr, *entry.data), entry, "cannot set the default value of " +
                                                                                ToUtf8(child));
    if (SUCCEEDED(hr)) hr = Run(key, child, entry.children);
    RegCloseKey(key);
    return hr;
  }

  HRESULT Unregister(HKEY parent, const std::u16string& path, const ScriptEntry& entry) {
    std::u16string child = path + u"\\" + entry.name;
    switch (entry.kind) {
      case ScriptEntry::Kind::kNamedValue: {
        if (entry.flag == ScriptEntry::Flag::kNoRemove) return S_OK;
        LSTATUS status = RegDeleteValueW(parent, entry.name.c_str());
        if (status == ERROR_FILE_NOT_FOUND) return S_OK;
        return Check(status, entry, "cannot delete the value " + ToUtf8(entry.name) + " of " + ToUtf8(path));
      }
      case ScriptEntry::Kind::kDelete:
        return S_OK;
      case ScriptEntry::Kind::kKey:
        break;
    }
    // What the script names below the key goes first; the key itself (with
    // what is left of that) goes only when nothing the script does not name,
    // such as another program's subkeys or values, is below it.
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(parent, entry.name.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (status == ERROR_FILE_NOT_FOUND) return S_OK;
    if (HRESULT hr = Check(status, entry, "cannot open " + ToUtf8(child)); FAILED(hr)) return hr;
    HRESULT hr = Run(key, child, entry.children);
    bool othersRemain = false;
    if (SUCCEEDED(hr) && entry.flag != ScriptEntry::Flag::kNoRemove)
      hr = Check(HoldsOthers(key, entry, &othersRemain), entry, "cannot read " + ToUtf8(child));
    RegCloseKey(key);
    if (FAILED(hr) || entry.flag == ScriptEntry::Flag::kNoRemove || othersRemain) return hr;
    return Check(DeleteTree(parent, entry.name), entry, "cannot delete " + ToUtf8(child));
  }

  // Whether the key holds a subkey or a named value that the entry does not
  // name (the default value, which the script may have set, does not count).
  static LSTATUS HoldsOthers(HKEY key, const ScriptEntry& entry, bool* others) {
    auto named = [&](const char16_t* name, ScriptEntry::Kind kind) -> const ScriptEntry* {
      for (const ScriptEntry& child : entry.children)
        if (child.kind == kind && FoldName(child.name) == FoldName(name)) return &child;
      return nullptr;
    };
    *others = false;
    std::vector<char16_t> name(16384);
    for (DWORD i = 0;; ++i) {
      DWORD length = static_cast<DWORD>(name.size());
      LSTATUS status = RegEnumKeyExW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS) return status;
      const ScriptEntry* child = named(name.data(), ScriptEntry::Kind::kKey);
      if (!child) return *others = true, ERROR_SUCCESS;
      // A named subkey counts by what it holds in turn.
      HKEY sub = nullptr;
      status = RegOpenKeyExW(key, name.data(), 0, KEY_READ, &sub);
      if (status != ERROR_SUCCESS) return status;
      status = HoldsOthers(sub, *child, others);
      RegCloseKey(sub);
      if (status != ERROR_SUCCESS || *others) return status;
    }
    for (DWORD i = 0;; ++i) {
      DWORD length = static_cast<DWORD>(name.size());
      LSTATUS status = RegEnumValueW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS) return status;
      if (length > 0 && !named(name.data(), ScriptEntry::Kind::kNamedValue)) return *others = true, ERROR_SUCCESS;
    }
    return ERROR_SUCCESS;
  }

  static LSTATUS SetData(HKEY key, const char16_t* name, const ScriptData& data) {
    return RegSetValueExW(key, name, 0, data.type, data.bytes.data(), static_cast<DWORD>(data.bytes.size()));
  }

  // A key that is already gone counts as deleted.
  static LSTATUS DeleteTree(HKEY parent, const std::u16string& name) {
    LSTATUS status = RegDeleteTreeW(parent, name.c_str());
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
  }

  HRESULT Check(LSTATUS status, const ScriptEntry& entry, const std::string& what) {
    if (status == ERROR_SUCCESS) return S_OK;
    HRESULT hr = HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    if (error_) {
      error_->line = entry.line;
      error_->column = entry.column;
      const char* name = HResultName(hr);
      error_->message = what + ": " + (name ? name : "error " + std::to_string(status));
      if (const char* detail = RegLastErrorMessage(); detail && *detail) error_->message += std::string(" (") + detail + ")";
    }
    return hr;
  }

  bool register_;
  RegistrarError* error_;
};

}  // namespace
}  // namespace vantrel::registry

using namespace vantrel::registry;

// Each registry call is atomic on its own, but a script that rebuilds a key
// (ForceRemove) would tear down what another run is writing into that key,
// and a registration that overlaps an unregistration leaves half of each.
// The hive locks are taken inside this one, never the other way round.
// Without a usable lock file the run goes ahead; the registry calls then
// report what is wrong.
RegistrationTurn::RegistrationTurn() {
  turnMutex.lock();
  if (turnDepth++ > 0) return;
  std::string folder = RegistryFolder();
  if (folder.empty() || !MakeFolders(folder)) return;
  turnFd = ::open((folder + "/registrar.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (turnFd < 0) return;
  while (::flock(turnFd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

RegistrationTurn::~RegistrationTurn() {
  if (--turnDepth == 0 && turnFd >= 0) {
    ::close(turnFd);
    turnFd = -1;
  }
  turnMutex.unlock();
}


HRESULT RunRegistrationScript(std::u16string_view script, const RegistrarReplacements& replacements, bool reg,
                              RegistrarError* error) {
  return GuardAllocation([&] {
    std::vector<ScriptRoot> roots;
    if (!ParseRegistrationScript(script, replacements, &roots, error)) return DISP_E_EXCEPTION;
    RegistrationTurn turn;
    ScriptRunner runner(reg, error);
    for (const auto& root : roots)
      if (HRESULT hr = runner.Run(root.key, root.name, root.entries); FAILED(hr)) return hr;
    return S_OK;
  });
}

HRESULT RunRegistrationScriptBytes(const void* data, size_t size, const RegistrarReplacements& replacements,
                                   bool reg, RegistrarError* error) {
  if (!data && size) return E_POINTER;
  return GuardAllocation([&] {
    auto bytes = static_cast<const uint8_t*>(data);
    std::u16string text;
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
      for (size_t i = 2; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    } else {
      std::string_view utf8(reinterpret_cast<const char*>(bytes), size);
      if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
      text = FromUtf8(utf8);
    }
    return RunRegistrationScript(text, replacements, reg, error);
  });
}

HRESULT RunRegistrationResource(std::u16string_view modulePath, uint32_t id, const RegistrarReplacements& replacements,
                                bool reg, RegistrarError* error) {
  return GuardAllocation([&] {
    std::vector<uint8_t> script;
    if (HRESULT hr = LoadModuleResource(modulePath, u"REGISTRY", id, &script); FAILED(hr)) {
      if (error) *error = RegistrarError{0, 0, "the module has no REGISTRY resource " + std::to_string(id)};
      return hr;
    }
    RegistrarReplacements all = replacements;
    auto defined = [&](std::u16string_view name) {
      for (const auto& replacement : replacements)
        if (FoldName(replacement.name) == FoldName(name)) return true;
      return false;
    };
    if (!defined(u"Module")) {
      std::u16string doubled;
      for (char16_t c : modulePath) {
        doubled.push_back(c);
        if (c == u'\'') doubled.push_back(c);
      }
      all.push_back({u"Module", doubled});
    }
    if (!defined(u"Module_Raw")) all.push_back({u"Module_Raw", std::u16string(modulePath)});
    return RunRegistrationScriptBytes(script.data(), script.size(), all, reg, error);
  });
}
