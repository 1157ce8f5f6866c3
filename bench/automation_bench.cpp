// The descriptor object at scale, driven late-bound as a host drives it: a
// document of N LEOs and N/10 textures loaded from a file and from a byte
// array (each with the rebuild of its collections), Count, Item(i) over all LEOs, enumeration with
// Next(100), and a property get on each LEO through Invoke. Run at two sizes:
// the per-element counters (seconds per element) stay flat when the costs
// are linear. Compare them with the bare Invoke of invoke_bench.cpp.
//
// The type library is registered into a registry folder of its own, never
// the user's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "automation/m3d_descr.h"
#include "model/model3d_descr.h"
#include "platform/com/utf.h"

namespace {

namespace fs = std::filesystem;

const fs::path& ScratchFolder() {
  static const fs::path folder = [] {
    char pattern[] = "/tmp/vantrel-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    setenv("VANTREL_REGISTRY", made, 1);
    ComPtr<ITypeLib> lib;
    const std::u16string tlb = FromUtf8(VANTREL_TYPELIB_FILE);
    if (FAILED(LoadTypeLib(tlb.c_str(), lib.put())) || FAILED(RegisterTypeLib(lib.get(), tlb.c_str(), u""))) {
      std::fprintf(stderr, "cannot register %s\n", VANTREL_TYPELIB_FILE);
      std::abort();
    }
    return fs::path(made);
  }();
  return folder;
}

struct ScratchCleanup {
  ~ScratchCleanup() {
    std::error_code ignored;
    fs::remove_all(ScratchFolder(), ignored);
  }
} cleanup;

// A 24-bit BMP of 4 x 4 pixels, the picture of every texture.
std::vector<uint8_t> SmallBmp() {
  std::vector<uint8_t> bmp(54 + 48, 0x7F);
  const uint8_t header[] = {'B', 'M', 102, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  40,
                            0,   0,   0,   4, 0, 0, 0, 4, 0, 0, 0,  1, 0, 24, 0};
  std::copy(std::begin(header), std::end(header), bmp.begin());
  std::fill(bmp.begin() + 30, bmp.begin() + 54, 0);
  return bmp;
}

// The M3D file of leos LEOs and leos / 10 textures, written once per size.
const std::u16string& DocumentFile(int leos) {
  static std::map<int, std::u16string> files;
  auto found = files.find(leos);
  if (found != files.end()) return found->second;
  const fs::path bmp = ScratchFolder() / "texture.bmp";
  if (!fs::exists(bmp)) {
    std::vector<uint8_t> bytes = SmallBmp();
    FILE* f = std::fopen(bmp.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  CModel3DDescr document;
  CLightEmittingObjData* leo = document.CreateLeoData();
  for (int i = 0; i < leos; ++i) {
    CLightEmittingObjData::CLEOData* record = leo->AddRecord();
    record->Name = u"LEO " + FromUtf8(std::to_string(i));
    record->Position[0] = i;
  }
  const std::u16string picture = FromUtf8(bmp.string());
  for (int i = 0; i < leos / 10; ++i)
    if (FAILED(document.AddTexture()->LoadFromFile(picture.c_str()))) std::abort();
  std::u16string path = FromUtf8((ScratchFolder() / ("leos" + std::to_string(leos) + ".m3d")).string());
  if (FAILED(document.SaveToFile(path.c_str()))) std::abort();
  return files[leos] = path;
}

ComPtr<IDispatch> NewDescriptor() {
  ComPtr<IDispatch> object;
  if (FAILED(CM3DDescr::CreateInstance(IID_IDispatch, object.put_void()))) std::abort();
  return object;
}

DISPID IdOf(IDispatch* object, const char16_t* name) {
  std::u16string n(name);
  LPOLESTR names[] = {n.data()};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) std::abort();
  return id;
}

HRESULT InvokeGet(IDispatch* object, DISPID id, VARIANT* result, VARIANT* argument = nullptr) {
  DISPPARAMS params{argument, nullptr, argument ? 1u : 0u, 0};
  return object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, result, nullptr, nullptr);
}

// A descriptor with the document of leos LEOs loaded, and its LEO collection.
struct Loaded {
  explicit Loaded(int leos) : descriptor(NewDescriptor()) {
    BSTR path = SysAllocString(DocumentFile(leos).c_str());
    ComPtr<IM3DDescr> m3d;
    descriptor.As(IID_IM3DDescr, &m3d);
    if (FAILED(m3d->LoadFile(path))) std::abort();
    SysFreeString(path);
    m3d->get_LEODescrs(collection.put());
  }
  ComPtr<IDispatch> descriptor;
  ComPtr<IDispatch> collection;
};

void PerElement(benchmark::State& state, int64_t elements) {
  state.SetItemsProcessed(state.iterations() * elements);
  state.counters["per_element"] = benchmark::Counter(
      static_cast<double>(elements), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LoadFileWithResync(benchmark::State& state) {
  const int leos = static_cast<int>(state.range(0));
  BSTR path = SysAllocString(DocumentFile(leos).c_str());
  ComPtr<IDispatch> descriptor = NewDescriptor();
  ComPtr<IM3DDescr> m3d;
  descriptor.As(IID_IM3DDescr, &m3d);
  for (auto _ : state)
    if (FAILED(m3d->LoadFile(path))) state.SkipWithError("LoadFile failed");
  SysFreeString(path);
  PerElement(state, leos + leos / 10);
}

// The same load from the byte array a host holds: the document's reading and
// the rebuild without the file system.
void BM_LoadSafeArrayWithResync(benchmark::State& state) {
  const int leos = static_cast<int>(state.range(0));
  Loaded source(leos);
  ComPtr<IM3DDescr2> m3d;
  source.descriptor.As(IID_IM3DDescr2, &m3d);
  VARIANT bytes;
  VariantInit(&bytes);
  if (FAILED(m3d->SaveSafeArray(&bytes))) std::abort();
  ComPtr<IDispatch> target = NewDescriptor();
  ComPtr<IM3DDescr2> loaded;
  target.As(IID_IM3DDescr2, &loaded);
  for (auto _ : state)
    if (FAILED(loaded->LoadSafeArray(&bytes))) state.SkipWithError("LoadSafeArray failed");
  VariantClear(&bytes);
  PerElement(state, leos + leos / 10);
}

void BM_Count(benchmark::State& state) {
  Loaded loaded(static_cast<int>(state.range(0)));
  const DISPID count = IdOf(loaded.collection.get(), u"Count");
  for (auto _ : state) {
    VARIANT result;
    VariantInit(&result);
    InvokeGet(loaded.collection.get(), count, &result);
    benchmark::DoNotOptimize(result.lVal);
  }
}

void BM_ItemOverAll(benchmark::State& state) {
  const int leos = static_cast<int>(state.range(0));
  Loaded loaded(leos);
  for (auto _ : state) {
    for (int i = 0; i < leos; ++i) {
      VARIANT index, result;
      VariantInit(&result);
      index.vt = VT_I4;
      index.lVal = i;
      InvokeGet(loaded.collection.get(), DISPID_VALUE, &result, &index);
      VariantClear(&result);
    }
  }
  PerElement(state, leos);
}

void BM_EnumerateNext100(benchmark::State& state) {
  const int leos = static_cast<int>(state.range(0));
  Loaded loaded(leos);
  ComPtr<IStaticCollection> collection;
  loaded.collection.As(IID_IStaticCollection, &collection);
  VARIANT batch[100];
  for (auto _ : state) {
    ComPtr<IUnknown> unknown;
    collection->_NewEnum(unknown.put());
    ComPtr<IEnumVARIANT> enumerator;
    unknown.As(IID_IEnumVARIANT, &enumerator);
    ULONG fetched = 0;
    int seen = 0;
    do {
      enumerator->Next(100, batch, &fetched);
      for (ULONG i = 0; i < fetched; ++i) VariantClear(&batch[i]);
      seen += static_cast<int>(fetched);
    } while (fetched == 100);
    if (seen != leos) state.SkipWithError("enumeration missed elements");
  }
  PerElement(state, leos);
}

void BM_LeoPropertyGetThroughInvoke(benchmark::State& state) {
  const int leos = static_cast<int>(state.range(0));
  Loaded loaded(leos);
  ComPtr<IStaticCollection> collection;
  loaded.collection.As(IID_IStaticCollection, &collection);
  std::vector<ComPtr<IDispatch>> children;
  for (int i = 0; i < leos; ++i) {
    VARIANT index, item;
    VariantInit(&item);
    index.vt = VT_I4;
    index.lVal = i;
    collection->get_Item(index, &item);
    children.push_back(ComPtr<IDispatch>::Adopt(item.pdispVal));
  }
  const DISPID name = IdOf(children[0].get(), u"Name");
  for (auto _ : state) {
    for (const ComPtr<IDispatch>& child : children) {
      VARIANT result;
      VariantInit(&result);
      InvokeGet(child.get(), name, &result);
      VariantClear(&result);
    }
  }
  PerElement(state, leos);
}

}  // namespace

BENCHMARK(BM_LoadFileWithResync)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSafeArrayWithResync)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Count)->Arg(1000)->Arg(10000);
BENCHMARK(BM_ItemOverAll)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumerateNext100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeoPropertyGetThroughInvoke)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
