// LoadTypeLib, LoadRegTypeLib, RegisterTypeLib and UnRegisterTypeLib.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/com/guarded_call.h"
#include "platform/activation/activation_registry.h"
#include "platform/com/owners.h"
#include "platform/com/utf.h"
#include "platform/registry/module_resources.h"
#include "platform/registry/registry.h"
#include "platform/shell/os_path.h"
#include "platform/shell/regular_file.h"
#include "platform/typelib/typelib_file.h"
#include "platform/typelib/typelib_objects.h"

namespace vantrel::typelib {
// A complete type-library file held in memory. It goes through FromBytes like bytes read from
// disk, so it has to pass the same checks in ReadTypeLibFile.
extern const unsigned char kStandardOleTypeLib[];
extern const size_t kStandardOleTypeLib_size;
}  // namespace vantrel::typelib

using namespace vantrel::typelib;

namespace {

constexpr GUID kLibidStdole = {0x00020430, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Proxy classes of automation interfaces (dual and oleautomation) and of
// dispinterfaces, as the original registers them.
constexpr GUID kPSOAInterface = {0x00020424, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kPSDispatch = {0x00020420, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Built-in bytes, plain files and module resources all end here. The object is built only after
// the whole input was parsed, and the reader's own error code is passed on, so an unknown format
// stays distinct from damaged data.
HRESULT FromBytes(const uint8_t* data, size_t size, ITypeLib** lib) {
  Library library;
  HRESULT hr = ReadTypeLibFile(data, size, &library);
  if (FAILED(hr)) return hr;
  return CreateTypeLibObject(std::move(library), lib);
}

std::u16string Hex(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", value);
  return FromUtf8(buffer);
}

// Both halves are hexadecimal without leading zeros: major 1, minor 10 gives "1.a". LoadRegTypeLib
// reads the key names back with ParseHex, so the two must keep the same base.
std::u16string VersionText(WORD major, WORD minor) { return Hex(major) + u"." + Hex(minor); }

// Any kind not listed, SYS_WIN64 among them, uses the win64 key.
std::u16string PlatformKey(SYSKIND kind) {
  switch (kind) {
    case SYS_WIN16: return u"win16";
    case SYS_WIN32: return u"win32";
    case SYS_MAC: return u"mac";
    default: return u"win64";
  }
}

// Creates the key, with any parents it lacks, and sets one string value in it. A null name sets
// the key's default value.
LSTATUS SetString(HKEY root, const std::u16string& key, const char16_t* name, const std::u16string& value) {
  HKEY handle = nullptr;
  LSTATUS status = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // The size is in bytes and includes the terminating zero: "abc" is stored as (3 + 1) * 2 = 8
  // bytes.
  status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(handle);
  return status;
}

// Copies the names out and closes the key before returning, so callers may delete keys while they
// walk the list. A key that can't be opened gives an empty list, the same as a key without
// subkeys.
std::vector<std::u16string> SubKeys(HKEY root, const std::u16string& key) {
  std::vector<std::u16string> names;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    OLECHAR name[256];
    // RegEnumKeyExW overwrites the length with that of the name it returned, so it must be set to
    // the full buffer again on each round.
    DWORD length = 256;
    if (RegEnumKeyExW(handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  RegCloseKey(handle);
  return names;
}

// Eight digits at most, so the value fits 32 bits, and *value is written only on success. "1F"
// gives 1 * 16 + 15 = 31. The names FLAGS and HELPDIR fail at L and H, which is how callers tell
// locale keys from them.
bool ParseHex(const std::u16string& text, uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char16_t c : text) {
    int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

HRESULT RegistryError(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status)); }

// Accepts both kinds of slash: "C:\libs\a.tlb" gives "C:\libs". A bare file name gives an empty
// folder.
std::u16string FolderOf(const std::u16string& path) {
  size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// The built-in standard OLE library answers its bare file names and the
// path it is registered under; a file of that name in a folder is a file.
bool NamesStandardOleLibrary(const std::u16string& path) {
  if (SameName("stdole2.tlb", path.c_str()) || SameName("stdole32.tlb", path.c_str())) return true;
  const std::u16string root = u"TypeLib\\" + GuidText(kLibidStdole) + u"\\2.0\\0\\";
  for (SYSKIND kind : {SYS_WIN64, SYS_WIN32}) {
    std::u16string registered;
    // An empty registered value is skipped, because SameName would find it equal to an empty path.
    if (ReadRegistryString(HKEY_CLASSES_ROOT, root + PlatformKey(kind), nullptr, &registered) == ERROR_SUCCESS &&
        !registered.empty() && SameName(ToUtf8(registered), path.c_str()))
      return true;
  }
  return false;
}

}  // namespace

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** lib) {
  return GuardAllocation([&]() -> HRESULT {
    if (!file || !lib) return E_INVALIDARG;
    *lib = nullptr;
    std::u16string path(file);
    // Asked before the disk is touched, so these names work with no such file present.
    if (NamesStandardOleLibrary(path)) return FromBytes(kStandardOleTypeLib, kStandardOleTypeLib_size, lib);

    // A path that is not a readable regular file may be "module\N": the type
    // library resource N of a module.
    std::u16string modulePath = path;
    // A plain path to a module means resource 1. Only the "module\N" form below changes the
    // number.
    uint32_t resourceId = 1;
    std::vector<uint8_t> bytes;
    // With "C:\x\a.dll\3" the full path can't be read as a file, so the tail "3" becomes the
    // resource number and "C:\x\a.dll" is read instead.
    if (ReadRegularFile(ResolvePathForOs(path), &bytes) != ERROR_SUCCESS) {
      size_t slash = path.find_last_of(u'\\');
      uint32_t id = 0;
      std::u16string tail = slash == std::u16string::npos ? std::u16string() : path.substr(slash + 1);
      bool digits = !tail.empty() && tail.find_first_not_of(u"0123456789") == std::u16string::npos;
      // Five digits keep the number at 99999 or below, so the sum in the next step can't overflow.
      // A tail with anything but digits means the path was simply not found.
      if (!digits || tail.size() > 5) return TYPE_E_CANTLOADLIBRARY;
      for (char16_t c : tail) id = id * 10 + static_cast<uint32_t>(c - u'0');
      resourceId = id;
      // The slash was found for certain here: without one the tail is empty and the digit test has
      // already returned.
      modulePath = path.substr(0, slash);
      if (ReadRegularFile(ResolvePathForOs(modulePath), &bytes) != ERROR_SUCCESS) return TYPE_E_CANTLOADLIBRARY;
    }
    // These four bytes open an ELF module, whose type library sits in a resource. Other content is
    // taken as the type library itself.
    if (bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F') {
      bytes.clear();
      // The resource is looked up by module path, so the file's own bytes are dropped first and
      // the vector is reused for the result.
      HRESULT hr = LoadModuleResource(modulePath, u"TYPELIB", resourceId, &bytes);
      if (FAILED(hr)) return TYPE_E_CANTLOADLIBRARY;
    }
    return FromBytes(bytes.data(), bytes.size(), lib);
  });
}

HRESULT LoadTypeLibEx(LPCOLESTR file, REGKIND kind, ITypeLib** lib) {
  HRESULT hr = LoadTypeLib(file, lib);
  // Only REGKIND_REGISTER writes to the registry; the other kinds just load.
  if (FAILED(hr) || kind != REGKIND_REGISTER) return hr;
  // The path is registered as the caller gave it. With no help folder passed, RegisterTypeLib
  // derives one from this path.
  hr = RegisterTypeLib(*lib, file, nullptr);
  // A failed registration fails the whole call, so the loaded library is released and the caller
  // gets null and owns nothing.
  if (FAILED(hr)) {
    (*lib)->Release();
    *lib = nullptr;
  }
  return hr;
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib) {
  return GuardAllocation([&]() -> HRESULT {
    if (!lib) return E_INVALIDARG;
    *lib = nullptr;
    std::u16string root = u"TypeLib\\" + GuidText(libid);
    std::u16string best;
    uint32_t bestMinor = 0;
    // Picks the highest minor version with exactly the major asked for. With 1.1, 1.3, 1.a and 2.0
    // registered, a request for 1.2 takes 1.a, since a is 10. Subkeys that don't read as two
    // hexadecimal numbers are passed over.
    for (const std::u16string& version : SubKeys(HKEY_CLASSES_ROOT, root)) {
      size_t dot = version.find(u'.');
      uint32_t vMajor = 0, vMinor = 0;
      if (dot == std::u16string::npos || !ParseHex(version.substr(0, dot), &vMajor) ||
          !ParseHex(version.substr(dot + 1), &vMinor))
        continue;
      if (vMajor != major || vMinor < minor) continue;
      // The empty test lets a version with minor 0 be taken first; comparing with the initial 0
      // alone would refuse it.
      if (best.empty() || vMinor > bestMinor) {
        best = version;
        bestMinor = vMinor;
      }
    }
    if (!best.empty()) {
      // The locale asked for, its primary language, the neutral locale; then
      // whichever locale the version is registered for, so that a library
      // described in one language serves callers of every locale.
      std::vector<std::u16string> locales = {Hex(lcid), Hex(lcid & 0x3FF), u"0"};
      for (const std::u16string& sub : SubKeys(HKEY_CLASSES_ROOT, root + u"\\" + best)) {
        uint32_t value;
        if (ParseHex(sub, &value)) locales.push_back(sub);
      }
      // Locale 0x409 is tried as "409", "9" and "0" before the registered ones, each with win64
      // ahead of win32. The first path found decides: its load result is returned even when it is
      // an error. Repeated locales only repeat a lookup.
      for (const std::u16string& locale : locales)
        for (SYSKIND kind : {SYS_WIN64, SYS_WIN32}) {
          std::u16string path;
          if (ReadRegistryString(HKEY_CLASSES_ROOT, root + u"\\" + best + u"\\" + locale + u"\\" + PlatformKey(kind),
                                 nullptr, &path) == ERROR_SUCCESS)
            return LoadTypeLib(path.c_str(), lib);
        }
    }
    // Reached when no registered path was found, so the standard library loads on a machine where
    // it was never registered.
    if (IsEqualGUID(libid, kLibidStdole) && major == 2)
      return FromBytes(kStandardOleTypeLib, kStandardOleTypeLib_size, lib);
    return TYPE_E_LIBNOTREGISTERED;
  });
}

// Writes the library's keys first, then one Interface key for each automation type. The first
// failed write ends the call, and keys written before it stay.
HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) {
  return GuardAllocation([&]() -> HRESULT {
    if (!lib || !fullPath) return E_INVALIDARG;
    TLIBATTR* attr = nullptr;
    HRESULT hr = lib->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    // Copied so that the description can be given back at once; the structure holds plain values
    // and no pointers.
    TLIBATTR a = *attr;
    lib->ReleaseTLibAttr(attr);
    BStr name, doc;
    lib->GetDocumentation(-1, name.put(), doc.put(), nullptr, nullptr);
    std::u16string description = doc ? doc.str() : name ? std::u16string(name.get()) : u"";

    std::u16string libid = GuidText(a.guid);
    std::u16string key = u"TypeLib\\" + libid + u"\\" + VersionText(a.wMajorVerNum, a.wMinorVerNum);
    std::u16string path(fullPath);
    LSTATUS status = SetString(HKEY_CLASSES_ROOT, key, nullptr, description);
    // The library flags are stored as decimal text, unlike the hexadecimal version and locale in
    // the key names.
    if (status == ERROR_SUCCESS)
      status = SetString(HKEY_CLASSES_ROOT, key + u"\\FLAGS", nullptr,
                         FromUtf8(std::to_string(a.wLibFlags | LIBFLAG_FHASDISKIMAGE)));
    if (status == ERROR_SUCCESS)
      status = SetString(HKEY_CLASSES_ROOT, key + u"\\HELPDIR", nullptr,
                         helpDir ? std::u16string(helpDir) : FolderOf(path));
    // This value is what LoadRegTypeLib and UnRegisterTypeLib look up: the path, under its locale
    // and platform.
    if (status == ERROR_SUCCESS)
      status = SetString(HKEY_CLASSES_ROOT, key + u"\\" + Hex(a.lcid) + u"\\" + PlatformKey(a.syskind), nullptr, path);
    if (status != ERROR_SUCCESS) return RegistryError(status);

    std::u16string version = VersionText(a.wMajorVerNum, a.wMinorVerNum);
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
      ComPtr<ITypeInfo> info;
      if (FAILED(lib->GetTypeInfo(i, info.put()))) continue;
      TYPEATTR* t = nullptr;
      if (FAILED(info->GetTypeAttr(&t))) continue;
      // The three fields are copied before ReleaseTypeAttr, which ends the life of the record t
      // points at.
      GUID iid = t->guid;
      TYPEKIND kind = t->typekind;
      WORD flags = t->wTypeFlags;
      info->ReleaseTypeAttr(t);
      // An interface that is neither dual nor oleautomation gets no key here, and neither do
      // records, enumerations and coclasses.
      bool automation = kind == TKIND_DISPATCH ||
                        (kind == TKIND_INTERFACE && (flags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL)));
      if (!automation) continue;
      BStr typeName;
      info->GetDocumentation(MEMBERID_NIL, typeName.put(), nullptr, nullptr, nullptr);
      std::u16string ikey = u"Interface\\" + GuidText(iid);
      // A dual interface is marshalled through its interface view.
      bool dispatchOnly = kind == TKIND_DISPATCH && !(flags & TYPEFLAG_FDUAL);
      std::u16string proxy = GuidText(dispatchOnly ? kPSDispatch : kPSOAInterface);
      status = SetString(HKEY_CLASSES_ROOT, ikey, nullptr, typeName ? std::u16string(typeName.get()) : u"");
      if (status == ERROR_SUCCESS) status = SetString(HKEY_CLASSES_ROOT, ikey + u"\\ProxyStubClsid", nullptr, proxy);
      if (status == ERROR_SUCCESS) status = SetString(HKEY_CLASSES_ROOT, ikey + u"\\ProxyStubClsid32", nullptr, proxy);
      if (status == ERROR_SUCCESS) status = SetString(HKEY_CLASSES_ROOT, ikey + u"\\TypeLib", nullptr, libid);
      // The same text as the version's key name under TypeLib, so an interface leads straight to
      // its library's key.
      if (status == ERROR_SUCCESS) status = SetString(HKEY_CLASSES_ROOT, ikey + u"\\TypeLib", u"Version", version);
      if (status != ERROR_SUCCESS) return RegistryError(status);
    }
    return S_OK;
  });
}

// Works upward from the leaves: interfaces, platform key, locale, version, library. The path is
// read before anything is deleted, because the library has to be loaded to learn its interfaces.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind) {
  return GuardAllocation([&]() -> HRESULT {
    std::u16string libText = GuidText(libid);
    std::u16string root = u"TypeLib\\" + libText;
    std::u16string versionKey = root + u"\\" + VersionText(major, minor);
    std::u16string platformKey = versionKey + u"\\" + Hex(lcid) + u"\\" + PlatformKey(syskind);
    std::u16string path;
    // A registration that isn't there fails here, with nothing deleted yet.
    if (ReadRegistryString(HKEY_CLASSES_ROOT, platformKey, nullptr, &path) != ERROR_SUCCESS)
      return TYPE_E_REGISTRYACCESS;

    // The interfaces of the library, when it can still be read; else those
    // whose TypeLib key names it.
    std::vector<GUID> interfaces;
    ComPtr<ITypeLib> lib;
    if (SUCCEEDED(LoadTypeLib(path.c_str(), lib.put()))) {
      for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        ComPtr<ITypeInfo> info;
        TYPEATTR* t = nullptr;
        if (FAILED(lib->GetTypeInfo(i, info.put())) || FAILED(info->GetTypeAttr(&t))) continue;
        // Collected without looking at the automation flags; the owner check below decides which
        // keys are really removed.
        if (t->typekind == TKIND_DISPATCH || t->typekind == TKIND_INTERFACE) interfaces.push_back(t->guid);
        info->ReleaseTypeAttr(t);
      }
    }
    for (const GUID& iid : interfaces) {
      std::u16string ikey = u"Interface\\" + GuidText(iid);
      std::u16string owner;
      // An interface key may since have been taken over by another library. It goes only when its
      // TypeLib value names this one, and a key without that value is left alone.
      if (ReadRegistryString(HKEY_CLASSES_ROOT, ikey + u"\\TypeLib", nullptr, &owner) != ERROR_SUCCESS) continue;
      GUID ownerId;
      // Compared as GUIDs, not as text, so the case of the stored digits doesn't matter.
      if (FAILED(CLSIDFromString(owner.c_str(), &ownerId)) || !IsEqualGUID(ownerId, libid)) continue;
      LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, ikey.c_str());
      if (status != ERROR_SUCCESS) return RegistryError(status);
    }

    LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, platformKey.c_str());
    if (status != ERROR_SUCCESS) return RegistryError(status);
    std::u16string localeKey = versionKey + u"\\" + Hex(lcid);
    // A win32 entry beside a removed win64 one keeps the locale key. From here on the deletions
    // are tidying, and their status isn't returned.
    if (SubKeys(HKEY_CLASSES_ROOT, localeKey).empty()) RegDeleteTreeW(HKEY_CLASSES_ROOT, localeKey.c_str());
    // The version goes when no locale is left under it (FLAGS and HELPDIR are
    // not locales).
    bool otherLocale = false;
    for (const std::u16string& sub : SubKeys(HKEY_CLASSES_ROOT, versionKey)) {
      uint32_t value;
      if (ParseHex(sub, &value)) otherLocale = true;
    }
    if (!otherLocale) RegDeleteTreeW(HKEY_CLASSES_ROOT, versionKey.c_str());
    // The library's key stays as long as another version is registered under it.
    if (SubKeys(HKEY_CLASSES_ROOT, root).empty()) RegDeleteTreeW(HKEY_CLASSES_ROOT, root.c_str());
    return S_OK;
  });
}
