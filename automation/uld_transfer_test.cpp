// M4DDescr's ULD files: without an exchange component, through the
// reference component (libvantrel-uld.so), and through a component of the
// tests' own that fails each call in turn.
#include "automation/uld_transfer.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "VantrelLib.h"
#include "automation/descriptor_test_support.h"
#include "automation/host_test_support.h"
#include "automation/uld_exchange_interfaces.h"
#include "platform/cfb/storage_api.h"
#include "platform/registry/registry.h"

namespace {

using namespace vantrel::testing;

// A composite of two bodies, placed and limited, with a LEO and a preview.
void FillComposite(IDispatch* m4d) {
  ASSERT_EQ(Call(m4d, u"SetAttribute", {Var::Str(u"Scene"), Var::Str(u"hall")}), S_OK);
  // The format version a save stores, so that what is read back compares whole.
  ASSERT_EQ(Call(m4d, u"SetAttribute", {Var::Str(u"Version"), Var::Str(u"00020000")}), S_OK);
  for (const char16_t* name : {u"Column", u"Spot"}) {
    ComPtr<IDispatch> item = CallForObject(m4d, u"AddDataItemDescr");
    ASSERT_EQ(Put(item.get(), u"Name", Var::Str(name)), S_OK);
    ASSERT_EQ(Put(item.get(), u"Position", Var::Doubles({3, 4, 5})), S_OK);
  }
  ComPtr<IDispatch> spot = ItemOf(m4d, u"DataItemDescrs", 1);
  ASSERT_EQ(Put(spot.get(), u"Rotation", Var::Doubles({0, 45, 0})), S_OK);
  ASSERT_EQ(Put(spot.get(), u"XAxisRotateParams", Var::Limits(true, -30, 30, 5, 0)), S_OK);
  ComPtr<IDispatch> leo = CallForObject(spot.get(), u"AddLEODescr");
  ASSERT_EQ(Put(leo.get(), u"Name", Var::Str(u"lamp")), S_OK);
  ComPtr<IDispatch> preview = CallForObject(m4d, u"AddPreview");
  ASSERT_EQ(Call(preview.get(), u"ImportFile", {Var::Str(SolidBmpFile(20, 10, 0x123456))}), S_OK);
}

class UldTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterWithCommand(VANTREL_MODULE_FILE); }
  void SetUp() override {
    m4d_ = CreateByProgId(u"Palvio.M4DDescr");
    ASSERT_TRUE(m4d_);
    FillComposite(m4d_.get());
    before_ = HostView::OfM4D(m4d_.get());
    firstItem_ = ItemOf(m4d_.get(), u"DataItemDescrs", 0);
  }
  // The document and its children are as SetUp left them.
  void ExpectUnchanged() {
    EXPECT_EQ(HostView::OfM4D(m4d_.get()), before_);
    EXPECT_EQ(ItemOf(m4d_.get(), u"DataItemDescrs", 0).get(), firstItem_.get());
  }
  std::u16string UldPath(const char* name) { return FromUtf8((ScratchDir() / name).string()); }

  ComPtr<IDispatch> m4d_;
  ComPtr<IDispatch> firstItem_;
  std::vector<std::u16string> before_;
};

TEST_F(UldTest, WithoutTheComponentNothingChanges) {
  // Whatever an earlier test of this process registered is gone.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{1CB11142-62C6-11D4-A254-0060086E6D73}");
  const std::u16string path = UldPath("hall.uld");
  EXPECT_EQ(Call(m4d_.get(), u"SaveFile", {Var::Str(path)}), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(std::filesystem::exists(ScratchDir() / "hall.uld"));
  EXPECT_EQ(Call(m4d_.get(), u"LoadFile", {Var::Str(path)}), REGDB_E_CLASSNOTREG);
  ExpectUnchanged();
}

TEST_F(UldTest, ReferenceComponentKeepsTheCompositeBothWays) {
  RegisterWithCommand(VANTREL_ULD_MODULE);
  const std::u16string path = UldPath("Hall.ULD");
  ASSERT_EQ(Call(m4d_.get(), u"SaveFile", {Var::Str(path)}), S_OK);
  ASSERT_TRUE(std::filesystem::exists(ScratchDir() / "Hall.ULD"));
  ExpectUnchanged();

  ComPtr<IDispatch> loaded = CreateByProgId(u"Palvio.M4DDescr");
  ASSERT_EQ(Call(loaded.get(), u"LoadFile", {Var::Str(path)}), S_OK);
  EXPECT_EQ(HostView::OfM4D(loaded.get()), before_);

  // Saving over the file replaces it; loading into a filled descriptor
  // replaces its children.
  ComPtr<IDispatch> extra = CallForObject(m4d_.get(), u"AddDataItemDescr");
  ASSERT_EQ(Call(m4d_.get(), u"SaveFile", {Var::Str(path)}), S_OK);
  ComPtr<IDispatch> oldItem = ItemOf(loaded.get(), u"DataItemDescrs", 0);
  ASSERT_EQ(Call(loaded.get(), u"LoadFile", {Var::Str(path)}), S_OK);
  EXPECT_EQ(CountOf(loaded.get(), u"DataItemDescrs"), 3);
  Var name;
  EXPECT_EQ(Get(oldItem.get(), u"Name", &name), RPC_E_DISCONNECTED);

  // A ULD file that is not there: the component's error, nothing changed.
  const std::vector<std::u16string> now = HostView::OfM4D(loaded.get());
  EXPECT_TRUE(FAILED(Call(loaded.get(), u"LoadFile", {Var::Str(UldPath("missing.uld"))})));
  EXPECT_EQ(HostView::OfM4D(loaded.get()), now);

  // Unregistered again, the component is gone for the next call.
  std::string output;
  ASSERT_EQ(RunCommand(std::string("'") + VANTREL_CLI_FILE + "' unregister '" + VANTREL_ULD_MODULE + "'", &output), 0)
      << output;
  EXPECT_EQ(Call(loaded.get(), u"LoadFile", {Var::Str(path)}), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(HostView::OfM4D(loaded.get()), now);
}

// The members this library calls stand where the component's tables have
// them: slot 49 of the main interface, slots 5 and 6 of the transfer one.
TEST_F(UldTest, ReferenceComponentAnswersAtTheTableSlots) {
  RegisterWithCommand(VANTREL_ULD_MODULE);
  const std::u16string path = UldPath("slots.uld");
  ASSERT_EQ(Call(m4d_.get(), u"SaveFile", {Var::Str(path)}), S_OK);

  ComPtr<IUnknown> exchange;
  ASSERT_EQ(CoCreateInstance(CLSID_UldExchange, nullptr, CLSCTX_INPROC_SERVER, IID_IUldExchange, exchange.put_void()),
            S_OK);
  ComPtr<IUnknown> transfer;
  ASSERT_EQ(exchange->QueryInterface(IID_IUldStorageTransfer, transfer.put_void()), S_OK);
  using SetFile = HRESULT (*)(IUnknown*, BSTR);
  using Transfer = HRESULT (*)(IUnknown*, IStorage*);
  auto slot = [](IUnknown* object, int index) { return (*reinterpret_cast<void***>(object))[index]; };
  BSTR bstr = SysAllocString(path.c_str());
  EXPECT_EQ(reinterpret_cast<SetFile>(slot(exchange.get(), kUldSetFilePathSlot))(exchange.get(), bstr), S_OK);
  SysFreeString(bstr);
  ComPtr<IStorage> storage;
  ASSERT_EQ(StgCreateDocfile(UldPath("copy.m4d").c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                             storage.put()),
            S_OK);
  EXPECT_EQ(reinterpret_cast<Transfer>(slot(transfer.get(), kUldFillStorageSlot))(transfer.get(), storage.get()), S_OK);
  EXPECT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
  storage.reset();
  // What slot 5 filled is the composite itself, as an M4D file.
  ComPtr<IDispatch> copy = CreateByProgId(u"Palvio.M4DDescr");
  ASSERT_EQ(Call(copy.get(), u"LoadFile", {Var::Str(UldPath("copy.m4d"))}), S_OK);
  EXPECT_EQ(CountOf(copy.get(), u"DataItemDescrs"), 2);
}

// The tests' own component, loaded here as the activation loads it, with
// its controls.
class ScriptedUldTest : public UldTest {
 protected:
  void SetUp() override {
    UldTest::SetUp();
    handle_ = dlopen(VANTREL_TEST_ULD_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(handle_, "DllRegisterServer"));
    failAt_ = reinterpret_cast<void (*)(const char*, HRESULT)>(dlsym(handle_, "ScriptedUldFailAt"));
    calls_ = reinterpret_cast<const char* (*)()>(dlsym(handle_, "ScriptedUldCalls"));
    live_ = reinterpret_cast<LONG (*)()>(dlsym(handle_, "ScriptedUldLiveObjects"));
    releaseStorage_ = reinterpret_cast<LONG (*)()>(dlsym(handle_, "ScriptedUldReleaseStorage"));
    ASSERT_TRUE(reg && failAt_ && calls_ && live_ && releaseStorage_);
    ASSERT_EQ(reg(), S_OK);
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }

  // Runs member with the call `failing` answering kFailure; checks the calls
  // made up to it, and that the component and the storage were let go.
  void Run(const char16_t* member, const std::string& failing, const std::string& expectedCalls) {
    SCOPED_TRACE(ToUtf8(member) + " failing at " + failing);
    failAt_(failing.c_str(), kFailure);
    HRESULT hr = Call(m4d_.get(), member, {Var::Str(UldPath("scene.uld"))});
    EXPECT_EQ(hr, failing.empty() ? S_OK : kFailure);
    EXPECT_EQ(calls_(), expectedCalls);
    EXPECT_EQ(live_(), 0);
    // 0: the component held the last reference to the storage it was handed.
    const bool handed = expectedCalls.find("Storage") != std::string::npos;
    EXPECT_EQ(releaseStorage_(), handed ? 0 : -1);
  }

  static constexpr HRESULT kFailure = static_cast<HRESULT>(0x80041234);
  void* handle_ = nullptr;
  void (*failAt_)(const char*, HRESULT) = nullptr;
  const char* (*calls_)() = nullptr;
  LONG (*live_)() = nullptr;
  LONG (*releaseStorage_)() = nullptr;
};

TEST_F(ScriptedUldTest, SaveCallsInOrderAndAnyFailureChangesNothing) {
  const std::string all = "create SetFilePath QI-transfer TakeFromStorage QI-file Save";
  for (const std::string failing : {"create", "SetFilePath", "QI-transfer", "TakeFromStorage", "QI-file", "Save"}) {
    Run(u"SaveFile", failing, all.substr(0, all.find(failing) + failing.size()));
    ExpectUnchanged();
  }
  Run(u"SaveFile", "", all);
  ExpectUnchanged();
}

TEST_F(ScriptedUldTest, LoadCallsInOrderAndAnyFailureChangesNothing) {
  const std::string all = "create SetFilePath QI-transfer FillStorage";
  for (const std::string failing : {"create", "SetFilePath", "QI-transfer", "FillStorage"}) {
    Run(u"LoadFile", failing, all.substr(0, all.find(failing) + failing.size()));
    ExpectUnchanged();
  }
  // The component fills nothing in: the composite loads empty.
  Run(u"LoadFile", "", all);
  EXPECT_EQ(CountOf(m4d_.get(), u"DataItemDescrs"), 0);
  Var name;
  EXPECT_EQ(Get(firstItem_.get(), u"Name", &name), RPC_E_DISCONNECTED);
}

}  // namespace
