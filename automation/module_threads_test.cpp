// The module's shared state used from several threads at once: its lock
// count, the exports DllGetClassObject and DllCanUnloadNow, activation
// through the registry, and the registry store. The checks hold in any
// build; a build with ThreadSanitizer (label tsan) also reports the races.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "automation/module.h"
#include "platform/activation/activation.h"
#include "platform/activation/activation_registry.h"
#include "platform/registry/registry.h"

namespace {

// Also the number of registry values expected at the end, since each thread writes one name of its
// own.
constexpr int kThreads = 8;
constexpr int kRounds = 100;

using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT (*)();

// Runs body(thread) on kThreads threads started together.
template <class Body>
void OnThreads(Body body) {
  // Threads spin on this flag, so the early ones do not finish before the last one exists and the
  // bodies really overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // t is captured by value because the loop goes on changing it; everything else is captured by
  // reference.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      body(t);
    });
  go = true;
  // Joining here keeps body and go alive for as long as a thread can use them.
  for (std::thread& thread : threads) thread.join();
}

TEST(ModuleThreads, ClassObjectsActivationAndLocksFromManyThreads) {
  void* handle = dlopen(VANTREL_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
  auto unreg = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllUnregisterServer"));
  auto getClassObject = reinterpret_cast<GetClassObjectFunction>(dlsym(handle, "DllGetClassObject"));
  auto canUnloadNow = reinterpret_cast<CanUnloadNowFunction>(dlsym(handle, "DllCanUnloadNow"));
  ASSERT_TRUE(reg && unreg && getClassObject && canUnloadNow);
  ASSERT_EQ(reg(), S_OK);
  // Looked up once before the threads start; they only read it.
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"Vantrel.TestObject", &clsid), S_OK);

  // Threads count failures here, and the main thread asserts once they are joined.
  std::atomic<int> failures{0};
  OnThreads([&](int) {
    for (int round = 0; round < kRounds; ++round) {
      ComPtr<IClassFactory> factory;
      ComPtr<IUnknown> direct, activated;
      // The chain stops at the first wrong answer, so a round adds at most one failure. S_FALSE is
      // certain at canUnloadNow, whatever the other threads do, because this thread itself holds a
      // lock and two objects at that moment.
      if (getClassObject(clsid, IID_IClassFactory, factory.put_void()) != S_OK ||
          factory->CreateInstance(nullptr, IID_IUnknown, direct.put_void()) != S_OK ||
          factory->LockServer(TRUE) != S_OK ||
          CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, activated.put_void()) != S_OK ||
          canUnloadNow() != S_FALSE || factory->LockServer(FALSE) != S_OK)
        ++failures;
    }
  });
  EXPECT_EQ(failures.load(), 0);
  // Every object, class object and server lock is gone again.
  EXPECT_EQ(canUnloadNow(), S_OK);

  // unreg points into the module, so it has to run before the module is unloaded.
  ASSERT_EQ(unreg(), S_OK);
  CoFreeUnusedLibraries();
  dlclose(handle);
}

TEST(ModuleThreads, RegistryStoreFromManyThreads) {
  const std::u16string key = u"Software\\Vantrel\\Threads";
  std::atomic<int> failures{0};
  OnThreads([&](int thread) {
    // Thread 0 writes ValueA and thread 7 ValueH: one shared key, but no shared value.
    const std::u16string name = u"Value" + std::u16string(1, char16_t(u'A' + thread));
    for (DWORD round = 0; round < kRounds; ++round) {
      HKEY handle = nullptr;
      if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                          nullptr) != ERROR_SUCCESS) {
        ++failures;
        continue;
      }
      // size goes in as the buffer size and comes back as the length read, so it is set anew in
      // each round.
      DWORD read = 0, size = sizeof read, type = 0;
      // No other thread writes this name, so the value read back must be this round's.
      if (RegSetValueExW(handle, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&round), sizeof round) !=
              ERROR_SUCCESS ||
          RegQueryValueExW(handle, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&read), &size) !=
              ERROR_SUCCESS ||
          type != REG_DWORD || read != round)
        ++failures;
      RegCloseKey(handle);
    }
  });
  EXPECT_EQ(failures.load(), 0);
  HKEY handle = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle), ERROR_SUCCESS);
  DWORD values = 0;
  EXPECT_EQ(RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // The 100 writes of a thread replace one value: 8 names give 8 values, not 800.
  EXPECT_EQ(values, DWORD{kThreads});
  RegCloseKey(handle);
  // Removes the key, so that values of this run cannot disturb the count in a later one.
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

}  // namespace
