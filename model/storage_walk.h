// Opening and walking the children of a storage the way the documents read
// and write their members.
#pragma once

#include <functional>
#include <string>

#include "platform/com/objidl.h"
#include "storage/archive_base.h"

inline constexpr DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;  // 0x1012
inline constexpr DWORD kReadMode = STGM_READ | STGM_SHARE_EXCLUSIVE;                       // 0x10

HRESULT OpenMemberStream(IStorage* storage, const char16_t* name, IStream** out);
HRESULT OpenMemberStorage(IStorage* storage, const char16_t* name, IStorage** out);

// Opening a member a load may find missing: S_OK when it is open, S_FALSE
// when it is not there (or cannot be opened for its own sake), the failure
// when it ends the load (medium_failure.h).
HRESULT OpenOptionalStream(IStorage* storage, const char16_t* name, IStream** out);
HRESULT OpenOptionalStorage(IStorage* storage, const char16_t* name, IStorage** out);

// Writing a member a save may leave out: S_OK when it is written, S_FALSE
// when it cannot be stored for its own sake (what was begun of it is
// removed), the failure when it ends the save (medium_failure.h). A stream
// member is written by body through an archive; a storage member by save.
HRESULT WriteMemberStream(IStorage* storage, const char16_t* name, const std::function<void(CArchiveBase&)>& body);
HRESULT WriteMemberStorage(IStorage* storage, const char16_t* name, const std::function<HRESULT(IStorage*)>& save);

// Walks the child storages (or streams) of a storage in its enumeration
// order. Next answers false at the end, and also when a child cannot be
// opened or the enumeration fails: the walk ends there.
class ChildWalker {
 public:
  ChildWalker(IStorage* storage, DWORD type);
  ChildWalker(const ChildWalker&) = delete;
  ChildWalker& operator=(const ChildWalker&) = delete;

  bool NextStorage(IStorage** out);
  bool NextStream(IStream** out);
  // The name of the child last reached.
  const std::u16string& CurrentName() const { return name_; }
  // The failure that ended the walk at CurrentName (S_OK at the plain end):
  // the child's open or the enumeration's.
  HRESULT Failed() const { return failed_; }

 private:
  bool NextName(std::u16string* name);
  IStorage* storage_;
  ComPtr<IEnumSTATSTG> enumerator_;
  DWORD type_;
  std::u16string name_;
  HRESULT failed_ = S_OK;
};
