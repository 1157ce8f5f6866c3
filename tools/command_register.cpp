// vantrel register [LIBRARY] / vantrel unregister [LIBRARY]: run a server
// library's DllRegisterServer or DllUnregisterServer against the registry.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/utf.h"
#include "platform/registry/module_resources.h"
#include "platform/typelib/typelib.h"
#include "tools/arguments.h"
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
  const Args operands = ParseArguments(args).Operands();
  if (operands.size() > 1) throw UsageError{"too many arguments"};
  if (operands.empty()) return DefaultServerLibrary(path);
  *path = FromUtf8(operands[0]);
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
  // The type library's registration is what an unregistration finds missing
  // first when the library is not registered.
  if (hr == TYPE_E_REGISTRYACCESS && std::strcmp(entry, "DllUnregisterServer") == 0) {
    std::fprintf(stderr, "vantrel: %s was not registered: 0x%08X (TYPE_E_REGISTRYACCESS)\n", shown.c_str(),
                 static_cast<uint32_t>(hr));
    return kExitFailed;
  }
  if (FAILED(hr)) return ReportFailure(std::string(entry) + " of " + shown, hr);
  std::printf("%s %s\n", verb, shown.c_str());
  return kExitOk;
}

int RunRegister(const Args& args) { return RunEntry(args, "DllRegisterServer", "registered"); }
int RunUnregister(const Args& args) { return RunEntry(args, "DllUnregisterServer", "unregistered"); }

const CommandRegistration kRegister({
    "register",
    "register [--] [LIBRARY]",
    "Registers an automation server library: runs its DllRegisterServer,\n"
    "which writes its classes, application id and type library into the\n"
    "registry. Without LIBRARY, the libvantrel.so this command runs with.\n",
    RunRegister,
});

const CommandRegistration kUnregister({
    "unregister",
    "unregister [--] [LIBRARY]",
    "Unregisters an automation server library: runs its DllUnregisterServer,\n"
    "which removes what registration wrote; keys that other software added\n"
    "below them stay. Without LIBRARY, the libvantrel.so this command runs\n"
    "with. A library that is not registered is reported (exit 1).\n",
    RunUnregister,
});

}  // namespace
}  // namespace vantrel::cli
