// The server module: one CVantrelModule per loaded library, with the count of
// live objects and locks that decides whether the library may be unloaded,
// the class object table, registration, and the lazily loaded type
// information that every automation object's IDispatch uses.
#pragma once

#include <atomic>
#include <cassert>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "VantrelLib.h"
#include "platform/typelib/typelib.h"

class CClassFactory;

// Creates an object of a class (not aggregated) and queries it for riid;
// the object is destroyed when the query fails.
using InstanceCreator = HRESULT (*)(REFIID riid, void** out);

struct ClassTableEntry {
  const CLSID* clsid;
  UINT registrationResource;  // "REGISTRY" script of the class
  // Null while the class's object is not part of this build: the class
  // registers, but its class object is not available.
  InstanceCreator create;
};

class CVantrelModule {
 public:
  static constexpr const char16_t* kAppId = u"{190E1424-F07F-4F65-917F-86CC90E07548}";
  static constexpr UINT kAppIdResource = 101;
  static constexpr size_t kMaxPath = 260;

  // classes: in table order; moduleAddress: any address inside the module
  // whose file holds the resources (the module's path is found from it);
  // libid and version: the type library whose type information the objects'
  // IDispatch uses.
  CVantrelModule(std::span<const ClassTableEntry> classes, const void* moduleAddress,
                 const GUID& libid = LIBID_VantrelLib, WORD major = 1, WORD minor = 1);
  ~CVantrelModule();
  CVantrelModule(const CVantrelModule&) = delete;
  CVantrelModule& operator=(const CVantrelModule&) = delete;

  LONG Lock() { return ++lockCount_; }
  // Every Unlock answers an earlier Lock: the count never goes below zero.
  LONG Unlock() {
    const LONG count = --lockCount_;
    assert(count >= 0);
    return count;
  }
  LONG GetLockCount() const { return lockCount_.load(); }

  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** out);
  HRESULT CanUnloadNow() const { return lockCount_.load() == 0 ? S_OK : S_FALSE; }
  HRESULT RegisterServer();
  HRESULT UnregisterServer();

  // Run when the module goes away, in reverse order of adding.
  void AddTermFunc(std::function<void()> func);

  // The type information of an interface of VantrelLib: loaded on first use
  // from the registered library (version 1.1, the caller's locale) under the
  // module lock and kept until unload. While the library is not registered,
  // the type library embedded in the module file (resource 1) serves.
  HRESULT GetTypeInfo(REFIID iid, LCID lcid, ITypeInfo** info);

  // The full path of the module's file; 0x8007007A when it needs 260 or more
  // characters.
  HRESULT GetModulePath(std::u16string* path) const;

 private:
  HRESULT FindTypeInfo(REFIID iid, LCID lcid, ITypeInfo** info);
  // The module file's own type library, when it is the objects' library.
  HRESULT LoadEmbeddedTypeLib(ITypeLib** lib);
  HRESULT RunScript(const std::u16string& modulePath, UINT resource, bool reg);

  std::atomic<LONG> lockCount_{0};
  std::recursive_mutex moduleLock_;
  std::span<const ClassTableEntry> classes_;
  std::vector<CClassFactory*> factories_;  // one per entry, created on first request
  const void* moduleAddress_;
  GUID libid_;
  WORD major_, minor_;
  std::vector<std::function<void()>> termFuncs_;
  ITypeLib* typeLib_ = nullptr;
  std::map<std::u16string, ITypeInfo*> typeInfos_;  // by IID text
};

// The module of this library (libvantrel.so, or the test module a test
// builds from these sources).
CVantrelModule& GetModule();

// Holds one lock on the module for the lifetime of an automation object.
class CModuleLockHolder {
 public:
  CModuleLockHolder() { GetModule().Lock(); }
  ~CModuleLockHolder() { GetModule().Unlock(); }
  CModuleLockHolder(const CModuleLockHolder&) = delete;
  CModuleLockHolder& operator=(const CModuleLockHolder&) = delete;
};

// IDispatch of an automation object: the standard dispatch over the type
// information of its interface `Interface` (IID *piid) in VantrelLib.
template <class Interface, const IID* piid>
class CDispatchImpl : public Interface {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return GetModule().GetTypeInfo(*piid, lcid, info);
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    ComPtr<ITypeInfo> info;
    HRESULT hr = GetModule().GetTypeInfo(*piid, lcid, info.put());
    if (FAILED(hr)) return hr;
    return DispGetIDsOfNames(info.get(), names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ComPtr<ITypeInfo> info;
    HRESULT hr = GetModule().GetTypeInfo(*piid, lcid, info.put());
    if (FAILED(hr)) return hr;
    return DispInvoke(static_cast<Interface*>(this), info.get(), id, flags, params, result, excepInfo, argErr);
  }

 protected:
  ~CDispatchImpl() = default;
};
