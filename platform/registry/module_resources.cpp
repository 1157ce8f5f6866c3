/*
 * Maps module and resource calls onto the dynamic loader. A module handle is a dlopen handle, and
 * a resource handle is the address of an entry in the table that the module exports, so finding a
 * resource is a linear search and reading it copies nothing. The usual path is load, find, load
 * resource, lock, size, then free; resource pointers must not be used after the module is
 * unloaded. LoadModuleResource runs that whole path and hands back a copy. Failures travel through
 * the thread's last error, which the HRESULT functions convert.
 */
#include "platform/registry/module_resources.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>

#include "platform/com/guarded_call.h"
#include "platform/com/utf.h"
#include "platform/shell/last_error.h"
#include "platform/shell/os_path.h"

namespace {

// Answers the body's result; when an allocation in it fails, `failed` with
// ERROR_NOT_ENOUGH_MEMORY as the thread's last error.
template <class T, class Body>
T WithLastError(T failed, Body&& body) {
  // The result is assigned only if the body completes. An error the body sets itself is left
  // alone, because this function sets one just for a failed allocation.
  T result = failed;
  if (FAILED(GuardAllocation([&] { result = body(); }))) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return result;
}

// The loader's record of the module behind a handle.
link_map* MapOf(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  return map;
}

// The handle of the main program, for a null HMODULE.
void* MainProgram() {
  // Opened once and kept, so the main program has one handle value that FreeLibrary can recognise
  // by comparison.
  static void* main = dlopen(nullptr, RTLD_LAZY);
  return main;
}

void* HandleOf(HMODULE module) { return module ? module : MainProgram(); }

// The module's own table. dlsym also searches the libraries a module depends
// on, so a table found there is not this module's.
const VantrelResourceTable* TableOf(void* handle) {
  void* symbol = dlsym(handle, VANTREL_RESOURCE_TABLE_SYMBOL);
  if (!symbol) return nullptr;
  Dl_info info;
  link_map* owner = nullptr;
  // dladdr1 gives the loader record of the object that really contains the symbol. Comparing it
  // with the handle's own record rejects a table that dlsym found in a dependency.
  if (!dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != MapOf(handle))
    return nullptr;
  auto* table = static_cast<const VantrelResourceTable*>(symbol);
  // Magic and version come first, because the layout of the other fields is known only once they
  // match. An empty table may have null entries.
  if (table->magic != kVantrelResourceTableMagic || table->version != kVantrelResourceTableVersion ||
      (table->count && !table->entries))
    return nullptr;
  return table;
}

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

bool SameType(const char16_t* stored, std::u16string_view wanted) {
  if (!stored) return false;
  size_t i = 0;
  for (; stored[i] && i < wanted.size(); ++i)
    if (UpperAscii(stored[i]) != UpperAscii(wanted[i])) return false;
  // Both texts must end together, so "REG" does not match "REGISTRY".
  return !stored[i] && i == wanted.size();
}

// "#123" as a number; false for anything else.
bool ParseNumberName(std::u16string_view text, uint32_t* id) {
  // '#' and one to ten digits, enough for 4294967295. Leading zeros are accepted: "#007" is 7.
  if (text.size() < 2 || text.size() > 11 || text[0] != u'#') return false;
  uint64_t value = 0;
  for (char16_t c : text.substr(1)) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  // Ten digits reach at most 9999999999, which fits in 64 bits, so one range check after the loop
  // is enough.
  if (value > 0xFFFFFFFFu) return false;
  *id = static_cast<uint32_t>(value);
  return true;
}

// An integer type such as 16 becomes "#16", so numbered and named types go through the same text
// comparison. Other pointers are read as null-terminated text.
std::u16string TypeName(LPCWSTR type) {
  if (!IS_INTRESOURCE(type)) return type;
  std::string digits = "#" + std::to_string(reinterpret_cast<uintptr_t>(type));
  return std::u16string(digits.begin(), digits.end());
}

// The file of a loaded module, absolute.
std::string FileOf(void* handle) {
  link_map* map = MapOf(handle);
  std::string name = map && map->l_name ? map->l_name : "";
  if (name.empty()) {
    // The main program's record has no name.
    char buffer[4096];
    // readlink adds no terminator and cuts long results silently. A completely filled buffer may
    // therefore be a cut path and is treated as a failure, leaving the name empty.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer) name.assign(buffer, static_cast<size_t>(n));
  } else if (name[0] != '/') {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer)) name = std::string(buffer) + "/" + name;
  }
  return name;
}

}  // namespace

HMODULE LoadLibraryExW(LPCWSTR path, HANDLE file, DWORD /*flags*/) {
  if (!path || !*path || file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return WithLastError<HMODULE>(nullptr, [&]() -> HMODULE {
    std::u16string_view text(path);
    // A bare name goes to dlopen unresolved, because a slash in it would switch off the loader's
    // library search.
    bool bareName = text.find_first_of(u"\\/") == std::u16string_view::npos;
    std::string osPath = bareName ? ToUtf8(text) : ResolvePathForOs(text);
    // Each successful call adds a reference that FreeLibrary gives back. RTLD_LOCAL keeps the
    // module's symbols, the table's shared name among them, out of the global scope.
    void* handle = dlopen(osPath.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) SetLastError(ERROR_MOD_NOT_FOUND);
    return handle;
  });
}

HMODULE LoadLibraryW(LPCWSTR path) { return LoadLibraryExW(path, nullptr, 0); }

BOOL FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The main program's handle is shared and handed out without counting, so releasing it succeeds
  // without closing anything.
  if (module == MainProgram()) return TRUE;
  return dlclose(module) == 0 ? TRUE : FALSE;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR nameOrAddress, HMODULE* module) {
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  return WithLastError<BOOL>(FALSE, [&]() -> BOOL {
    void* handle = nullptr;
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
      Dl_info info;
      link_map* owner = nullptr;
      if (!nameOrAddress ||
          !dladdr1(nameOrAddress, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || !owner) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
      }
      // Answers the shared handle, the one value that FreeLibrary treats as the main program.
      if (owner == MapOf(MainProgram())) {
        *module = MainProgram();
        return TRUE;
      }
      // RTLD_NOLOAD never loads anything: it answers a handle, with one more reference, if the
      // module is already present.
      handle = dlopen(owner->l_name, RTLD_LAZY | RTLD_NOLOAD);
    } else if (!nameOrAddress) {
      *module = MainProgram();
      return TRUE;
    } else {
      std::u16string_view text(nameOrAddress);
      bool bareName = text.find_first_of(u"\\/") == std::u16string_view::npos;
      std::string osPath = bareName ? ToUtf8(text) : ResolvePathForOs(text);
      handle = dlopen(osPath.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    }
    if (!handle) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    // A pinned module stays loaded until the process ends.
    if (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) {
      // Reopening with RTLD_NODELETE marks the module as permanent. The mark outlasts the extra
      // reference, which is closed at once so that the caller's count stays as it was.
      link_map* map = MapOf(handle);
      if (void* pinned = map ? dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) : nullptr)
        dlclose(pinned);
    }
    // The module stays loaded through the reference its loader holds.
    if (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) dlclose(handle);
    *module = handle;
    return TRUE;
  });
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) {
  return WithLastError<DWORD>(0, [&]() -> DWORD {
    std::u16string name = FromUtf8(FileOf(HandleOf(module)));
    if (name.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    if (!path || size == 0) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    // Equality counts as too small because the terminator needs a place. For a 10-character name,
    // size 10 stores 9 characters and a null and answers 10; size 11 stores it whole and also
    // answers 10, so callers compare the answer with size.
    if (name.size() >= size) {
      std::memcpy(path, name.data(), (size - 1) * sizeof(char16_t));
      path[size - 1] = 0;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return size;
    }
    std::memcpy(path, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(name.size());
  });
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  // An id of 0 made with MAKEINTRESOURCEW is a null pointer and is refused here, while the text
  // "#0" gets through as id 0.
  if (!name || !type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return WithLastError<HRSRC>(nullptr, [&]() -> HRSRC {
    uint32_t id = 0;
    if (IS_INTRESOURCE(name)) {
      id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name));
    } else if (!ParseNumberName(name, &id)) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);  // the tables hold numbered resources only
      return nullptr;
    }
    const VantrelResourceTable* table = TableOf(HandleOf(module));
    if (!table) {
      SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
      return nullptr;
    }
    std::u16string wanted = TypeName(type);
    // Tells a missing type from a missing id within a type that exists.
    bool typeSeen = false;
    for (uint64_t i = 0; i < table->count; ++i) {
      const VantrelResourceEntry& entry = table->entries[i];
      if (!SameType(entry.type, wanted)) continue;
      typeSeen = true;
      // The handle is the entry's own address, so it needs no release and lasts as long as the
      // module stays loaded.
      if (entry.id == id) return reinterpret_cast<HRSRC>(const_cast<VantrelResourceEntry*>(&entry));
    }
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  });
}

HGLOBAL LoadResource(HMODULE /*module*/, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* entry = reinterpret_cast<const VantrelResourceEntry*>(resource);
  // An empty resource still answers a pointer, as the data of every resource does.
  static const uint8_t kEmpty = 0;
  // A static byte stands in for empty data, so callers can take null to mean failure.
  return const_cast<uint8_t*>(entry->size ? entry->data : &kEmpty);
}

void* LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE /*module*/, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(reinterpret_cast<const VantrelResourceEntry*>(resource)->size);
}

HRESULT LoadModuleResource(std::u16string_view modulePath, std::u16string_view type, uint32_t id,
                           std::vector<uint8_t>* bytes) {
  if (!bytes) return E_POINTER;
  return GuardAllocation([&] {
    bytes->clear();
    // Copied because a string_view need not end with a null, which the calls below rely on.
    std::u16string path(modulePath), typeName(type);
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return HRESULT_FROM_WIN32(GetLastError());
    // The text form carries the full 32-bit id. MAKEINTRESOURCEW keeps 16 bits, so 70000 would
    // turn into 4464.
    std::string number = "#" + std::to_string(id);
    std::u16string name(number.begin(), number.end());
    HRESULT hr = S_OK;
    if (HRSRC resource = FindResourceW(module, name.c_str(), typeName.c_str())) {
      auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, resource)));
      // The bytes are copied before FreeLibrary, which may unmap the memory they lie in.
      bytes->assign(data, data + SizeofResource(module, resource));
    } else {
      // Read before FreeLibrary, which can set the last error itself.
      hr = HRESULT_FROM_WIN32(GetLastError());
    }
    FreeLibrary(module);
    return hr;
  });
}

HRESULT GetModulePathOfAddress(const void* address, std::u16string* path) {
  if (!path) return E_POINTER;
  return GuardAllocation([&] {
    HMODULE module = nullptr;
    // The address is cast only to fit the parameter; with FROM_ADDRESS it is not read as text.
    // UNCHANGED_REFCOUNT means there is no reference to release afterwards.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
      return HRESULT_FROM_WIN32(GetLastError());
    *path = FromUtf8(FileOf(HandleOf(module)));
    return path->empty() ? HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) : S_OK;
  });
}
