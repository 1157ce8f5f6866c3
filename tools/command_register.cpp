// vantrel register [LIBRARY] / vantrel unregister [LIBRARY]: run a server
// library's DllRegisterServer or DllUnregisterServer against the registry.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/com/utf.h"
#include "platform/registry/module_resources.h"
#include "tools/command.h"

extern "C" HRESULT DllRegisterServer();

namespace vantrel::cli {

// The library a register, unregister or typelib command works on: the one
// named, else the libvantrel.so this command runs with.
HRESULT ServerLibraryPath(const Args& args, std::u16string* path);

HRESULT DefaultServerLibrary(std::u16string* path) {
  // The libvantrel.so this command runs with.
  return GetModulePathOfAddress(reinterpret_cast<const void*>(&DllRegisterServer), path);
}

HRESULT ServerLibraryPath(const Args& args, std::u16string* path) {
  if (args.size() > 1) throw UsageError{"too many arguments"};
  if (args.empty()) return DefaultServerLibrary(path);
  if (!args[0].empty() && args[0][0] == '-') throw UsageError{"unknown option " + args[0]};
  *path = FromUtf8(args[0]);
  return S_OK;
}

namespace {

int RunEntry(const Args& args, const char* entry, const char* verb) {
  std::u16string path;
  HRESULT hr = ServerLibraryPath(args, &path);
  if (FAILED(hr)) return ReportFailure("cannot find the server library", hr);
  std::string shown = ToUtf8(path);
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) return ReportFailure(shown, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  auto call = reinterpret_cast<HRESULT (*)()>(dlsym(module, entry));
  if (!call) {
    FreeLibrary(module);
    return ReportFailure(shown + ": no " + entry, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  }
  hr = call();
  FreeLibrary(module);
  if (FAILED(hr)) return ReportFailure(std::string(entry) + " of " + shown, hr);
  std::printf("%s %s\n", verb, shown.c_str());
  return kExitOk;
}

int RunRegister(const Args& args) { return RunEntry(args, "DllRegisterServer", "registered"); }
int RunUnregister(const Args& args) { return RunEntry(args, "DllUnregisterServer", "unregistered"); }

const CommandRegistration kRegister({
    "register",
    "register [LIBRARY]",
    "Registers an automation server library: runs its DllRegisterServer,\n"
    "which writes its classes, application id and type library into the\n"
    "registry. Without LIBRARY, the libvantrel.so this command runs with.\n",
    RunRegister,
});

const CommandRegistration kUnregister({
    "unregister",
    "unregister [LIBRARY]",
    "Unregisters an automation server library: runs its DllUnregisterServer,\n"
    "which removes what registration wrote. Without LIBRARY, the\n"
    "libvantrel.so this command runs with.\n",
    RunUnregister,
});

}  // namespace
}  // namespace vantrel::cli
