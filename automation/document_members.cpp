/*
 * Answers automation calls from a document that the caller owns, keeping no state between calls.
 * Queries and attribute calls check their arguments, then do their allocating work inside
 * GuardAllocation and pass the result out as a VARIANT. The two save functions write through a
 * stream or storage over a CGlobalStorage, release it, and only then turn the block into a byte
 * array. Loading goes the other way: the holder takes the array, a storage is opened on it and the
 * document reads from that.
 */
#include "automation/document_members.h"

#include <new>
#include <string>
#include <vector>

#include "automation/geometry_queries.h"
#include "automation/variant_conversions.h"
#include "model/sat_volume.h"
#include "model/stream_transfer.h"
#include "platform/com/guarded_call.h"
#include "storage/global_storage.h"

namespace DocumentMembers {

namespace {

// Takes the length from the BSTR itself, so embedded null characters are kept. Callers rule out a
// null name with IsEmptyName first.
std::u16string NameOf(BSTR name) { return std::u16string(name, SysStringLen(name)); }

// The pointer is borrowed from the document and holds only while its geometry bytes stay
// unchanged. No geometry gives null with size 0.
const uint8_t* GeometryData(const CModel3DDescrBase& document, size_t* size) {
  const GeometryBytes* bytes = document.GetGeometry();
  *size = bytes ? bytes->size() : 0;
  return bytes ? bytes->data() : nullptr;
}

// The ids a query finds in the geometry bytes, as the list form of convert.
template <class Id>
HRESULT IdsFromGeometry(const CModel3DDescrBase& document, HRESULT (*query)(const uint8_t*, size_t, std::vector<Id>*),
                        HRESULT (*convert)(const std::vector<Id>&, VARIANT*), VARIANT* out) {
  if (!out) return E_POINTER;
  return GuardAllocation([&] {
    size_t size = 0;
    const uint8_t* data = GeometryData(document, &size);
    std::vector<Id> found;
    HRESULT hr = query(data, size, &found);
    // A failed query returns before the conversion, so out is not touched.
    if (FAILED(hr)) return hr;
    return convert(found, out);
  });
}

// Hands the block of a holder to out as a byte array, clearing out first.
HRESULT BlockToVariant(CGlobalStorage& holder, VARIANT* out) {
  // The array is built in a local variant so that a failed conversion leaves the caller's value as
  // it was. The plain copy below passes ownership to out, so bytes must not be cleared afterwards.
  // out must be initialised, since VariantClear reads its type.
  VARIANT bytes;
  VariantInit(&bytes);
  HRESULT hr = holder.ToVariant(&bytes);
  if (FAILED(hr)) return hr;
  VariantClear(out);
  *out = bytes;
  return S_OK;
}

}  // namespace

bool IsEmptyName(BSTR name) { return !name || SysStringLen(name) == 0; }

HRESULT GetVersion(const CModel3DDescrBase& document, LONG* version) {
  if (!version) return E_POINTER;
  *version = static_cast<LONG>(document.GetVersion());
  return S_OK;
}

HRESULT GetAttributes(const CModel3DDescrBase& document, VARIANT* names) {
  if (!names) return E_POINTER;
  return GuardAllocation([&] {
    return NamesToVariant(document.GetAttributeNames(), names);
  });
}

HRESULT GetAttribute(const CModel3DDescrBase& document, BSTR name, VARIANT* value) {
  // The name is tested first: an empty name together with a null value answers E_INVALIDARG, not
  // E_POINTER.
  if (IsEmptyName(name)) return E_INVALIDARG;
  if (!value) return E_POINTER;
  return GuardAllocation([&] {
    return TextToVariant(document.GetAttribute(NameOf(name)), value);
  });
}

HRESULT SetAttribute(CModel3DDescrBase& document, BSTR name, const VARIANT* value) {
  if (IsEmptyName(name) || !value) return E_INVALIDARG;
  return GuardAllocation([&] {
    std::u16string text;
    HRESULT hr = VariantToText(value, text);
    // Conversion comes before the document is touched, so a value of the wrong type leaves the
    // attribute as it was.
    if (FAILED(hr)) return hr;
    document.SetAttribute(NameOf(name), text);
    return S_OK;
  });
}

HRESULT GetGeometryType(const CModel3DDescrBase& document, LONG* type) {
  if (!type) return E_POINTER;
  size_t size = 0;
  const uint8_t* data = GeometryData(document, &size);
  *type = GeometryType(data, size);
  return S_OK;
}

HRESULT GetUsedTextures(const CModel3DDescrBase& document, VARIANT* ids) {
  return IdsFromGeometry<GUID>(document, UsedTextures, GuidsToVariant, ids);
}

HRESULT GetLeoIDs(const CModel3DDescrBase& document, VARIANT* ids) {
  return IdsFromGeometry<LONG>(document, LeoIDs, IntegersToVariant, ids);
}

HRESULT SaveVolumeToSafearray(CModel3DDescrBase& document, VARIANT* data) {
  if (!data) return E_POINTER;
  GeometryBytes* volume = document.GetGeometry();
  if (!volume) return STG_E_CANTSAVE;
  // Declared before the stream, so on an early return the stream is released before the holder is
  // destroyed.
  CGlobalStorage holder;
  ComPtr<IStream> stream;
  HRESULT hr = holder.CreateStream(stream.put(), false);
  if (FAILED(hr)) return hr;
  hr = StreamTransfer(stream.get(), ArchiveMode::Store, [&](CArchiveBase& a) { SerializeVolume(a, *volume); });
  stream.reset();
  if (FAILED(hr)) return hr;
  return BlockToVariant(holder, data);
}

HRESULT SaveSafeArray(CModel3DDescrBase& document, VARIANT* data) {
  if (!data) return E_POINTER;
  CGlobalStorage holder;
  ComPtr<IStorage> storage;
  HRESULT hr = holder.CreateStorage(storage.put(), false);
  if (FAILED(hr)) return hr;
  hr = GuardAllocation([&] { return document.SaveToStorage(storage.get()); });
  // The compound file is complete in the block only once committed.
  HRESULT committed = storage->Commit(STGC_DEFAULT);
  storage.reset();
  // The save's error takes precedence: if the save runs out of memory and the commit succeeds, the
  // answer is still E_OUTOFMEMORY. The storage is released before either return.
  if (FAILED(hr)) return hr;
  if (FAILED(committed)) return committed;
  return BlockToVariant(holder, data);
}

HRESULT LoadSafeArray(CModel3DDescrBase& document, const VARIANT* data) {
  if (!data) return E_INVALIDARG;
  CGlobalStorage holder;
  HRESULT hr = holder.FromVariant(data);
  if (FAILED(hr)) return hr;
  ComPtr<IStorage> storage;
  hr = holder.CreateStorage(storage.put(), false);
  if (FAILED(hr)) return hr;
  // Loads straight into the document passed in. Keeping the old content on failure is up to the
  // caller, as ReplaceDocument does by handing its load a fresh document.
  return document.LoadFromStorage(storage.get());
}

}  // namespace DocumentMembers
