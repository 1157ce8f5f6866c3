// What the members of the child automation objects (LEO, texture, preview,
// data item) share: plain values read and written on the record, members
// that take a file name, the parent, a record's name, and the picture of a
// texture or preview record as a picture object or a byte array. The helpers
// that take the record or the link start with the link check: a null record
// (the link of a detached object) answers RPC_E_DISCONNECTED.
#pragma once

#include <string>

#include "automation/document_members.h"
#include "automation/object_link.h"
#include "platform/com/guarded_call.h"
#include "platform/com/hresult.h"
#include "platform/com/oleauto.h"
#include "platform/imaging/olectl.h"

class CPictureData;

namespace ChildMembers {

// A get of a value the record holds: read(record) into *out.
template <class Record, class Value, class Read>
HRESULT GetValue(const Record* record, Value* out, Read read) {
  if (!record) return RPC_E_DISCONNECTED;
  if (!out) return E_POINTER;
  *out = read(*record);
  return S_OK;
}

// A put that stores without checks: write(record).
template <class Record, class Write>
HRESULT PutValue(Record* record, Write write) {
  if (!record) return RPC_E_DISCONNECTED;
  write(*record);
  return S_OK;
}

// A member on a record that takes a file name: an empty name (null or of
// length 0) is E_INVALIDARG; otherwise call(record, path) answers.
template <class Record, class Call>
HRESULT WithPath(Record* record, BSTR path, Call call) {
  if (!record) return RPC_E_DISCONNECTED;
  if (DocumentMembers::IsEmptyName(path)) return E_INVALIDARG;
  return GuardAllocation([&] { return call(*record, path); });
}

// The parent with one reference for the caller.
HRESULT GetParent(IDispatch* parent, IDispatch** out);

// The parent of an attached link with one reference for the caller.
template <class Record>
HRESULT GetParent(const Model3DHelper::ObjectLink<Record>& link, IDispatch** out) {
  if (out) *out = nullptr;
  if (!link.IsAttached()) return RPC_E_DISCONNECTED;
  return GetParent(link.parent(), out);
}

// A new BSTR with a copy of the name (empty, never null, for an empty name).
HRESULT GetName(const std::u16string& name, BSTR* out);
// A null or empty BSTR is E_INVALIDARG; otherwise the name becomes the
// text's characters up to its first NUL. The name is unchanged on failure.
HRESULT PutName(std::u16string& name, BSTR text);

// A new picture object decoded from the record's picture bytes; every call
// makes a new one. Missing or undecodable bytes answer the loader's error.
HRESULT GetPicture(const CPictureData& record, IPictureDisp** out);
// The picture bytes as a byte array (bound 0) in out, which is cleared
// first; E_FAIL without picture bytes, and out is then left as it was.
HRESULT SavePictureToSafearray(const CPictureData& record, VARIANT* out);

}  // namespace ChildMembers
