// IStorage over one storage of a compound file (the root or a sub-storage),
// in direct mode: every change is made at once; the changed structures
// reach the medium at the end of each changing call.
#pragma once

#include <memory>
#include <string>

#include "platform/cfb/compound_file.h"
#include "platform/com/com_object.h"

namespace vantrel::cfb {

// Answered by our own storages, so that copies and moves within one file
// can refuse to copy a storage into itself.
inline constexpr IID IID_CompoundFileStorage = {
    0x5f0d2c61, 0x8b1e, 0x4f4a, {0x9a, 0x52, 0x3e, 0x71, 0x0c, 0xd4, 0x26, 0xb9}};

class StorageObject final : public ComObject<IStorage, IID_IStorage, IID_CompoundFileStorage> {
 public:
  // A root storage closes the file when its last reference goes.
  StorageObject(std::shared_ptr<CompoundFile> file, EntryId id, DWORD mode, bool root);

  HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** out) override;
  HRESULT OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2, IStream** out) override;
  HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStorage** out) override;
  HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                      IStorage** out) override;
  HRESULT CopyTo(DWORD excludeCount, const IID* excludeIids, SNB excludeNames, IStorage* target) override;
  HRESULT MoveElementTo(const OLECHAR* name, IStorage* target, const OLECHAR* newName, DWORD flags) override;
  HRESULT Commit(DWORD flags) override;
  HRESULT Revert() override;
  HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** out) override;
  HRESULT DestroyElement(const OLECHAR* name) override;
  HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override;
  HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* ctime, const FILETIME* atime,
                          const FILETIME* mtime) override;
  HRESULT SetClass(REFCLSID clsid) override;
  HRESULT SetStateBits(DWORD stateBits, DWORD mask) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;

  // The name Stat gives the root storage (the file's path); none by default.
  void SetRootName(std::u16string name) { rootName_ = std::move(name); }

  CompoundFile* File() const { return file_.get(); }
  EntryId Id() const { return id_; }

 private:
  ~StorageObject() override;
  HRESULT CheckCurrent() const { return file_->IsCurrent(id_, generation_) ? S_OK : STG_E_REVERTED; }
  HRESULT CheckChange() const;
  // Creates a child of the given type, replacing one of the same name when
  // mode holds STGM_CREATE.
  HRESULT CreateChild(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2, EntryType type, EntryId* id);
  HRESULT OpenChild(const OLECHAR* name, DWORD mode, EntryType type, EntryId* id);
  // Refuses a copy of `source` (this storage or one of its children) into
  // a storage at or below it in the same file.
  HRESULT CheckTarget(EntryId source, IStorage* target) const;
  HRESULT CopyChildren(EntryId storage, IStorage* target, bool streams, bool storages, SNB excludeNames);
  HRESULT CopyElement(EntryId id, IStorage* target, const OLECHAR* name);
  HRESULT CopyStream(EntryId id, IStorage* target, const OLECHAR* name);
  HRESULT CopyStreamData(EntryId id, IStream* target);
  // The class id and state bits of the storage id onto target.
  HRESULT CopyStorageHeader(EntryId id, IStorage* target);
  HRESULT Changed();

  std::shared_ptr<CompoundFile> file_;
  EntryId id_;
  uint32_t generation_;
  DWORD mode_;
  bool root_;
  std::u16string rootName_;
};

}  // namespace vantrel::cfb
