// Entry points of structured storage: compound files on files and on
// lock-bytes objects, class ids of storages, and saving persistent objects.
#pragma once

#include "platform/com/objidl.h"

// With STGM_CREATE the new file is written beside the path (an existing file
// there stays untouched) and replaces it atomically: on the root's first
// Commit, which answers whether the new file could be synced and put in
// place, or, without a commit, when the root is released after a clean
// flush. The root's Revert before that drops the new file.
PLATFORM_API HRESULT StgCreateDocfile(const WCHAR* name, DWORD mode, DWORD reserved, IStorage** out);
PLATFORM_API HRESULT StgOpenStorage(const WCHAR* name, IStorage* priority, DWORD mode, SNB exclude,
                                    DWORD reserved, IStorage** out);
PLATFORM_API HRESULT StgOpenStorageEx(const WCHAR* name, DWORD mode, DWORD format, DWORD attributes,
                                      STGOPTIONS* options, void* reserved, REFIID riid, void** out);
PLATFORM_API HRESULT StgCreateDocfileOnILockBytes(ILockBytes* bytes, DWORD mode, DWORD reserved, IStorage** out);
PLATFORM_API HRESULT StgOpenStorageOnILockBytes(ILockBytes* bytes, IStorage* priority, DWORD mode, SNB exclude,
                                                DWORD reserved, IStorage** out);
// S_OK for a compound file, S_FALSE for another file, an error when unreadable.
PLATFORM_API HRESULT StgIsStorageFile(const WCHAR* name);
PLATFORM_API HRESULT WriteClassStg(IStorage* storage, REFCLSID clsid);
PLATFORM_API HRESULT ReadClassStg(IStorage* storage, CLSID* clsid);
// Writes the object's class id, lets it save itself, then calls SaveCompleted.
PLATFORM_API HRESULT OleSave(IPersistStorage* object, IStorage* storage, BOOL sameAsLoad);
