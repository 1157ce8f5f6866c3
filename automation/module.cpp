#include "automation/module.h"

#include "automation/class_factory.h"
#include "platform/com/guarded_call.h"
#include "platform/activation/activation_registry.h"
#include "platform/registry/module_resources.h"
#include "platform/registry/registrar.h"
#include "platform/typelib/thread_locale.h"

CVantrelModule::CVantrelModule(std::span<const ClassTableEntry> classes, const void* moduleAddress, const GUID& libid,
                               WORD major, WORD minor)
    : classes_(classes),
      factories_(classes.size(), nullptr),
      moduleAddress_(moduleAddress),
      libid_(libid),
      major_(major),
      minor_(minor) {
  // Releases the cached type information at unload.
  AddTermFunc([this] {
    for (auto& [iid, info] : typeInfos_) info->Release();
    typeInfos_.clear();
    if (typeLib_) typeLib_->Release();
    typeLib_ = nullptr;
  });
}

CVantrelModule::~CVantrelModule() {
  for (auto it = termFuncs_.rbegin(); it != termFuncs_.rend(); ++it) (*it)();
  for (CClassFactory* factory : factories_)
    if (factory) factory->Release();
}

void CVantrelModule::AddTermFunc(std::function<void()> func) {
  std::lock_guard<std::recursive_mutex> guard(moduleLock_);
  termFuncs_.push_back(std::move(func));
}

HRESULT CVantrelModule::GetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (size_t i = 0; i < classes_.size(); ++i) {
    if (!IsEqualCLSID(*classes_[i].clsid, clsid)) continue;
    if (!classes_[i].create) return CLASS_E_CLASSNOTAVAILABLE;
    CClassFactory* factory = nullptr;
    {
      std::lock_guard<std::recursive_mutex> guard(moduleLock_);
      if (!factories_[i]) {
        const HRESULT made = GuardAllocation([&] { factories_[i] = new CClassFactory(this, classes_[i].create); });
        if (FAILED(made)) return made;
      }
      factory = factories_[i];
    }
    HRESULT hr = factory->QueryInterface(riid, out);
    if (SUCCEEDED(hr) && !*out) return CLASS_E_CLASSNOTAVAILABLE;
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CVantrelModule::GetModulePath(std::u16string* path) const {
  HRESULT hr = GetModulePathOfAddress(moduleAddress_, path);
  if (FAILED(hr)) return hr;
  // The original reads the path into room for 260 characters.
  if (path->size() >= kMaxPath) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  return S_OK;
}

HRESULT CVantrelModule::RunScript(const std::u16string& modulePath, UINT resource, bool reg) {
  std::vector<uint8_t> script;
  HRESULT hr = LoadModuleResource(modulePath, u"REGISTRY", resource, &script);
  if (FAILED(hr)) return hr;
  std::u16string quoted;
  for (char16_t c : modulePath) {
    quoted += c;
    if (c == u'\'') quoted += u'\'';
  }
  RegistrarReplacements replacements = {
      {u"APPID", kAppId}, {u"Module", quoted}, {u"Module_Raw", modulePath}};
  return RunRegistrationScriptBytes(script.data(), script.size(), replacements, reg, nullptr);
}

namespace {

// Switches the thread to the system default locale until destroyed.
class SystemLocaleScope {
 public:
  SystemLocaleScope() : saved_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocaleScope() { SetThreadLocale(saved_); }

 private:
  LCID saved_;
};

// The type library of the module file: resource 1 of the module, else the
// ".tlb" file beside it.
HRESULT LoadModuleTypeLib(const std::u16string& modulePath, ITypeLib** lib, std::u16string* loadedFrom) {
  HRESULT hr = LoadTypeLib(modulePath.c_str(), lib);
  *loadedFrom = modulePath;
  if (SUCCEEDED(hr)) return hr;
  size_t dot = modulePath.find_last_of(u'.');
  size_t slash = modulePath.find_last_of(u"\\/");
  std::u16string tlb =
      (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash) ? modulePath.substr(0, dot)
                                                                                       : modulePath) +
      u".tlb";
  HRESULT second = LoadTypeLib(tlb.c_str(), lib);
  if (FAILED(second)) return hr;
  *loadedFrom = tlb;
  return second;
}

}  // namespace

HRESULT CVantrelModule::RegisterServer() {
  SystemLocaleScope locale;
  RegistrationTurn turn;  // scripts and type library as one, against other (un)registrations
  std::u16string path;
  HRESULT hr = GetModulePath(&path);
  if (FAILED(hr)) return hr;
  hr = RunScript(path, kAppIdResource, true);
  if (FAILED(hr)) return hr;
  for (const ClassTableEntry& entry : classes_) {
    hr = RunScript(path, entry.registrationResource, true);
    if (FAILED(hr)) return hr;
  }
  ComPtr<ITypeLib> lib;
  std::u16string libPath;
  hr = LoadModuleTypeLib(path, lib.put(), &libPath);
  if (FAILED(hr)) return hr;
  return RegisterTypeLib(lib.get(), libPath.c_str(), u"");
}

HRESULT CVantrelModule::UnregisterServer() {
  SystemLocaleScope locale;
  RegistrationTurn turn;  // scripts and type library as one, against other (un)registrations
  std::u16string path;
  HRESULT hr = GetModulePath(&path);
  if (FAILED(hr)) return hr;
  for (const ClassTableEntry& entry : classes_) {
    hr = RunScript(path, entry.registrationResource, false);
    if (FAILED(hr)) return hr;
  }
  ComPtr<ITypeLib> lib;
  std::u16string libPath;
  hr = LoadModuleTypeLib(path, lib.put(), &libPath);
  if (FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  hr = lib->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  TLIBATTR a = *attr;
  lib->ReleaseTLibAttr(attr);
  hr = UnRegisterTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, a.syskind);
  if (FAILED(hr)) return hr;
  return RunScript(path, kAppIdResource, false);
}

HRESULT CVantrelModule::GetTypeInfo(REFIID iid, LCID lcid, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  std::lock_guard<std::recursive_mutex> guard(moduleLock_);
  return GuardAllocation([&]() -> HRESULT { return FindTypeInfo(iid, lcid, info); });
}

// GetTypeInfo under the module lock.
HRESULT CVantrelModule::FindTypeInfo(REFIID iid, LCID lcid, ITypeInfo** info) {
  std::u16string key = GuidText(iid);
  auto it = typeInfos_.find(key);
  if (it == typeInfos_.end()) {
    if (!typeLib_) {
      HRESULT hr = LoadRegTypeLib(libid_, major_, minor_, lcid, &typeLib_);
      // An unregistered library still describes its objects: the type
      // library embedded in the module file serves, so that a host that
      // takes the class objects straight from the library (no registration)
      // can call them by name. The original server reads only the
      // registered library and fails here; with the library registered both
      // behave the same.
      if (hr == TYPE_E_LIBNOTREGISTERED) hr = LoadEmbeddedTypeLib(&typeLib_);
      if (FAILED(hr)) return hr;
    }
    ComPtr<ITypeInfo> loaded;
    HRESULT hr = typeLib_->GetTypeInfoOfGuid(iid, loaded.put());
    if (FAILED(hr)) return hr;
    it = typeInfos_.emplace(key, loaded.get()).first;
    loaded.detach();  // the cache holds it now
  }
  it->second->AddRef();
  *info = it->second;
  return S_OK;
}

HRESULT CVantrelModule::LoadEmbeddedTypeLib(ITypeLib** lib) {
  *lib = nullptr;
  std::u16string path;
  HRESULT hr = GetModulePath(&path);
  if (FAILED(hr)) return hr;
  ComPtr<ITypeLib> loaded;
  hr = LoadTypeLib(path.c_str(), loaded.put());
  if (FAILED(hr)) return TYPE_E_LIBNOTREGISTERED;
  // Only the library the objects are described by will do.
  TLIBATTR* attr = nullptr;
  hr = loaded->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  const bool same = IsEqualGUID(attr->guid, libid_) && attr->wMajorVerNum == major_ && attr->wMinorVerNum >= minor_;
  loaded->ReleaseTLibAttr(attr);
  if (!same) return TYPE_E_LIBNOTREGISTERED;
  *lib = loaded.detach();
  return S_OK;
}
