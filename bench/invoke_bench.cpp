// Late-bound calls: IDispatch::Invoke over type information against the same
// member called directly through the vtable and through a bare libffi call of
// the same slot (call interface prepared once). Two members of the test
// library: a property get (Count) and a method with three arguments (Sum3:
// long, double, short, double result).
//
// Each iteration runs a batch of each form; the counters are nanoseconds per
// call of each form and the ratios "invoke/ffi" and "invoke/vtable".
#include <benchmark/benchmark.h>
#include <ffi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/com/utf.h"
#include "platform/typelib/testdata/test_object.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 1000;

vantrel::testing::TestObject* MakeObject() {
  ComPtr<ITypeLib> lib;
  ComPtr<ITypeInfo> info;
  if (FAILED(LoadTypeLib(FromUtf8(VANTREL_TYPELIB_TEST_TLB).c_str(), lib.put())) ||
      FAILED(lib->GetTypeInfoOfGuid(IID_ITestObject, info.put()))) {
    std::fprintf(stderr, "cannot load %s\n", VANTREL_TYPELIB_TEST_TLB);
    std::abort();
  }
  return new vantrel::testing::TestObject(info.get());
}

DISPID IdOf(IDispatch* object, const char16_t* name) {
  std::u16string n(name);
  LPOLESTR names[] = {n.data()};
  DISPID id = DISPID_UNKNOWN;
  object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  return id;
}

// The vtable slot of a member function pointer's target in the object.
void* Slot(void* object, size_t index) { return (*static_cast<void***>(object))[index]; }

struct Times {
  double invoke = 0, vtable = 0, ffi = 0;
  int64_t calls = 0;
};

template <class F>
double Time(F&& f) {
  auto start = Clock::now();
  for (int i = 0; i < kBatch; ++i) f();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

void Report(benchmark::State& state, const Times& t) {
  double n = static_cast<double>(t.calls);
  state.counters["invoke_ns"] = t.invoke / n;
  state.counters["vtable_ns"] = t.vtable / n;
  state.counters["ffi_ns"] = t.ffi / n;
  state.counters["invoke/ffi"] = t.invoke / t.ffi;
  state.counters["invoke/vtable"] = t.invoke / t.vtable;
}

void BM_PropertyGet(benchmark::State& state) {
  auto* object = MakeObject();
  ITestObject* itf = object;
  DISPID id = IdOf(itf, u"Count");
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // get_Count: the first slot after IDispatch's seven.
  void* slot = Slot(itf, 7);
  ffi_type* types[] = {&ffi_type_pointer, &ffi_type_pointer};
  ffi_cif cif;
  ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 2, &ffi_type_sint32, types);
  Times t;
  for (auto _ : state) {
    t.invoke += Time([&] {
      VARIANT result;
      VariantInit(&result);
      itf->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
      benchmark::DoNotOptimize(result.lVal);
    });
    t.vtable += Time([&] {
      LONG value = 0;
      benchmark::DoNotOptimize(itf);  // a real virtual call, not one the compiler resolved
      itf->get_Count(&value);
      benchmark::DoNotOptimize(value);
    });
    t.ffi += Time([&] {
      LONG value = 0;
      LONG* out = &value;
      void* self = itf;
      void* args[] = {&self, &out};
      ffi_arg rc;
      ffi_call(&cif, FFI_FN(slot), &rc, args);
      benchmark::DoNotOptimize(value);
    });
    t.calls += kBatch;
  }
  Report(state, t);
  object->Release();
}
BENCHMARK(BM_PropertyGet);

void BM_MethodWithThreeArguments(benchmark::State& state) {
  auto* object = MakeObject();
  ITestObject* itf = object;
  DISPID id = IdOf(itf, u"Sum3");
  // Sum3 is the last member of ITestObject.
  size_t index = 0;
  {
    ComPtr<ITypeInfo> info;
    itf->GetTypeInfo(0, 0, info.put());
    TYPEATTR* attr = nullptr;
    info->GetTypeAttr(&attr);
    index = attr->cbSizeVft / sizeof(void*) - 1;
    info->ReleaseTypeAttr(attr);
  }
  void* slot = Slot(itf, index);
  ffi_type* types[] = {&ffi_type_pointer, &ffi_type_sint32, &ffi_type_double, &ffi_type_sint16, &ffi_type_pointer};
  ffi_cif cif;
  ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 5, &ffi_type_sint32, types);
  VARIANT args[3];
  for (VARIANT& v : args) VariantInit(&v);
  args[2].vt = VT_I4;  // reversed: the first argument last
  args[2].lVal = 1;
  args[1].vt = VT_R8;
  args[1].dblVal = 2.5;
  args[0].vt = VT_I2;
  args[0].iVal = 3;
  DISPPARAMS params{args, nullptr, 3, 0};
  Times t;
  for (auto _ : state) {
    t.invoke += Time([&] {
      VARIANT result;
      VariantInit(&result);
      itf->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
      benchmark::DoNotOptimize(result.dblVal);
    });
    t.vtable += Time([&] {
      double value = 0;
      benchmark::DoNotOptimize(itf);
      itf->Sum3(1, 2.5, 3, &value);
      benchmark::DoNotOptimize(value);
    });
    t.ffi += Time([&] {
      double value = 0;
      double* out = &value;
      void* self = itf;
      LONG a = 1;
      double b = 2.5;
      SHORT c = 3;
      void* argv[] = {&self, &a, &b, &c, &out};
      ffi_arg rc;
      ffi_call(&cif, FFI_FN(slot), &rc, argv);
      benchmark::DoNotOptimize(value);
    });
    t.calls += kBatch;
  }
  Report(state, t);
  object->Release();
}
BENCHMARK(BM_MethodWithThreeArguments);

}  // namespace
