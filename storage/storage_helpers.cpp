/*
 * Opens children of a storage by name and walks them through the storage's enumerator. NextStorage
 * and NextStream pull elements from NextElement until one has the wanted type, then open it by
 * name from the same storage. Both therefore advance one shared cursor, and elements they skip do
 * not come back in that walk.
 */
#include "storage/storage_helpers.h"

namespace {

DWORD ChildMode(bool readOnly) {
  return readOnly ? STGM_READ | STGM_SHARE_EXCLUSIVE : STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
}

}  // namespace

HRESULT OpenSubStream(IStorage* storage, const OLECHAR* name, bool readOnly, IStream** out) {
  if (!storage) return E_POINTER;
  return storage->OpenStream(name, nullptr, ChildMode(readOnly), 0, out);
}

HRESULT OpenSubStorage(IStorage* storage, const OLECHAR* name, bool readOnly, IStorage** out) {
  if (!storage) return E_POINTER;
  return storage->OpenStorage(name, nullptr, ChildMode(readOnly), nullptr, 0, out);
}

CStorageEnumHelper::CStorageEnumHelper(IStorage* storage) : storage_(storage) {
  if (!storage_) return;
  // Taken before the enumerator is requested, because the destructor releases storage_ even when
  // the enumeration fails.
  storage_->AddRef();
  if (FAILED(storage_->EnumElements(0, nullptr, 0, &enumerator_)) || !enumerator_) {
    enumerator_ = nullptr;
    return;
  }
  enumerator_->Reset();
  openReadOnly_ = true;
  valid_ = true;
}

CStorageEnumHelper::~CStorageEnumHelper() {
  FreeCurrent();
  if (enumerator_) enumerator_->Release();
  if (storage_) storage_->Release();
}

void CStorageEnumHelper::FreeCurrent() {
  // CoTaskMemFree accepts null, so this may run before the first element and repeatedly.
  CoTaskMemFree(current_.pwcsName);
  current_.pwcsName = nullptr;
}

bool CStorageEnumHelper::NextElement(std::u16string* name, DWORD* type) {
  // The name of the previous element belongs to this helper and must be freed before Next
  // overwrites the pointer.
  FreeCurrent();
  fetched_ = 0;
  if (!valid_) return false;
  ULONG fetched = 0;
  if (enumerator_->Next(1, &current_, &fetched) != S_OK || fetched != 1) {
    // After a failed fetch the pointer is not a name to free, so it is cleared before FreeCurrent
    // sees it again.
    current_.pwcsName = nullptr;
    return false;
  }
  fetched_ = fetched;
  if (name) *name = current_.pwcsName ? current_.pwcsName : u"";
  if (type) *type = current_.type;
  return true;
}

bool CStorageEnumHelper::NextStorage(IStorage** storage) {
  if (!storage) return false;
  // Released before the search, so the caller's pointer is null when the walk finds no further
  // storage.
  if (*storage) {
    (*storage)->Release();
    *storage = nullptr;
  }
  std::u16string name;
  DWORD type = 0;
  while (NextElement(&name, &type)) {
    // The first storage found settles the call: if it cannot be opened the answer is false, though
    // later elements may remain.
    if (type == STGTY_STORAGE) return SUCCEEDED(OpenSubStorage(storage_, name.c_str(), openReadOnly_, storage));
  }
  return false;
}

bool CStorageEnumHelper::NextStream(IStream** stream) {
  if (!stream) return false;
  if (*stream) {
    (*stream)->Release();
    *stream = nullptr;
  }
  std::u16string name;
  DWORD type = 0;
  while (NextElement(&name, &type)) {
    if (type == STGTY_STREAM) return SUCCEEDED(OpenSubStream(storage_, name.c_str(), openReadOnly_, stream));
  }
  return false;
}
