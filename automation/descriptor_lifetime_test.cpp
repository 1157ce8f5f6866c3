// Lifetimes across the object model: a descriptor, its collections, its
// children, an enumerator and a clone of it, released in every order. After
// each release every object still held is called; objects whose descriptor
// is gone answer RPC_E_DISCONNECTED (an enumerator still hands out the
// children it holds, which answer so), nothing touches freed memory (the
// sanitizer build checks that), and once all are released the library holds
// no lock.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "VantrelLib.h"
#include "automation/host_test_support.h"

namespace {

using namespace vantrel::testing;

// One object of a scene and how it is probed: the probe answers the HRESULT
// of one member call.
struct Held {
  const char* name;
  ComPtr<IUnknown> object;
  std::function<HRESULT(IUnknown*)> probe;
};

// The first child an enumerator hands out after Reset, then that child's
// Name.
HRESULT ProbeEnumerator(IUnknown* object) {
  auto* enumerator = static_cast<IEnumVARIANT*>(object);
  if (HRESULT hr = enumerator->Reset(); FAILED(hr)) return hr;
  VARIANT element;
  VariantInit(&element);
  ULONG fetched = 0;
  HRESULT hr = enumerator->Next(1, &element, &fetched);
  if (hr != S_OK || fetched != 1 || element.vt != VT_DISPATCH) return E_UNEXPECTED;
  ComPtr<IDispatch> child = ComPtr<IDispatch>::Adopt(element.pdispVal);
  Var name;
  return Get(child.get(), u"Name", &name);
}

HRESULT ProbeName(IUnknown* object) {
  Var name;
  return Get(static_cast<IDispatch*>(object), u"Name", &name);
}

HRESULT ProbeCount(IUnknown* object) {
  LONG count = 0;
  return static_cast<IStaticCollection*>(object)->get_Count(&count);
}

class LifetimeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterWithCommand(VANTREL_MODULE_FILE); }
  void SetUp() override {
    // The library as the activation loaded it (the same handle).
    ComPtr<IDispatch> first = CreateByProgId(u"Palvio.M3DDescr");
    handle_ = dlopen(VANTREL_MODULE_FILE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle_, nullptr);
    canUnload_ = reinterpret_cast<HRESULT (*)()>(dlsym(handle_, "DllCanUnloadNow"));
    ASSERT_NE(canUnload_, nullptr);
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }

  // Builds a scene with make, releases its objects in every order and probes
  // what is left after each release. objects[0] is the descriptor: while it
  // is held every probe answers S_OK, afterwards the others answer
  // RPC_E_DISCONNECTED.
  void ReleaseInEveryOrder(const std::function<std::vector<Held>()>& make) {
    std::vector<size_t> order(make().size());
    std::iota(order.begin(), order.end(), 0);
    size_t orders = 0;
    do {
      std::vector<Held> scene = make();
      ASSERT_EQ(scene.size(), order.size());
      std::string trace;
      for (size_t released : order) {
        trace += std::string(trace.empty() ? "" : ", ") + scene[released].name;
        scene[released].object.reset();
        const bool descriptorHeld = scene[0].object.get() != nullptr;
        for (Held& held : scene) {
          if (!held.object || &held == &scene[0]) continue;
          EXPECT_EQ(held.probe(held.object.get()), descriptorHeld ? S_OK : RPC_E_DISCONNECTED)
              << held.name << " after releasing " << trace;
        }
        if (HasFailure()) return;
      }
      EXPECT_EQ(canUnload_(), S_OK) << "after releasing " << trace;
      ++orders;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_GT(orders, 1u);
  }

  void* handle_ = nullptr;
  HRESULT (*canUnload_)() = nullptr;
};

// An enumerator over a collection property, advanced once, and its clone.
void AddEnumeratorAndClone(std::vector<Held>& scene, IDispatch* collection) {
  Var enumVar;
  EXPECT_EQ(Invoke(collection, u"_NewEnum", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, enumVar.put()), S_OK);
  ComPtr<IEnumVARIANT> enumerator;
  EXPECT_EQ(enumVar->punkVal->QueryInterface(IID_IEnumVARIANT, enumerator.put_void()), S_OK);
  VARIANT skipped;
  VariantInit(&skipped);
  EXPECT_EQ(enumerator->Next(1, &skipped, nullptr), S_OK);
  VariantClear(&skipped);
  ComPtr<IEnumVARIANT> clone;
  EXPECT_EQ(enumerator->Clone(clone.put()), S_OK);
  scene.push_back({"enumerator", ComPtr<IUnknown>(enumerator.get()), ProbeEnumerator});
  scene.push_back({"clone", ComPtr<IUnknown>(clone.get()), ProbeEnumerator});
}

TEST_F(LifetimeTest, OneBodyDescriptorAndEverythingItHandsOut) {
  ReleaseInEveryOrder([] {
    std::vector<Held> scene;
    ComPtr<IDispatch> m3d = CreateByProgId(u"Palvio.M3DDescr");
    ComPtr<IDispatch> leo = CallForObject(m3d.get(), u"AddLEODescr");
    ComPtr<IDispatch> texture = CallForObject(m3d.get(), u"AddTextureDescr");
    ComPtr<IDispatch> preview = CallForObject(m3d.get(), u"AddPreview");
    ComPtr<IDispatch> leos = GetObject(m3d.get(), u"LEODescrs");
    scene.push_back({"M3DDescr", ComPtr<IUnknown>(m3d.get()), [](IUnknown*) { return S_OK; }});
    scene.push_back({"LEODescrs", ComPtr<IUnknown>(leos.get()), ProbeCount});
    scene.push_back({"LEO", ComPtr<IUnknown>(leo.get()), ProbeName});
    scene.push_back({"texture", ComPtr<IUnknown>(texture.get()), ProbeName});
    scene.push_back({"preview", ComPtr<IUnknown>(preview.get()), [](IUnknown* object) {
                       Var size;
                       return Get(static_cast<IDispatch*>(object), u"Size", &size);
                     }});
    AddEnumeratorAndClone(scene, leos.get());
    return scene;
  });
}

TEST_F(LifetimeTest, CompositeDataItemAndTheChildrenOfTheDataItem) {
  ReleaseInEveryOrder([] {
    std::vector<Held> scene;
    ComPtr<IDispatch> m4d = CreateByProgId(u"Palvio.M4DDescr");
    ComPtr<IDispatch> item = CallForObject(m4d.get(), u"AddDataItemDescr");
    ComPtr<IDispatch> items = GetObject(m4d.get(), u"DataItemDescrs");
    ComPtr<IDispatch> leo = CallForObject(item.get(), u"AddLEODescr");
    ComPtr<IDispatch> texture = CallForObject(item.get(), u"AddTextureDescr");
    ComPtr<IDispatch> itemLeos = GetObject(item.get(), u"LEODescrs");
    scene.push_back({"M4DDescr", ComPtr<IUnknown>(m4d.get()), [](IUnknown*) { return S_OK; }});
    scene.push_back({"DataItemDescrs", ComPtr<IUnknown>(items.get()), ProbeCount});
    scene.push_back({"data item", ComPtr<IUnknown>(item.get()), ProbeName});
    scene.push_back({"item LEODescrs", ComPtr<IUnknown>(itemLeos.get()), ProbeCount});
    scene.push_back({"item LEO", ComPtr<IUnknown>(leo.get()), ProbeName});
    scene.push_back({"item texture", ComPtr<IUnknown>(texture.get()), ProbeName});
    AddEnumeratorAndClone(scene, itemLeos.get());
    return scene;
  });
}

// Children of a removed data item, and of a composite reloaded under them,
// let go of their records but stay callable.
TEST_F(LifetimeTest, RemovalAndReloadDisconnectTheDataItemsChildren) {
  for (const char* how : {"remove", "reload"}) {
    SCOPED_TRACE(how);
    ComPtr<IDispatch> m4d = CreateByProgId(u"Palvio.M4DDescr");
    ComPtr<IDispatch> item = CallForObject(m4d.get(), u"AddDataItemDescr");
    ComPtr<IDispatch> leo = CallForObject(item.get(), u"AddLEODescr");
    ComPtr<IDispatch> itemLeos = GetObject(item.get(), u"LEODescrs");
    std::vector<Held> scene;
    AddEnumeratorAndClone(scene, itemLeos.get());
    if (std::string(how) == "remove") {
      ASSERT_EQ(Call(m4d.get(), u"RemoveDataItemDescrByIndex", {Var::I4(0)}), S_OK);
    } else {
      Var bytes;
      ASSERT_EQ(Call(m4d.get(), u"SaveSafeArray", {}, &bytes), S_OK);
      ASSERT_EQ(Call(m4d.get(), u"LoadSafeArray", {bytes}), S_OK);
    }
    EXPECT_EQ(ProbeName(item.get()), RPC_E_DISCONNECTED);
    EXPECT_EQ(ProbeName(leo.get()), RPC_E_DISCONNECTED);
    EXPECT_EQ(ProbeCount(itemLeos.get()), RPC_E_DISCONNECTED);
    for (Held& held : scene) EXPECT_EQ(held.probe(held.object.get()), RPC_E_DISCONNECTED) << held.name;
    Var parent;
    EXPECT_EQ(Get(item.get(), u"Parent", &parent), RPC_E_DISCONNECTED);
    m4d.reset();
    EXPECT_EQ(ProbeName(leo.get()), RPC_E_DISCONNECTED);
  }
}

}  // namespace
