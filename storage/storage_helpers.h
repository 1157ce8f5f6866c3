// Opening the children of a compound-file storage by name, and walking them
// one kind at a time in the storage's enumeration order.
#pragma once

#include <string>

#include "platform/com/objidl.h"

// STGM_READ | STGM_SHARE_EXCLUSIVE (0x10) when readOnly, else
// STGM_READWRITE | STGM_SHARE_EXCLUSIVE (0x12); the storage's HRESULT.
HRESULT OpenSubStream(IStorage* storage, const OLECHAR* name, bool readOnly, IStream** out);
HRESULT OpenSubStorage(IStorage* storage, const OLECHAR* name, bool readOnly, IStorage** out);

// One walk over the children of a storage. NextStream and NextStorage skip
// the elements of the other kind, so one helper serves one kind per pass.
class CStorageEnumHelper {
 public:
  // A null storage, or one without an enumerator, gives a walk that is over.
  explicit CStorageEnumHelper(IStorage* storage);
  CStorageEnumHelper(const CStorageEnumHelper&) = delete;
  CStorageEnumHelper& operator=(const CStorageEnumHelper&) = delete;
  virtual ~CStorageEnumHelper();

  // The next element's name and type (STGTY_STORAGE or STGTY_STREAM).
  bool NextElement(std::u16string* name, DWORD* type);
  // Releases what *storage holds, then opens the next child storage
  // read-only; false at the end or when that open fails.
  bool NextStorage(IStorage** storage);
  // The same for streams.
  bool NextStream(IStream** stream);

 private:
  void FreeCurrent();

  STATSTG current_{};
  IStorage* storage_ = nullptr;
  IEnumSTATSTG* enumerator_ = nullptr;
  uint32_t fetched_ = 0;
  bool openReadOnly_ = false;
  bool valid_ = false;
};
