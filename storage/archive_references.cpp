// Interface references and storage objects: objects persisted through
// IPersistStorage travel as a blob holding a whole in-memory compound file.

#include <new>

#include "platform/cfb/storage_api.h"
#include "platform/activation/activation.h"
#include "platform/memory/global_memory.h"
#include "platform/memory/hglobal_lockbytes.h"
#include "storage/archive_base.h"

namespace {

// Only failure codes throw; S_FALSE and other success codes pass.
void Check(HRESULT hr) {
  if (FAILED(hr)) ThrowArchiveError(hr);
}

}  // namespace

// No tag separates new objects from repeated ones: the reader compares the index with the size of
// its table. One object written twice gives index 0, its blob, then index 0 alone.
void CArchiveBase::WriteInterface(IUnknown* object) {
  RequireMode(ArchiveMode::Store);
  auto& table = context_->storedInterfaces;
  if (auto found = table.find(object); found != table.end()) {
    WriteInt32(found->second);
    return;
  }
  const uint32_t index = context_->nextInterfaceIndex++;
  try {
    table.emplace(object, index);
  } catch (const std::bad_alloc&) {
    ThrowArchiveError(E_OUTOFMEMORY);
  }
  WriteInt32(index);
  WriteStorageObject(object);
}

void CArchiveBase::ReadInterface(IUnknown*& object) {
  RequireMode(ArchiveMode::Load);
  uint32_t index = 0;
  ReadInt32(index);
  auto& table = context_->loadedInterfaces;
  // For the first object the table is empty, so index 0 is not below its size and a blob follows.
  // The second time 0 is below 1 and the entry is used.
  if (index < table.size()) {
    IUnknown* entry = table[index];
    if (!entry) ThrowArchiveError(E_NOINTERFACE);
    Check(entry->QueryInterface(IID_ArchivedInterface, reinterpret_cast<void**>(&object)));
    return;
  }
  IUnknown* read = nullptr;
  ReadStorageObject(read);
  // Takes over the reference from ReadStorageObject, so it is released on every way out. The
  // caller's reference comes from QueryInterface.
  ComPtr<IUnknown> held = ComPtr<IUnknown>::Adopt(read);
  Check(read->QueryInterface(IID_ArchivedInterface, reinterpret_cast<void**>(&object)));
  try {
    table.push_back(object);
  } catch (const std::bad_alloc&) {
    ThrowArchiveError(E_OUTOFMEMORY);
  }
}

void CArchiveBase::WriteStorageObject(IUnknown* object) {
  ComPtr<ILockBytes> bytes;
  Check(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()));
  ComPtr<IStorage> storage;
  Check(
      StgCreateDocfileOnILockBytes(bytes.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.put()));
  if (!object) ThrowArchiveError(E_INVALIDARG);
  ComPtr<IPersistStorage> persist;
  Check(object->QueryInterface(IID_IPersistStorage, persist.put_void()));
  // Also stores the class id that ReadStorageObject needs to create the object again.
  Check(OleSave(persist.get(), storage.get(), FALSE));
  // The storage writes its header and tables into the byte array when it commits.
  Check(storage->Commit(STGC_DEFAULT));
  Check(bytes->Flush());
  HGLOBAL block = nullptr;
  Check(GetHGlobalFromILockBytes(bytes.get(), &block));
  // The block still belongs to bytes, which frees it on return, so it must not be freed here.
  WriteGlobal(block);
}

void CArchiveBase::ReadStorageObject(IUnknown*& object) {
  HGLOBAL block = nullptr;
  try {
    ReadGlobal(block);
  } catch (const CArchiveBaseException&) {
    // ReadGlobal may hand over the block before it fails, and nothing else owns it yet.
    if (block) GlobalFree(block);
    throw;
  }
  ComPtr<ILockBytes> bytes;
  const HRESULT hr = CreateILockBytesOnHGlobal(block, TRUE, bytes.put());
  if (FAILED(hr)) {
    // From a successful call on, bytes frees the block; after a failed one it is still ours.
    GlobalFree(block);
    ThrowArchiveError(hr);
  }
  ComPtr<IStorage> storage;
  Check(StgOpenStorageOnILockBytes(bytes.get(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                   storage.put()));
  CLSID clsid;
  Check(ReadClassStg(storage.get(), &clsid));
  ComPtr<IPersistStorage> persist;
  Check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IPersistStorage, persist.put_void()));
  Check(persist->Load(storage.get()));
  Check(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&object)));
}
