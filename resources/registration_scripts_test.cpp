// The registration scripts of the module, read from their source files and
// run through the registrar against a temporary registry.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "resources/registration_test_support.h"

namespace vantrel::resources::testing {
namespace {

using RegistrationScripts = RegistrationTest;

// A module path with a quote and a space, which the scripts must keep whole.
const std::u16string kModulePath = u"/opt/Vantrel's lib/lib vantrel.so";

std::u16string Script(DWORD id) {
  const char* file = id == 101 ? "resources/Vantrel.rgs" : id == 102 ? "resources/M3DDescr.rgs" : "resources/M4DDescr.rgs";
  auto bytes = vantrel::testing::ReadFileBytes(vantrel::testing::SourcePath(file));
  return FromUtf8(std::string(bytes.begin(), bytes.end()));
}

HRESULT RunScript(DWORD id, bool reg, RegistrarError* error = nullptr) {
  return RunRegistrationScript(Script(id), ModuleReplacements(kModulePath), reg, error);
}

// The module's registration and unregistration order.
HRESULT RegisterAll() {
  HRESULT hr = RunScript(101, true);
  for (const auto& c : kClasses)
    if (SUCCEEDED(hr)) hr = RunScript(c.script, true);
  return hr;
}
HRESULT UnregisterAll() {
  HRESULT hr = S_OK;
  for (const auto& c : kClasses)
    if (SUCCEEDED(hr)) hr = RunScript(c.script, false);
  return SUCCEEDED(hr) ? RunScript(101, false) : hr;
}

std::string HiveText(const std::filesystem::path& folder) {
  auto bytes = vantrel::testing::ReadFileBytes(folder / "HKEY_CLASSES_ROOT.reg");
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(RegistrationScripts, RegisterWritesExactlyTheListedKeysAndUnregisterKeepsAppIdAndClsid) {
  ASSERT_EQ(RegisterAll(), S_OK);
  Dump expected = Merge(Merge(ExpectedAppId(), ExpectedClass(kClasses[0], kModulePath)),
                        ExpectedClass(kClasses[1], kModulePath));
  EXPECT_EQ(DumpClassesRoot(), expected) << Describe(DumpClassesRoot());

  // Another server's class and application id are not ours to remove.
  HKEY other = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-1111-2222-3333-444444444444}", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &other, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(other);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"AppID\\Other.DLL", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(other);

  ASSERT_EQ(UnregisterAll(), S_OK);
  Dump left{{u"AppID", u""},
            {u"AppID\\Other.DLL", u""},
            {u"CLSID", u""},
            {u"CLSID\\{00000000-1111-2222-3333-444444444444}", u""}};
  EXPECT_EQ(DumpClassesRoot(), left) << Describe(DumpClassesRoot());
  EXPECT_EQ(UnregisterAll(), S_OK) << "unregistering what is gone succeeds";
}

TEST_F(RegistrationScripts, RegisteringTwiceGivesTheContentOfOnce) {
  ASSERT_EQ(RegisterAll(), S_OK);
  std::string once = HiveText(folder_);
  EXPECT_NE(once.find("@=\"/opt/Vantrel's lib/lib vantrel.so\""), std::string::npos) << once;

  // Leftovers of an older registration under the class key are swept away.
  HKEY stale = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{DECC9AB2-3180-4026-BC99-01B3CBF7656C}\\Programmable\\Old",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &stale, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(stale);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{17327FF5-30D4-4CD1-9618-4385B630A595}\\LocalServer32", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &stale, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(stale);

  ASSERT_EQ(RegisterAll(), S_OK);
  EXPECT_EQ(HiveText(folder_), once);
}

pid_t Spawn(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the application-id script and then the script of each given class in
// one child process per class, all released at the same moment.
void RegisterAtOnce(const std::vector<const ClassInfo*>& classes) {
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (const ClassInfo* c : classes) {
    children.push_back(Spawn([&] {
      close(start[1]);
      char byte;
      if (read(start[0], &byte, 1) != 0) return 10;  // released when the parent closes its end
      if (RunScript(101, true) != S_OK) return 1;
      return RunScript(c->script, true) == S_OK ? 0 : 2;
    }));
  }
  close(start[0]);
  close(start[1]);
  for (pid_t child : children) EXPECT_EQ(Wait(child), 0);
}

TEST_F(RegistrationScripts, ProcessesRegisteringAtOnceAllArrive) {
  Dump expected = Merge(Merge(ExpectedAppId(), ExpectedClass(kClasses[0], kModulePath)),
                        ExpectedClass(kClasses[1], kModulePath));
  for (int round = 0; round < 5; ++round) {
    RegisterAtOnce({&kClasses[0], &kClasses[1]});
    EXPECT_EQ(DumpClassesRoot(), expected) << "round " << round << "\n" << Describe(DumpClassesRoot());
    ASSERT_EQ(UnregisterAll(), S_OK);
  }
  // The same class from several processes: each rebuilds the class key while
  // the others write into it, so the scripts must not interleave.
  Dump one = Merge(ExpectedAppId(), ExpectedClass(kClasses[0], kModulePath));
  for (int round = 0; round < 5; ++round) {
    RegisterAtOnce({&kClasses[0], &kClasses[0], &kClasses[0]});
    EXPECT_EQ(DumpClassesRoot(), one) << "round " << round << "\n" << Describe(DumpClassesRoot());
  }
}

TEST_F(RegistrationScripts, DamagedHiveFailsRegistrationAndIsLeftAlone) {
  const std::string nonsense =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CLASSES_ROOT\\CLSID]\n"
      "this line is not a value\n";
  auto path = folder_ / "HKEY_CLASSES_ROOT.reg";
  vantrel::testing::WriteFileBytes(path, std::vector<uint8_t>(nonsense.begin(), nonsense.end()));

  RegistrarError error;
  EXPECT_EQ(RunScript(102, true, &error), HRESULT_FROM_WIN32(ERROR_BADDB));
  EXPECT_NE(error.message.find(path.string() + ":4:"), std::string::npos) << error.message;
  EXPECT_EQ(error.line, 3u) << "the first key the script writes";
  EXPECT_EQ(RunScript(102, false, &error), HRESULT_FROM_WIN32(ERROR_BADDB));
  EXPECT_EQ(HiveText(folder_), nonsense);
}

}  // namespace
}  // namespace vantrel::resources::testing
