// Class activation through the registry store. A class is found under
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (default value: the path of
// a shared library); the library is loaded once and kept in a process-wide
// table until CoFreeUnusedLibraries finds that it can be unloaded.
#include "platform/activation/activation.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/activation/activation_registry.h"
#include "platform/shell/os_path.h"

namespace {

struct LoadedServer {
  std::string path;  // as the OS spells it
  void* handle = nullptr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
};

// Held while a server's entry points run, so that CoFreeUnusedLibraries never
// unloads a library in use; recursive because a server may itself activate
// classes while it hands out a class object.
std::recursive_mutex& ServerLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::vector<LoadedServer>& Servers() {
  static std::vector<LoadedServer> servers;
  return servers;
}

HRESULT FromRegistryStatus(LSTATUS status) {
  if (status == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND) || status == static_cast<LSTATUS>(ERROR_INVALID_DATA))
    return REGDB_E_CLASSNOTREG;
  return REGDB_E_READREGDB;
}

HRESULT ServerPathOf(REFCLSID clsid, std::u16string* path) {
  std::u16string key = u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32";
  LSTATUS status = ReadRegistryString(HKEY_CLASSES_ROOT, key, nullptr, path);
  if (status != ERROR_SUCCESS) return FromRegistryStatus(status);
  if (path->empty()) return REGDB_E_CLASSNOTREG;
  return S_OK;
}

// Finds or loads the library; the caller holds ServerLock().
HRESULT LoadServer(const std::u16string& registeredPath, LoadedServer** out) {
  std::string osPath = ResolvePathForOs(registeredPath);
  for (LoadedServer& s : Servers())
    if (s.path == osPath) {
      *out = &s;
      return S_OK;
    }
  void* handle = dlopen(osPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
  if (!getClassObject) {
    dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  LoadedServer server;
  server.path = osPath;
  server.handle = handle;
  server.getClassObject = getClassObject;
  server.canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"));
  Servers().push_back(std::move(server));
  *out = &Servers().back();
  return S_OK;
}

thread_local int apartmentInitCount = 0;

}  // namespace

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, 0); }

// There is one apartment per thread and no marshalling; the count only makes
// the answers (S_OK first, S_FALSE after) those of the original.
HRESULT CoInitializeEx(void*, DWORD) { return apartmentInitCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (apartmentInitCount > 0) --apartmentInitCount;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only in-process servers exist on this platform.
  if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  std::u16string path;
  HRESULT hr = ServerPathOf(clsid, &path);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::recursive_mutex> guard(ServerLock());
  LoadedServer* server = nullptr;
  hr = LoadServer(path, &server);
  if (FAILED(hr)) return hr;
  LPFNGETCLASSOBJECT getClassObject = server->getClassObject;
  hr = getClassObject(clsid, riid, out);
  if (SUCCEEDED(hr) && !*out) hr = E_UNEXPECTED;
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, riid, out);
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  if (!*progId) return CO_E_CLASSSTRING;
  std::u16string text;
  LSTATUS status = ReadRegistryString(HKEY_CLASSES_ROOT, std::u16string(progId) + u"\\CLSID", nullptr, &text);
  if (status == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND) || status == static_cast<LSTATUS>(ERROR_INVALID_DATA))
    return CO_E_CLASSSTRING;
  if (status != ERROR_SUCCESS) return REGDB_E_READREGDB;
  CLSID value;
  if (FAILED(CLSIDFromString(text.c_str(), &value))) return CO_E_CLASSSTRING;
  *clsid = value;
  return S_OK;
}

void CoFreeUnusedLibraries() {
  std::lock_guard<std::recursive_mutex> guard(ServerLock());
  std::vector<LoadedServer>& servers = Servers();
  for (size_t i = 0; i < servers.size();) {
    LoadedServer& s = servers[i];
    if (s.canUnloadNow && s.canUnloadNow() == S_OK) {
      dlclose(s.handle);
      servers.erase(servers.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}
