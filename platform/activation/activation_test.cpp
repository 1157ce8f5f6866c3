/*
 * Runs activation end to end against the registry store and a real component library. The fixture
 * registers the test widget under its CLSID and its ProgID before each of its tests, and the tests
 * then go through the public Co* functions and compare exact result codes. Failure cases
 * re-register a second CLSID with libraries that cannot serve it. Registry entries and loaded
 * libraries outlive a single test, so the helpers overwrite what an earlier test left, and the
 * unloading test compares creation counts relatively until it has forced a fresh load.
 */
#include "platform/activation/activation.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/activation/activation_registry.h"
#include "platform/com/utf.h"
#include "platform/registry/registry.h"
#include "platform/typelib/testdata/test_component.h"

namespace {

// Creates the key if needed and stores the text with its terminator, so "abc" takes (3 + 1) * 2 =
// 8 bytes. A failing ASSERT_EQ leaves only this helper; the calling test goes on.
void SetString(const std::u16string& key, const char16_t* name, const std::u16string& value) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(handle);
}

// Deletes the whole CLSID tree first, so that no subkey from an earlier registration survives. The
// result is ignored because the key may not exist yet.
void RegisterServer(const CLSID& clsid, const std::u16string& path) {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidText(clsid)).c_str());
  SetString(u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32", nullptr, path);
}

// {6E2A1C5D-3F0D-4B8E-9A41-2C7D5E0F1A93}: a class no test registers.
constexpr CLSID kUnregistered = {0x6E2A1C5D, 0x3F0D, 0x4B8E, {0x9A, 0x41, 0x2C, 0x7D, 0x5E, 0x0F, 0x1A, 0x93}};
// {6E2A1C5E-...}: registered with libraries that cannot serve it.
constexpr CLSID kBroken = {0x6E2A1C5E, 0x3F0D, 0x4B8E, {0x9A, 0x41, 0x2C, 0x7D, 0x5E, 0x0F, 0x1A, 0x93}};

class ActivationTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture and so restores the widget's registration whatever the
  // previous test did.
  void SetUp() override {
    RegisterServer(CLSID_TestWidget, FromUtf8(VANTREL_TEST_COMPONENT));
    SetString(u"Vantrel.TestWidget.1\\CLSID", nullptr, GuidText(CLSID_TestWidget));
  }
};

TEST_F(ActivationTest, CreatesARegisteredClassAndCallsIt) {
  ComPtr<ITestWidget> widget;
  ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget, widget.put_void()),
            S_OK);
  LONG sum = 0;
  EXPECT_EQ(widget->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);
}

TEST_F(ActivationTest, UnregisteredClassIsClassNotRegistered) {
  // The non-null start value shows that a failed call clears the output rather than leaving it
  // alone.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoGetClassObject(kUnregistered, CLSCTX_ALL, nullptr, IID_IClassFactory, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  // A CLSID key without InprocServer32 is not registered for activation either.
  SetString(u"CLSID\\" + GuidText(kUnregistered), nullptr, u"Described but not served");
  EXPECT_EQ(CoCreateInstance(kUnregistered, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
}

// CLSCTX_LOCAL_SERVER (0x4) shares no bit with the two in-process flags (0x1 and 0x2), so even a
// registered class is refused. CLSCTX_ALL (0x17) contains both, which leaves the null output as
// the only reason for the second failure.
TEST_F(ActivationTest, OnlyInProcessContextsActivate) {
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &out),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
}

// Walks one CLSID through three stages of failure: the library does not load, it loads without
// exporting DllGetClassObject, and it exports it but does not know the class. Each RegisterServer
// call replaces the previous path.
TEST_F(ActivationTest, ErrorsOfTheServerLibrary) {
  void* out = nullptr;
  RegisterServer(kBroken, u"/nonexistent/folder/libnothing.so");
  EXPECT_EQ(CoCreateInstance(kBroken, nullptr, CLSCTX_ALL, IID_IUnknown, &out), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  RegisterServer(kBroken, u"libc.so.6");  // loads, but is no server
  EXPECT_EQ(CoCreateInstance(kBroken, nullptr, CLSCTX_ALL, IID_IUnknown, &out), CO_E_ERRORINDLL);
  // The server itself refuses: its answer comes back unchanged.
  RegisterServer(kBroken, FromUtf8(VANTREL_TEST_COMPONENT));
  EXPECT_EQ(CoCreateInstance(kBroken, nullptr, CLSCTX_ALL, IID_IUnknown, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ActivationTest, AggregationRefusalOfTheClassObjectIsPassedOn) {
  ComPtr<ITestWidget> outer;
  ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_ITestWidget, outer.put_void()), S_OK);
  void* out = reinterpret_cast<void*>(1);
  // COM lets an aggregated object be created only through IID_IUnknown, so asking for that
  // interface leaves the outer object as the one thing to refuse.
  EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, outer.get(), CLSCTX_ALL, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ActivationTest, ProgIdNamesTheClass) {
  CLSID clsid = CLSID_NULL;
  EXPECT_EQ(CLSIDFromProgID(u"Vantrel.TestWidget.1", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_TestWidget));
  // Key and value names ignore case, as on the original platform.
  EXPECT_EQ(CLSIDFromProgID(u"vantrel.testwidget.1", &clsid), S_OK);
  // clsid still holds the widget's id from the lookup before, so the next check proves that a
  // failed lookup resets it to CLSID_NULL.
  EXPECT_EQ(CLSIDFromProgID(u"Vantrel.NoSuchClass", &clsid), CO_E_CLASSSTRING);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_NULL));
  // Here the key exists and reads well, but its text does not parse as a GUID; the answer is the
  // same as for a missing key.
  SetString(u"Vantrel.Garbled\\CLSID", nullptr, u"not a guid");
  EXPECT_EQ(CLSIDFromProgID(u"Vantrel.Garbled", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromProgID(u"Vantrel.TestWidget.1", nullptr), E_INVALIDARG);

  ComPtr<ITestWidget> widget;
  ASSERT_EQ(CLSIDFromProgID(u"Vantrel.TestWidget.1", &clsid), S_OK);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget, widget.put_void()), S_OK);
}

// The library's own creation counter tells whether the same copy is still loaded: it keeps
// counting while the library stays and starts again after a reload. The order of resets and
// CoFreeUnusedLibraries calls is what the test is about, so a reference released earlier or later
// changes the result.
TEST_F(ActivationTest, LibraryStaysLoadedWhileInUseAndUnloadsAfterwards) {
  ComPtr<ITestWidget> first;
  ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_ITestWidget, first.put_void()), S_OK);
  CoFreeUnusedLibraries();  // in use: stays
  ComPtr<ITestWidget> second;
  ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_ITestWidget, second.put_void()), S_OK);
  LONG before = 0;
  ASSERT_EQ(second->CreatedCount(&before), S_OK);
  EXPECT_GE(before, 2);  // the same copy of the library made both

  // A client's reference on the class object keeps the library too.
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_ALL, nullptr, IID_IClassFactory, factory.put_void()), S_OK);
  // With both widgets gone, the class object is the only reference left to hold the library during
  // the next call.
  first.reset();
  second.reset();
  CoFreeUnusedLibraries();
  ComPtr<ITestWidget> third;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestWidget, third.put_void()), S_OK);
  LONG during = 0;
  ASSERT_EQ(third->CreatedCount(&during), S_OK);
  // If before was 2, the third widget makes it 3; a reloaded library would have answered 1.
  EXPECT_EQ(during, before + 1);
  third.reset();
  factory.reset();

  // Nothing outstanding: the library is unloaded and the next activation
  // loads a fresh copy.
  CoFreeUnusedLibraries();
  ComPtr<ITestWidget> fresh;
  ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_ITestWidget, fresh.put_void()), S_OK);
  LONG after = 0;
  ASSERT_EQ(fresh->CreatedCount(&after), S_OK);
  // Only a newly loaded copy can count this widget as its first.
  EXPECT_EQ(after, 1);
}

// Both successful answers, S_OK and S_FALSE, raise the thread's count, so two CoUninitialize calls
// are needed before S_OK can come again. The last call brings the count back to zero for tests
// that run later on this thread.
TEST(ApartmentTest, FirstInitializeIsOkThenFalse) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, 0), S_FALSE);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

}  // namespace
