// The registration scripts as libvantrel.so carries them: its "REGISTRY"
// resources 101 to 103, run from the module file as its registration does.
#include "platform/registry/module_resources.h"
#include "resources/registration_test_support.h"

namespace vantrel::resources::testing {
namespace {

using RegistrationResources = RegistrationTest;

// Checks the script resources of the built module byte for byte against their source files, then
// runs them through the registrar and compares the registry they leave with the expected dumps.
// kModule plays two parts: it is the file the resources are read from, and the server path
// expected under InprocServer32.
const std::u16string kModule = FromUtf8(VANTREL_MODULE_FILE);

TEST_F(RegistrationResources, ModuleCarriesTheScriptsOfItsSourceFiles) {
  const std::pair<uint32_t, const char*> scripts[] = {
      {101, "resources/Vantrel.rgs"}, {102, "resources/M3DDescr.rgs"}, {103, "resources/M4DDescr.rgs"}};
  for (const auto& [id, file] : scripts) {
    std::vector<uint8_t> bytes;
    ASSERT_EQ(LoadModuleResource(kModule, u"REGISTRY", id, &bytes), S_OK) << id;
    EXPECT_EQ(bytes, vantrel::testing::ReadFileBytes(vantrel::testing::SourcePath(file))) << id;
  }
  std::vector<uint8_t> bytes;
  EXPECT_EQ(LoadModuleResource(kModule, u"REGISTRY", 104, &bytes), HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(RegistrationResources, ScriptsRunFromTheModuleRegisterItsPath) {
  // Holds APPID alone, so the module path found in the dump must have been supplied by
  // RunRegistrationResource itself.
  RegistrarReplacements appId = {{u"APPID", kAppId}};
  RegistrarError error;
  for (uint32_t id : {101u, 102u, 103u})
    ASSERT_EQ(RunRegistrationResource(kModule, id, appId, true, &error), S_OK) << id << ": " << error.message;
  EXPECT_EQ(DumpClassesRoot(), Merge(Merge(ExpectedAppId(), ExpectedClass(kClasses[0], kModule)),
                                     ExpectedClass(kClasses[1], kModule)))
      << Describe(DumpClassesRoot());

  for (uint32_t id : {102u, 103u, 101u})
    ASSERT_EQ(RunRegistrationResource(kModule, id, appId, false, &error), S_OK) << id << ": " << error.message;
  // The bare parent keys AppID and CLSID stay after removal, because other servers keep their
  // entries under them too.
  EXPECT_EQ(DumpClassesRoot(), (Dump{{u"AppID", u""}, {u"CLSID", u""}})) << Describe(DumpClassesRoot());

  EXPECT_EQ(RunRegistrationResource(kModule, 104, appId, true, &error),
            HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
  // Resource 102 exists, so this failure comes from the empty replacement map, and the message
  // must name the placeholder that had no value.
  EXPECT_EQ(RunRegistrationResource(kModule, 102, {}, true, &error), DISP_E_EXCEPTION)
      << "without APPID the script cannot be read";
  EXPECT_NE(error.message.find("%APPID%"), std::string::npos) << error.message;
}

}  // namespace
}  // namespace vantrel::resources::testing
