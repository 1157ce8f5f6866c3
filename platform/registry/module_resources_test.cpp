/*
 * Checks how resources are found in loaded modules, both through the Win32-style calls and through
 * LoadModuleResource, which fills a vector from a module path. One test covers hits and the error
 * code of several misses, the next a module without a table of its own, and the last the way from
 * an address back to its module and path. The modules are shared objects whose paths come in as
 * build macros, and the expected script bytes are read from the source tree. On its normal path
 * each test frees the handle it loaded.
 */
#include "platform/registry/module_resources.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "platform/com/utf.h"
#include "platform/shell/last_error.h"
#include "testing/test_support.h"

namespace {

const std::u16string kModule = FromUtf8(VANTREL_TEST_RESOURCE_MODULE);
const std::u16string kDependent = FromUtf8(VANTREL_TEST_DEPENDENT_MODULE);

std::vector<uint8_t> FileBytes(const std::string& relative) {
  return vantrel::testing::ReadFileBytes(vantrel::testing::SourcePath(relative));
}

TEST(ModuleResources, FindsEachResourceByTypeAndId) {
  HMODULE module = LoadLibraryExW(kModule.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);

  HRSRC typelib = FindResourceW(module, MAKEINTRESOURCEW(1), u"TYPELIB");
  ASSERT_NE(typelib, nullptr);
  std::vector<uint8_t> expected(256);
  std::iota(expected.begin(), expected.end(), 0);
  // The size must be a fatal check, because the copy below reads exactly 256 bytes from the
  // resource.
  ASSERT_EQ(SizeofResource(module, typelib), 256u);
  auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, typelib)));
  EXPECT_EQ(std::vector<uint8_t>(data, data + 256), expected) << "every byte value, NUL included, survives";

  HRSRC script = FindResourceW(module, u"#101", u"registry");
  ASSERT_NE(script, nullptr) << "types compare case-insensitively; \"#101\" names id 101";
  data = static_cast<const uint8_t*>(LockResource(LoadResource(module, script)));
  EXPECT_EQ(std::vector<uint8_t>(data, data + SizeofResource(module, script)), FileBytes("resources/Vantrel.rgs"));

  // 65535 is the largest id that fits the 16 bits of MAKEINTRESOURCEW. An empty resource still has
  // a handle and loads to a non-null result, which keeps it distinct from a missing one.
  HRSRC empty = FindResourceW(module, MAKEINTRESOURCEW(65535), u"CUSTOM_TYPE");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SizeofResource(module, empty), 0u);
  EXPECT_NE(LoadResource(module, empty), nullptr);

  // The error tells which level of the lookup failed: an unknown type is reported as such even
  // with an id that exists elsewhere. `#1x` must not be read as id 1, which TYPELIB does hold.
  struct Miss {
    LPCWSTR name;
    LPCWSTR type;
    DWORD error;
  } misses[] = {
      {MAKEINTRESOURCEW(2), u"TYPELIB", ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEW(1), u"TYPELIBX", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(10), ERROR_RESOURCE_TYPE_NOT_FOUND},
      {u"NAMED", u"TYPELIB", ERROR_RESOURCE_NAME_NOT_FOUND},
      {u"#1x", u"TYPELIB", ERROR_RESOURCE_NAME_NOT_FOUND},
  };
  for (const auto& miss : misses) {
    // Neighbouring cases expect the same code, so without this reset a stale error could pass for
    // a fresh one.
    SetLastError(0);
    EXPECT_EQ(FindResourceW(module, miss.name, miss.type), nullptr);
    EXPECT_EQ(GetLastError(), miss.error);
  }
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(ModuleResources, ModuleWithoutTableDoesNotAnswerTheTableOfItsDependency) {
  HMODULE module = LoadLibraryW(kDependent.c_str());
  ASSERT_NE(module, nullptr);
  SetLastError(0);
  // dlsym on a handle also searches the libraries that module depends on, so a table found by
  // symbol alone could belong to the dependency.
  EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(1), u"TYPELIB"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(1), u"TYPELIB"), nullptr) << "nor does the main program";
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);

  // Pinned, the module outlives the release of the handle that loaded it.
  HMODULE pinned = nullptr;
  // With the FROM_ADDRESS flag the second argument is an address inside the module, not a name,
  // hence the cast of the marker symbol.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN |
                                     GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 static_cast<LPCWSTR>(dlsym(module, "vantrel_dependent_module_marker")), &pinned));
  EXPECT_EQ(pinned, module);
  EXPECT_TRUE(FreeLibrary(module));
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so this probe cannot bring
  // it back itself. A successful probe takes a reference, which the dlclose below returns.
  void* still = dlopen(VANTREL_TEST_DEPENDENT_MODULE, RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr);
  if (still) dlclose(still);

  // Starts non-empty so that the emptiness check proves a failed call clears the output.
  std::vector<uint8_t> bytes{1};
  EXPECT_EQ(LoadModuleResource(kDependent, u"TYPELIB", 1, &bytes), HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND));
  EXPECT_TRUE(bytes.empty());
  std::u16string missing = FromUtf8(vantrel::testing::ScratchPath("/none.so").string());
  EXPECT_EQ(LoadModuleResource(missing, u"TYPELIB", 1, &bytes), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadModuleResource(FromUtf8(vantrel::testing::SourcePath("resources/Vantrel.rgs").string()),
                               u"REGISTRY", 101, &bytes),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND))
      << "a file that is not a module";
}

TEST(ModuleResources, ModuleFoundFromAnAddressKnowsItsPath) {
  // A copy in a folder whose name holds a quote and a space, reached with `\`.
  std::filesystem::path folder = vantrel::testing::ScratchPath("/it's a folder");
  std::filesystem::create_directories(folder);
  std::filesystem::path copy = folder / "module.so";
  // This overload throws if the target exists, so the scratch folder must not already hold a
  // module.so.
  std::filesystem::copy_file(VANTREL_TEST_RESOURCE_MODULE, copy);
  std::u16string windowsForm = FromUtf8(copy.string());
  for (auto& c : windowsForm)
    if (c == u'/') c = u'\\';

  std::vector<uint8_t> bytes;
  ASSERT_EQ(LoadModuleResource(windowsForm, u"REGISTRY", 101, &bytes), S_OK);
  EXPECT_EQ(bytes, FileBytes("resources/Vantrel.rgs"));

  HMODULE module = LoadLibraryExW(windowsForm.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  void* marker = dlsym(module, "vantrel_resource_module_marker");
  ASSERT_NE(marker, nullptr);
  std::u16string path;
  ASSERT_EQ(GetModulePathOfAddress(marker, &path), S_OK);
  // The path comes back with `/`, not in the `\` spelling the module was loaded with.
  EXPECT_EQ(path, FromUtf8(copy.string()));

  HMODULE found = nullptr;
  // No reference is added here, so the single FreeLibrary below balances the one load.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 static_cast<LPCWSTR>(marker), &found));
  EXPECT_EQ(found, module);
  EXPECT_NE(FindResourceW(found, MAKEINTRESOURCEW(1), u"TYPELIB"), nullptr);

  // The module path as a fixed buffer reads it: exact fit, and one too short.
  std::vector<char16_t> buffer(path.size() + 1);
  EXPECT_EQ(GetModuleFileNameW(module, buffer.data(), DWORD(buffer.size())), DWORD(path.size()));
  EXPECT_EQ(std::u16string(buffer.data()), path);
  SetLastError(0);
  // One unit short, the call returns the buffer size. For a path of 20 units, buffers of 21 and 20
  // both return 20, so only the last error tells a full copy from a cut one.
  EXPECT_EQ(GetModuleFileNameW(module, buffer.data(), DWORD(path.size())), DWORD(path.size()));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer.data()), path.substr(0, path.size() - 1)) << "truncated and terminated";
  EXPECT_TRUE(FreeLibrary(module));

  std::u16string self;
  // Any function of this program serves as an address inside it; canonical resolves the /proc link
  // to the real file.
  ASSERT_EQ(GetModulePathOfAddress(reinterpret_cast<const void*>(&FileBytes), &self), S_OK);
  EXPECT_EQ(self, FromUtf8(std::filesystem::canonical("/proc/self/exe").string())) << "the test program itself";
}

}  // namespace
