// Module resources: data (the type library, the registration scripts) that the
// build compiles into a shared library as a table of (type, id, bytes) entries,
// exported under the one symbol "vantrel_resource_table". The CMake function
// vantrel_embed_resources (cmake/Resources.cmake) generates that table.
//
// The calls keep the shape of the original module API: a module is opened
// (LoadLibraryExW) or found from an address inside it (GetModuleHandleExW),
// a resource is found by name and type (FindResourceW), and its bytes are
// reached through LoadResource, LockResource and SizeofResource. An HMODULE is
// a handle of the dynamic loader; a null HMODULE stands for the main program.
//
// Opening a module only loads it: its functions are bound lazily and none is
// called, although the loader runs the library's static constructors as any
// load does. The bytes stay valid while the module stays loaded.
//
// Resource types are names compared case-insensitively (ASCII), such as
// "REGISTRY" or "TYPELIB"; an integer type made with MAKEINTRESOURCEW(n) means
// the type named "#n". Resource names are integer ids: MAKEINTRESOURCEW(id) or
// the text "#id". Failures answer null (or FALSE) and set the thread's last
// error: ERROR_MOD_NOT_FOUND, ERROR_RESOURCE_DATA_NOT_FOUND (the module has no
// table), ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND,
// ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

extern "C" {

// One entry of a module's resource table.
struct VantrelResourceEntry {
  const char16_t* type;  // e.g. u"REGISTRY"
  uint32_t id;
  const uint8_t* data;
  uint64_t size;
};

// The table a module exports as vantrel_resource_table.
struct VantrelResourceTable {
  uint32_t magic;    // kVantrelResourceTableMagic
  uint32_t version;  // kVantrelResourceTableVersion
  uint64_t count;
  const VantrelResourceEntry* entries;
};

}  // extern "C"

constexpr uint32_t kVantrelResourceTableMagic = 0x53525456;  // "VTRS" in memory
constexpr uint32_t kVantrelResourceTableVersion = 1;
#define VANTREL_RESOURCE_TABLE_SYMBOL "vantrel_resource_table"

struct HRSRC__;
using HRSRC = HRSRC__*;

#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(static_cast<uint16_t>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<uintptr_t>(p) >> 16) == 0)

// Flags of LoadLibraryExW; every load is a lazy, local load.
constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;

// Flags of GetModuleHandleExW.
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x00000001;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x00000002;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x00000004;

// Loads the shared library at path (`\` or `/` separators; a name without a
// folder is searched as the dynamic loader searches). file must be null.
PLATFORM_API HMODULE LoadLibraryExW(LPCWSTR path, HANDLE file, DWORD flags);
PLATFORM_API HMODULE LoadLibraryW(LPCWSTR path);
PLATFORM_API BOOL FreeLibrary(HMODULE module);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, nameOrAddress is an address in
// the module (a function or variable of it); otherwise it is the file name of
// a module already loaded (null: the main program). Unless the flags say
// UNCHANGED_REFCOUNT, the handle must be released with FreeLibrary. PIN keeps
// the module loaded until the process ends.
PLATFORM_API BOOL GetModuleHandleExW(DWORD flags, LPCWSTR nameOrAddress, HMODULE* module);
// The full path of the module's file. A buffer of size characters that cannot
// hold it and its terminator receives size - 1 characters and the terminator;
// the call then answers size and sets ERROR_INSUFFICIENT_BUFFER. Otherwise it
// answers the length without the terminator.
PLATFORM_API DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size);

PLATFORM_API HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
PLATFORM_API HGLOBAL LoadResource(HMODULE module, HRSRC resource);
PLATFORM_API void* LockResource(HGLOBAL data);
PLATFORM_API DWORD SizeofResource(HMODULE module, HRSRC resource);

// The bytes of resource (type, id) of the module file at modulePath, copied;
// the module is loaded for the call and released again. HRESULT_FROM_WIN32 of
// the errors above.
HRESULT LoadModuleResource(std::u16string_view modulePath, std::u16string_view type, uint32_t id,
                           std::vector<uint8_t>* bytes);

// The full path of the module that contains address, as GetModuleFileNameW
// answers it (no length limit).
HRESULT GetModulePathOfAddress(const void* address, std::u16string* path);
