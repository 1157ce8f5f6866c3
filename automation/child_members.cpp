/*
 * Turns a child record's parent, name and picture bytes into the COM values a caller receives, and
 * stores a new name. Both picture functions first copy the bytes into a CGlobalStorage holder: one
 * then decodes a stream over it into a picture object, the other converts it to a VARIANT. A null
 * output pointer is refused before any other work, and results pass a reference or an allocation
 * to the caller.
 */
#include "automation/child_members.h"

#include <new>

#include "model/preview_data.h"
#include "platform/com/guarded_call.h"
#include "storage/global_storage.h"

namespace ChildMembers {

namespace {

// A holder of a copy of the record's picture bytes.
HRESULT CopyPictureBytes(const CPictureData& record, CGlobalStorage* holder) {
  const std::vector<uint8_t>& bytes = record.GetPictureBytes();
  // The holder takes a 32-bit length, so a larger size must stop here: 4294967296 bytes would
  // become 0 in the cast.
  if (bytes.size() > UINT32_MAX) return E_OUTOFMEMORY;
  return holder->SetBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

HRESULT GetParent(IDispatch* parent, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = parent;
  if (parent) parent->AddRef();
  return S_OK;
}

HRESULT GetName(const std::u16string& name, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT PutName(std::u16string& name, BSTR text) {
  if (DocumentMembers::IsEmptyName(text)) return E_INVALIDARG;
  return GuardAllocation([&] {
    name.assign(text);  // up to the first NUL
  });
}

HRESULT GetPicture(const CPictureData& record, IPictureDisp** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CGlobalStorage holder;
  HRESULT hr = CopyPictureBytes(record, &holder);
  if (FAILED(hr)) return hr;
  ComPtr<IStream> stream;
  hr = holder.CreateStream(stream.put(), false);
  if (FAILED(hr)) return hr;
  return OleLoadPicture(stream.get(), 0, FALSE, IID_IPictureDisp, reinterpret_cast<void**>(out));
}

HRESULT SavePictureToSafearray(const CPictureData& record, VARIANT* out) {
  if (!out) return E_POINTER;
  if (record.GetPictureBytes().empty()) return E_FAIL;
  CGlobalStorage holder;
  HRESULT hr = CopyPictureBytes(record, &holder);
  if (FAILED(hr)) return hr;
  // The array is built in a local first, so a failed conversion leaves out untouched. The plain
  // assignment below hands over ownership, so bytes must not be cleared afterwards.
  VARIANT bytes;
  VariantInit(&bytes);
  hr = holder.ToVariant(&bytes);
  if (FAILED(hr)) return hr;
  VariantClear(out);
  *out = bytes;
  return S_OK;
}

}  // namespace ChildMembers
