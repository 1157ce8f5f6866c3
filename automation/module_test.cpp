/*
 * Exercises the server module's unload count, class object lookup, registration and type
 * information. Some cases construct a CVantrelModule inside the test program and call it directly;
 * others load a built library with dlopen and go through its exports or COM activation. The
 * registration cases share state under HKEY_CLASSES_ROOT, so they delete the trees they depend on
 * first and compare what is left afterwards. Thread locale and loaded libraries are shared state
 * too: a case puts the locale back, and drops its interface pointers before it closes the library.
 */
#include "automation/module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TypelibTest.h"
#include "automation/class_factory.h"
#include "platform/activation/activation.h"
#include "platform/activation/activation_registry.h"
#include "platform/com/utf.h"
#include "platform/registry/registry.h"
#include "platform/typelib/thread_locale.h"
#include "testing/test_support.h"

namespace {

// ------------------------------------------------- the module machinery

CVantrelModule* testModule = nullptr;

// An object of the tests' own that holds a lock on the test module.
class Counted final : public IUnknown {
 public:
  // Needs testModule set, so an instance may exist just between SetUp and TearDown. The matching
  // Unlock is in the destructor, which makes the lock count follow the number of live instances.
  Counted() { testModule->Lock(); }
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!IsEqualIID(riid, IID_IUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  // The new count is kept in a local because refs_ no longer exists once delete has run.
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  // Private, so an instance can't live on the stack or be deleted from outside; the last Release
  // is the way to give up its module lock.
  ~Counted() { testModule->Unlock(); }
  // Starts at 1 for the creator, who must call Release once after handing out further references.
  ULONG refs_ = 1;
};

// On success the count goes 1, 2 after QueryInterface, then 1 after Release, which leaves the
// caller as sole owner. When the query fails it goes from 1 to 0, so the object and its module
// lock disappear before the error is returned.
HRESULT CreateCounted(REFIID riid, void** out) {
  auto* object = new Counted;
  HRESULT hr = object->QueryInterface(riid, out);
  object->Release();
  return hr;
}

// {5A1E0D61-2B7C-4C3D-9E8F-0A1B2C3D4E5F}
constexpr CLSID kCountedClass = {0x5A1E0D61, 0x2B7C, 0x4C3D, {0x9E, 0x8F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
// One class that can be created and one with a null creator, to reach both outcomes of a matching
// CLSID. The module keeps a span over this array, not a copy, so the array must outlive it.
const ClassTableEntry kTestClasses[] = {{&kCountedClass, 102, CreateCounted}, {&CLSID_M4DDescr, 103, nullptr}};

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The array's own address serves as the module address, which makes the test program the
    // module's file.
    module_ = new CVantrelModule(kTestClasses, &kTestClasses);
    testModule = module_;
  }
  void TearDown() override {
    // Every Counted must be gone by now, since its destructor calls through testModule.
    delete module_;
    testModule = nullptr;
  }
  CVantrelModule* module_ = nullptr;
};

TEST_F(ModuleTest, LockCountFollowsObjectsLocksAndHeldClassObjects) {
  EXPECT_EQ(module_->CanUnloadNow(), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(module_->GetClassObject(kCountedClass, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(module_->CanUnloadNow(), S_FALSE);  // a client holds the class object

  ComPtr<IUnknown> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.put_void()), S_OK);
  // Dropping the class object first leaves the created object as the one thing that can keep the
  // module busy.
  factory.reset();
  EXPECT_EQ(module_->CanUnloadNow(), S_FALSE);  // the object holds a lock
  object.reset();
  // The module still caches its own reference to the factory here, and that reference must not
  // count as a lock, or the library could never be unloaded after its first use.
  EXPECT_EQ(module_->CanUnloadNow(), S_OK);

  // LockServer twice with a nonzero flag and once with zero stays locked.
  ASSERT_EQ(module_->GetClassObject(kCountedClass, IID_IClassFactory, factory.put_void()), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.reset();
  // Two LockServer(TRUE) calls less one LockServer(FALSE) leave 1. The client's reference to the
  // class object was dropped just before, so it adds nothing.
  EXPECT_EQ(module_->GetLockCount(), 1);
  EXPECT_EQ(module_->CanUnloadNow(), S_FALSE);
  // Takes back the outstanding LockServer directly on the module, as the factory pointer is
  // already released.
  module_->Unlock();
  EXPECT_EQ(module_->CanUnloadNow(), S_OK);
}

TEST_F(ModuleTest, ClassObjectLookup) {
  ComPtr<IClassFactory> first, second;
  ASSERT_EQ(module_->GetClassObject(kCountedClass, IID_IClassFactory, first.put_void()), S_OK);
  ASSERT_EQ(module_->GetClassObject(kCountedClass, IID_IUnknown, second.put_void()), S_OK);
  // Both requests must reach the one factory cached for the table entry. IUnknown pointers are
  // compared because COM defines object identity by them.
  EXPECT_EQ(static_cast<IUnknown*>(first.get()), static_cast<IUnknown*>(second.get()));

  // A non-null start value makes it visible that the call clears the pointer on failure.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(module_->GetClassObject(GUID_NULL, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  // The null check comes before the table search, so even a known class gives E_POINTER.
  EXPECT_EQ(module_->GetClassObject(kCountedClass, IID_IClassFactory, nullptr), E_POINTER);
  // The class is found and its factory exists, so the factory's own query error comes back instead
  // of CLASS_E_CLASSNOTAVAILABLE.
  EXPECT_EQ(module_->GetClassObject(kCountedClass, IID_IDispatch, &out), E_NOINTERFACE);
  // A class of the table whose objects are not part of this build.
  EXPECT_EQ(module_->GetClassObject(CLSID_M4DDescr, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);

  // Aggregation is refused whatever the IID; the out pointer is cleared.
  ComPtr<IUnknown> outer;
  ASSERT_EQ(first->CreateInstance(nullptr, IID_IUnknown, outer.put_void()), S_OK);
  out = reinterpret_cast<void*>(1);
  // IID_IUnknown is the one interface COM lets an aggregating caller ask for, so this refusal is
  // due to the outer object and not to the IID.
  EXPECT_EQ(first->CreateInstance(outer.get(), IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(first->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
  // A failed query destroys the new object: no lock is left behind.
  outer.reset();
  EXPECT_EQ(first->CreateInstance(nullptr, IID_IDispatch, &out), E_NOINTERFACE);
  // Both client references have to go before the final check, which then proves that the failed
  // creation above left no lock.
  first.reset();
  second.reset();
  EXPECT_EQ(module_->CanUnloadNow(), S_OK);
}

// ------------------------------------------------------- registration

std::u16string Value(const std::u16string& key, const char16_t* name = nullptr) {
  // A null name reads the key's default value. Any read error turns into a marker text, so a
  // comparison with an absent value fails with a readable message.
  std::u16string value;
  return ReadRegistryString(HKEY_CLASSES_ROOT, key, name, &value) == ERROR_SUCCESS ? value : u"<missing>";
}

bool Exists(const std::u16string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// Every key and value under a key, as sorted text.
void Dump(HKEY root, const std::u16string& path, std::string* out) {
  HKEY key = nullptr;
  // A key that can't be opened adds nothing to the text and is not reported.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  *out += "[" + ToUtf8(path) + "]\n";
  for (DWORD i = 0;; ++i) {
    OLECHAR name[256];
    // RegEnumValueW replaces the buffer sizes with the actual lengths, so they are set afresh in
    // each round.
    DWORD nameLength = 256, type = 0;
    BYTE data[2048];
    DWORD size = sizeof data;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    *out += " " + ToUtf8(std::u16string(name, nameLength)) + "=" +
            ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(data), size / 2)) + "\n";
  }
  // Child names are gathered first and the key is closed before the recursion, so one handle is
  // open at a time however deep the tree is.
  std::vector<std::u16string> children;
  for (DWORD i = 0;; ++i) {
    OLECHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, length);
  }
  RegCloseKey(key);
  // At the root the path is empty and the child name stands alone; a leading backslash would not
  // name the same key.
  for (const std::u16string& child : children) Dump(root, path.empty() ? child : path + u"\\" + child, out);
}

std::string DumpClassesRoot() {
  std::string out;
  Dump(HKEY_CLASSES_ROOT, u"", &out);
  return out;
}

void* OpenModule(const char* path) {
  // RTLD_NOW reports unresolved symbols here and not at a later call. RTLD_LOCAL keeps the
  // library's exports out of global lookup, since different modules export the same Dll names.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  // ASSERT_NE needs a void function, so this records the failure and callers must still check for
  // null before they go on.
  EXPECT_NE(handle, nullptr) << dlerror();
  return handle;
}

// Registration uses just the CLSID and the script resource, so null creators are enough.
const ClassTableEntry kServerClasses[] = {{&CLSID_M3DDescr, 102, nullptr}, {&CLSID_M4DDescr, 103, nullptr}};

// The module of libvantrel.so's classes, with libvantrel.so as its file.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from empty trees, so keys found later come from this case and not from an earlier
    // one.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, u"AppID");
    RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID");
    handle_ = OpenModule(VANTREL_MODULE_FILE);
    ASSERT_NE(handle_, nullptr);
    // An address inside the loaded library makes GetModulePath return that library's path; scripts
    // and type library are then read from it, while the module code itself runs in the test
    // program.
    module_ = new CVantrelModule(kServerClasses, dlsym(handle_, "DllRegisterServer"));
    path_ = FromUtf8(VANTREL_MODULE_FILE);
  }
  void TearDown() override {
    // Runs even when SetUp stopped at a failed load; module_ is then null, which delete accepts.
    // The module goes before the library whose address it holds.
    delete module_;
    if (handle_) dlclose(handle_);
  }
  void* handle_ = nullptr;
  CVantrelModule* module_ = nullptr;
  std::u16string path_;
};

TEST_F(RegistrationTest, WritesTheClassesTheApplicationIdAndTheTypeLibrary) {
  // RegisterServer switches the thread to the system default locale while it works; this value
  // shows that the caller's locale comes back.
  SetThreadLocale(0x0407);
  ASSERT_EQ(module_->RegisterServer(), S_OK);
  EXPECT_EQ(GetThreadLocale(), 0x0407u);

  const std::u16string appId = CVantrelModule::kAppId;
  EXPECT_EQ(Value(u"AppID\\" + appId), u"Vantrel");
  EXPECT_EQ(Value(u"AppID\\Vantrel.DLL", u"AppID"), appId);
  struct Class {
    const char16_t* name;
    CLSID clsid;
  } classes[] = {{u"M3DDescr", CLSID_M3DDescr}, {u"M4DDescr", CLSID_M4DDescr}};
  for (const Class& c : classes) {
    std::u16string progId = std::u16string(u"Palvio.") + c.name;
    std::u16string description = std::u16string(u"Palvio ") + c.name + u" Class";
    std::u16string clsid = GuidText(c.clsid);
    std::u16string key = u"CLSID\\" + clsid;
    EXPECT_EQ(Value(progId + u".1"), description);
    EXPECT_EQ(Value(progId + u".1\\CLSID"), clsid);
    EXPECT_EQ(Value(progId), description);
    EXPECT_EQ(Value(progId + u"\\CLSID"), clsid);
    // The unversioned ProgID points to the versioned one, for example Palvio.M3DDescr to
    // Palvio.M3DDescr.1. Under the CLSID both are named the other way round.
    EXPECT_EQ(Value(progId + u"\\CurVer"), progId + u".1");
    EXPECT_EQ(Value(key), description);
    EXPECT_EQ(Value(key, u"AppID"), appId);
    EXPECT_EQ(Value(key + u"\\ProgID"), progId + u".1");
    EXPECT_EQ(Value(key + u"\\VersionIndependentProgID"), progId);
    EXPECT_TRUE(Exists(key + u"\\Programmable"));
    EXPECT_EQ(Value(key + u"\\InprocServer32"), path_);
    EXPECT_EQ(Value(key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    EXPECT_EQ(Value(key + u"\\TypeLib"), u"{C677CBA8-9719-4639-8D74-2B7FD0055390}");
    CLSID fromProgId;
    EXPECT_EQ(CLSIDFromProgID(progId.c_str(), &fromProgId), S_OK);
    EXPECT_TRUE(IsEqualCLSID(fromProgId, c.clsid));
  }
  std::u16string lib = u"TypeLib\\{C677CBA8-9719-4639-8D74-2B7FD0055390}\\1.1";
  EXPECT_EQ(Value(lib), u"Vantrel 1.1-Typbibliothek");
  EXPECT_EQ(Value(lib + u"\\409\\win64"), path_);
  EXPECT_EQ(Value(lib + u"\\HELPDIR"), u"");
  EXPECT_EQ(Value(u"Interface\\" + GuidText(IID_IM3DDescr3) + u"\\TypeLib"),
            u"{C677CBA8-9719-4639-8D74-2B7FD0055390}");

  // The registered library is the embedded one.
  ComPtr<ITypeLib> registered;
  ASSERT_EQ(LoadRegTypeLib(LIBID_VantrelLib, 1, 1, 0x0407, registered.put()), S_OK);
  ComPtr<ITypeInfo> info;
  EXPECT_EQ(registered->GetTypeInfoOfGuid(IID_IDataItemDescr3, info.put()), S_OK);

  // Registering again gives the same content.
  std::string once = DumpClassesRoot();
  ASSERT_EQ(module_->RegisterServer(), S_OK);
  // Comparing full dumps also catches extra keys or values that the single checks above would not
  // notice.
  EXPECT_EQ(DumpClassesRoot(), once);

  ASSERT_EQ(module_->UnregisterServer(), S_OK);
  EXPECT_EQ(GetThreadLocale(), 0x0407u);
  // Other servers keep their entries under these parents as well, so unregistering must remove the
  // module's own subkeys and leave the parents.
  EXPECT_TRUE(Exists(u"AppID"));
  EXPECT_TRUE(Exists(u"CLSID"));
  for (const char16_t* gone : {u"Palvio.M3DDescr.1", u"Palvio.M3DDescr", u"Palvio.M4DDescr.1", u"Palvio.M4DDescr",
                               u"AppID\\Vantrel.DLL", u"TypeLib\\{C677CBA8-9719-4639-8D74-2B7FD0055390}"})
    EXPECT_FALSE(Exists(gone)) << ToUtf8(gone);
  EXPECT_FALSE(Exists(u"AppID\\" + appId));
  EXPECT_FALSE(Exists(u"CLSID\\" + GuidText(CLSID_M3DDescr)));
  EXPECT_FALSE(Exists(u"CLSID\\" + GuidText(CLSID_M4DDescr)));
  EXPECT_FALSE(Exists(u"Interface\\" + GuidText(IID_IM3DDescr3)));
  SetThreadLocale(LOCALE_USER_DEFAULT);
}

TEST_F(RegistrationTest, FailureStopsAndRestoresTheLocale) {
  // A module file without resources: the first script is missing.
  CVantrelModule bare(kServerClasses, &kServerClasses);
  SetThreadLocale(0x040C);
  // The application ID script runs first and its resource can't be loaded, so the call returns
  // before any class or the type library is touched. The locale is restored on this early return
  // by the scope object's destructor.
  EXPECT_TRUE(FAILED(bare.RegisterServer()));
  EXPECT_EQ(GetThreadLocale(), 0x040Cu);
  EXPECT_TRUE(FAILED(bare.UnregisterServer()));
  EXPECT_EQ(GetThreadLocale(), 0x040Cu);
  EXPECT_FALSE(Exists(u"AppID\\Vantrel.DLL"));
  SetThreadLocale(LOCALE_USER_DEFAULT);
}

TEST_F(RegistrationTest, ModulePathOf260CharactersOrMoreIsRefused) {
  // A copy of libvantrel.so whose path needs more than 260 characters.
  std::filesystem::path dir = vantrel::testing::ScratchDir();
  while (dir.string().size() < 280) dir /= "a-rather-long-folder-name";
  // Each round adds 26 characters, a separator and a 25-character name, until the folder path has
  // at least 280. The length comes from nesting because a single file name is limited to 255.
  std::filesystem::create_directories(dir);
  std::filesystem::path copy = dir / "libvantrel.so";
  std::filesystem::copy_file(VANTREL_MODULE_FILE, copy, std::filesystem::copy_options::overwrite_existing);
  void* handle = OpenModule(copy.c_str());
  ASSERT_NE(handle, nullptr);
  {
    CVantrelModule longPath(kServerClasses, dlsym(handle, "DllRegisterServer"));
    // GetModulePath fails before the first script runs, which is why the registry stays untouched.
    EXPECT_EQ(longPath.RegisterServer(), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_FALSE(Exists(u"AppID\\Vantrel.DLL"));
  }
  dlclose(handle);
}

TEST_F(RegistrationTest, ExportsOfTheServerLibrary) {
  using Entry = HRESULT (*)();
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  auto reg = reinterpret_cast<Entry>(dlsym(handle_, "DllRegisterServer"));
  auto unreg = reinterpret_cast<Entry>(dlsym(handle_, "DllUnregisterServer"));
  auto canUnload = reinterpret_cast<Entry>(dlsym(handle_, "DllCanUnloadNow"));
  auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(handle_, "DllGetClassObject"));
  ASSERT_TRUE(reg && unreg && canUnload && getClassObject);
  // These calls reach the library's own module instance, not module_, so its lock count is
  // independent of the fixture.
  EXPECT_EQ(canUnload(), S_OK);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(GUID_NULL, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(getClassObject(CLSID_M3DDescr, IID_IClassFactory, nullptr), E_POINTER);
  ASSERT_EQ(reg(), S_OK);
  EXPECT_EQ(Value(u"CLSID\\" + GuidText(CLSID_M3DDescr) + u"\\InprocServer32"), path_);
  ASSERT_EQ(unreg(), S_OK);
  EXPECT_FALSE(Exists(u"Palvio.M3DDescr"));
}

// A registered test class of a test module: activation by ProgID, the class
// object, and IDispatch over the registered type library.
TEST(TestModuleTest, RegisteredClassIsCreatedByProgIdAndDispatches) {
  void* handle = OpenModule(VANTREL_TEST_MODULE);
  ASSERT_NE(handle, nullptr);
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
  auto unreg = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllUnregisterServer"));
  ASSERT_EQ(reg(), S_OK);

  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"Vantrel.TestObject", &clsid), S_OK);
  ComPtr<IDispatch> object;
  // Activation finds the library through the CLSID entries just registered, so this covers the
  // written path as well as the object.
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void()), S_OK);
  // A second reference to the same object; it has to be reset too before the library can be
  // unloaded.
  ComPtr<IDispatch> outer = object;
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(clsid, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);

  UINT count = 0;
  EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  std::u16string name = u"Count";
  // The name array takes non-const pointers into the string, so the string must outlive the call.
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  ASSERT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0x0409, &id), S_OK);
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(object->Invoke(id, IID_NULL, 0x0409, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 1);  // the one live object
  object.reset();
  outer.reset();

  ASSERT_EQ(unreg(), S_OK);
  EXPECT_EQ(CLSIDFromProgID(u"Vantrel.TestObject", &clsid), CO_E_CLASSSTRING);
  // Lets COM drop the library it loaded for activation, which is possible once the objects are
  // released; dlclose then gives up the test's own handle.
  CoFreeUnusedLibraries();
  dlclose(handle);
}

// Without any registration, an object taken from the library's class object
// is described by the type library embedded in the library file.
TEST(UnregisteredModuleTest, ObjectsDispatchByNameThroughTheEmbeddedTypeLibrary) {
  // With no TypeLib tree, LoadRegTypeLib reports an unregistered library, and that result sends
  // FindTypeInfo to the embedded one.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, u"TypeLib");
  RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID");
  void* handle = OpenModule(VANTREL_MODULE_FILE);
  ASSERT_NE(handle, nullptr);
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(handle, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_M3DDescr, IID_IClassFactory, factory.put_void()), S_OK);
  ComPtr<IDispatch> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, object.put_void()), S_OK);

  ComPtr<ITypeInfo> info;
  // Loads and caches the type information; the name lookup and Invoke below then use the cached
  // entry.
  ASSERT_EQ(object->GetTypeInfo(0, 0x0409, info.put()), S_OK);
  std::u16string name = u"Version";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  ASSERT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0x0409, &id), S_OK);
  EXPECT_EQ(id, 4);
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(object->Invoke(id, IID_NULL, 0x0409, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  std::u16string unknown = u"NoSuchMember";
  LPOLESTR unknownNames[] = {unknown.data()};
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, unknownNames, 1, 0x0409, &id), DISP_E_UNKNOWNNAME);
  // The object's and factory's code lies in the library, so releasing them after dlclose could
  // call into unmapped memory.
  object.reset();
  factory.reset();
  info.reset();
  dlclose(handle);
}

TEST(ModuleTypeLibTest, LoadTypeLibReadsTheModulesResource) {
  std::u16string path = FromUtf8(VANTREL_TEST_MODULE);
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib(path.c_str(), lib.put()), S_OK);
  ComPtr<ITypeInfo> info;
  EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_ITestObject, info.put()), S_OK);
  // "module\N" names resource N.
  ASSERT_EQ(LoadTypeLib((path + u"\\1").c_str(), lib.put()), S_OK);
  // A resource number that yields no type library must fail, not fall back to resource 1.
  EXPECT_EQ(LoadTypeLib((path + u"\\2").c_str(), lib.put()), TYPE_E_CANTLOADLIBRARY);
  // libvantrel.so carries VantrelLib.
  ASSERT_EQ(LoadTypeLib(FromUtf8(VANTREL_MODULE_FILE).c_str(), lib.put()), S_OK);
  EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IPreview, info.put()), S_OK);

  // LoadTypeLibEx with REGKIND_REGISTER registers the library it loaded.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, u"TypeLib");
  ASSERT_EQ(LoadTypeLibEx(path.c_str(), REGKIND_REGISTER, lib.put()), S_OK);
  EXPECT_EQ(Value(u"TypeLib\\" + GuidText(LIBID_TypelibTest) + u"\\1.2\\409\\win64"), path);
  // Version, locale and system kind must match the key checked above, 1.2\409\win64, for the entry
  // to be found and removed.
  ASSERT_EQ(UnRegisterTypeLib(LIBID_TypelibTest, 1, 2, 0x409, SYS_WIN64), S_OK);
}

}  // namespace
