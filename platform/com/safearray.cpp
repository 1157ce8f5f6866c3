// SAFEARRAY: descriptor, bounds and data as on Windows x64. A 16-byte prefix
// before the descriptor holds the element's interface id (FADF_HAVEIID) or,
// in its last 4 bytes, the element VARTYPE (FADF_HAVEVARTYPE). The bounds are
// stored in reverse: rgsabound[cDims - 1] is dimension 1, and index 0 of an
// index list (dimension 1) varies fastest in memory.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/com/oleauto.h"

namespace {

// Sixteen bytes are exactly one IID, and they keep the descriptor behind them aligned for its
// pointer field.
constexpr size_t kPrefix = 16;
constexpr ULONG kMaxLocks = 0xFFFF;
// Data blocks stay below 2 GiB, so every offset fits the 32-bit interfaces.
constexpr uint64_t kMaxDataBytes = 0x7FFFFFFF;
// Kinds whose elements own something and so need work one by one when copied. Arrays with none of
// these flags are copied as plain bytes.
constexpr USHORT kKindFlags = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;
// With any of these flags set, the data block is not a heap block of its own, so SafeArrayDestroy
// must not pass it to free.
constexpr USHORT kForeignData = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;

// Element width of a type an array may hold; 0 for any other type.
ULONG ElementSize(VARTYPE vt) {
  // Zero also serves as the rejection: SafeArrayCreate returns null for VT_EMPTY, VT_RECORD and
  // combined values such as VT_ARRAY | VT_I4.
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_R4: case VT_ERROR: case VT_INT: case VT_UINT: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: case VT_INT_PTR: case VT_UINT_PTR: return sizeof(void*);
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

// The struct already contains one bound, so 3 dimensions take 32 + 2 * 8 = 48 bytes. dims must be
// at least 1, since dims - 1 is unsigned and would wrap; callers reject 0 beforehand.
size_t DescriptorBytes(UINT dims) { return sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND); }

char* PrefixOf(SAFEARRAY* array) { return reinterpret_cast<char*>(array) - kPrefix; }

SAFEARRAY* AllocateDescriptor(UINT dims) {
  // Zeroing matters: the lock count starts at 0 and pvData at null, without being set here.
  char* block = static_cast<char*>(std::calloc(1, kPrefix + DescriptorBytes(dims)));
  if (!block) return nullptr;
  auto* array = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
  array->cDims = static_cast<USHORT>(dims);
  return array;
}

// The allocation begins at the prefix, so the descriptor's own address must never go to free.
void FreeDescriptor(SAFEARRAY* array) { std::free(PrefixOf(array)); }

// Needs a descriptor from AllocateDescriptor, as it writes in front of it. It assigns fFeatures
// outright, so any other flag has to be added afterwards.
void SetElementType(SAFEARRAY* array, VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: array->fFeatures = FADF_BSTR | FADF_HAVEVARTYPE; break;
    case VT_VARIANT: array->fFeatures = FADF_VARIANT | FADF_HAVEVARTYPE; break;
    case VT_UNKNOWN:
      array->fFeatures = FADF_UNKNOWN | FADF_HAVEIID;
      std::memcpy(PrefixOf(array), &IID_IUnknown, sizeof(IID));
      // Returns early because the IID fills the whole prefix; storing a VARTYPE as well would
      // overwrite its last 4 bytes.
      return;
    case VT_DISPATCH:
      array->fFeatures = FADF_DISPATCH | FADF_HAVEIID;
      std::memcpy(PrefixOf(array), &IID_IDispatch, sizeof(IID));
      return;
    default: array->fFeatures = FADF_HAVEVARTYPE; break;
  }
  const DWORD stored = vt;
  std::memcpy(PrefixOf(array) + kPrefix - sizeof(DWORD), &stored, sizeof(DWORD));
}

// Number of elements; false when it overflows the data limit.
bool CountElements(const SAFEARRAY* array, uint64_t* count) {
  uint64_t total = 1;
  for (UINT i = 0; i < array->cDims; ++i) {
    total *= array->rgsabound[i].cElements;
    // Checking after each dimension also keeps the 64-bit product from wrapping: the bytes so far
    // are below 2^31 and the next factor is below 2^32. Two dimensions of 65536 4-byte elements
    // come to 2^34 bytes and are refused.
    if (total * array->cbElements > kMaxDataBytes) return false;
  }
  *count = total;
  return true;
}

uint64_t ElementCount(const SAFEARRAY* array) {
  uint64_t count = 0;
  // Falls back to 0 on overflow, so that ClearElements touches nothing when the bounds cannot be
  // believed.
  return CountElements(array, &count) ? count : 0;
}

// Releases what each element owns and zeroes it.
void ClearElements(SAFEARRAY* array) {
  if (!array->pvData) return;
  const uint64_t count = ElementCount(array);
  // Each slot is emptied before its content is released, so it never holds a dangling pointer.
  // Plain element kinds match no branch and are left as they are.
  if (array->fFeatures & FADF_BSTR) {
    auto* items = static_cast<BSTR*>(array->pvData);
    for (uint64_t i = 0; i < count; ++i) SysFreeString(std::exchange(items[i], nullptr));
  } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    auto* items = static_cast<IUnknown**>(array->pvData);
    for (uint64_t i = 0; i < count; ++i)
      if (IUnknown* item = std::exchange(items[i], nullptr)) item->Release();
  } else if (array->fFeatures & FADF_VARIANT) {
    auto* items = static_cast<VARIANT*>(array->pvData);
    for (uint64_t i = 0; i < count; ++i) VariantClear(&items[i]);
  }
}

// Byte offset of the element at indices, or false when an index is outside
// its dimension.
bool ElementOffset(const SAFEARRAY* array, const LONG* indices, uint64_t* offset) {
  uint64_t cell = 0;
  uint64_t stride = 1;
  for (UINT dim = 0; dim < array->cDims; ++dim) {
    // The index list runs from dimension 1 upwards but the bounds are stored backwards, hence the
    // mirrored subscript.
    const SAFEARRAYBOUND& bound = array->rgsabound[array->cDims - 1 - dim];
    // Widened first, because an index of 2147483647 with lower bound -1 would overflow 32 bits.
    const int64_t relative = static_cast<int64_t>(indices[dim]) - bound.lLbound;
    if (relative < 0 || relative >= static_cast<int64_t>(bound.cElements)) return false;
    // With dimension 1 of 3 elements from 0 and dimension 2 of 4 elements from 1, indices {2, 3}
    // give 2 * 1 + 2 * 3 = cell 8, which is byte 32 for 4-byte elements.
    cell += static_cast<uint64_t>(relative) * stride;
    stride *= bound.cElements;
  }
  *offset = cell * array->cbElements;
  return true;
}

// Copies one element into uninitialised target memory, taking references
// and duplicating strings as the element kind requires.
HRESULT CopyElement(USHORT features, ULONG size, const void* from, void* to) {
  if (features & FADF_BSTR) {
    const BSTR source = *static_cast<const BSTR*>(from);
    BSTR copy = nullptr;
    if (source) {
      // Copying by byte length keeps embedded zeros and odd lengths. A null source stays null and
      // is not a failure.
      copy = SysAllocStringByteLen(reinterpret_cast<const char*>(source), SysStringByteLen(source));
      if (!copy) return E_OUTOFMEMORY;
    }
    *static_cast<BSTR*>(to) = copy;
  } else if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* item = *static_cast<IUnknown* const*>(from);
    if (item) item->AddRef();
    *static_cast<IUnknown**>(to) = item;
  } else if (features & FADF_VARIANT) {
    auto* target = static_cast<VARIANT*>(to);
    // VariantCopy clears its target first, so the raw memory must become a valid empty VARIANT
    // before the call.
    VariantInit(target);
    return VariantCopy(target, static_cast<const VARIANT*>(from));
  } else {
    std::memcpy(to, from, size);
  }
  return S_OK;
}

}  // namespace

PLATFORM_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
  const ULONG size = ElementSize(vt);
  // The upper limit on dims comes from cDims, which has only 16 bits.
  if (!bounds || dims == 0 || dims > 0xFFFF || size == 0) return nullptr;
  SAFEARRAY* array = AllocateDescriptor(dims);
  if (!array) return nullptr;
  array->cbElements = size;
  SetElementType(array, vt);
  // Turns the caller's order round: for two dimensions, bounds[0] goes to rgsabound[1]. It must
  // precede CountElements, which reads the stored bounds.
  for (UINT i = 0; i < dims; ++i) array->rgsabound[dims - 1 - i] = bounds[i];
  uint64_t count = 0;
  if (!CountElements(array, &count)) {
    FreeDescriptor(array);
    return nullptr;
  }
  // Zeroed data is what every element kind takes as "empty".
  array->pvData = std::calloc(count ? count : 1, size);
  if (!array->pvData) {
    FreeDescriptor(array);
    return nullptr;
  }
  return array;
}

PLATFORM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) {
  const SAFEARRAYBOUND bound = {count, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

PLATFORM_API HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  // Tested before anything is released, so a refused call leaves the array intact and the caller
  // can unlock it and try again.
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  // Must come before the data block is freed, since it walks the elements. It also runs for data
  // that is not freed here, because the elements still own their strings and references.
  ClearElements(array);
  if (!(array->fFeatures & kForeignData)) std::free(array->pvData);
  FreeDescriptor(array);
  return S_OK;
}

PLATFORM_API UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

PLATFORM_API UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

PLATFORM_API HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  // Counts from 1: with two dimensions, dim 1 reads rgsabound[1] and dim 2 reads rgsabound[0].
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = array->rgsabound[array->cDims - dim].lLbound;
  return S_OK;
}

PLATFORM_API HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  // The bound is inclusive: lower bound 5 with 3 elements gives 7. An empty dimension gives one
  // less than its lower bound, so a loop from lower to upper runs zero times.
  const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
  *bound = static_cast<LONG>(static_cast<int64_t>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

// Hands out a pointer into the array itself, with no copy, no new reference and no lock. A caller
// that keeps it should hold a lock so that SafeArrayDestroy refuses meanwhile.
PLATFORM_API HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const LONG* indices, void** element) {
  if (!array || !indices || !element) return E_INVALIDARG;
  uint64_t offset = 0;
  if (!ElementOffset(array, indices, &offset)) return DISP_E_BADINDEX;
  *element = static_cast<char*>(array->pvData) + offset;
  return S_OK;
}

PLATFORM_API HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value) {
  if (!array || !indices || !value) return E_INVALIDARG;
  uint64_t offset = 0;
  if (!ElementOffset(array, indices, &offset)) return DISP_E_BADINDEX;
  // The lock keeps the array from being destroyed while CopyElement runs, which may call AddRef on
  // a foreign object. The value's old content is overwritten unread, so the caller must have
  // released it; the copy is then the caller's to free.
  HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr)) return hr;
  hr = CopyElement(array->fFeatures, array->cbElements, static_cast<char*>(array->pvData) + offset, value);
  SafeArrayUnlock(array);
  return hr;
}

// For strings and interfaces `value` is the BSTR or interface pointer itself;
// for every other type it points at the value.
PLATFORM_API HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, void* value) {
  if (!array || !indices) return E_INVALIDARG;
  const USHORT features = array->fFeatures;
  // Null is a legal element for strings and interfaces, where it stores an empty slot. For the
  // other kinds it would be read through.
  if (!value && !(features & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH))) return E_INVALIDARG;
  uint64_t offset = 0;
  if (!ElementOffset(array, indices, &offset)) return DISP_E_BADINDEX;
  HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr)) return hr;
  void* cell = static_cast<char*>(array->pvData) + offset;
  if (features & FADF_BSTR) {
    const BSTR source = static_cast<BSTR>(value);
    BSTR copy = nullptr;
    if (source) {
      copy = SysAllocStringByteLen(reinterpret_cast<const char*>(source), SysStringByteLen(source));
      if (!copy) hr = E_OUTOFMEMORY;
    }
    // The old string is freed only once the copy exists, so running out of memory leaves the
    // element unchanged.
    if (SUCCEEDED(hr)) SysFreeString(std::exchange(*static_cast<BSTR*>(cell), copy));
  } else if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
    auto* item = static_cast<IUnknown*>(value);
    // The new reference is taken before the old one is dropped. Storing the pointer the cell
    // already holds could otherwise release the last reference and then keep a dead object.
    if (item) item->AddRef();
    if (IUnknown* old = std::exchange(*static_cast<IUnknown**>(cell), item)) old->Release();
  } else if (features & FADF_VARIANT) {
    hr = VariantCopy(static_cast<VARIANT*>(cell), static_cast<const VARIANT*>(value));
  } else {
    std::memcpy(cell, value, array->cbElements);
  }
  SafeArrayUnlock(array);
  return hr;
}

PLATFORM_API HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  // At the limit the count is left as it was, so a failed lock must not be paired with an unlock.
  if (array->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

PLATFORM_API HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  // Refuses a surplus unlock; the unsigned count would otherwise wrap and leave the array
  // permanently locked.
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

// Each success adds a lock that SafeArrayUnaccessData must take off again; until then
// SafeArrayDestroy fails. On failure *data is not written.
PLATFORM_API HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  const HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr)) return hr;
  *data = array->pvData;
  return S_OK;
}

PLATFORM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

PLATFORM_API HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // Copying no array succeeds with a null result, so callers cannot take S_OK as proof that *out
  // is set.
  if (!array) return S_OK;
  if (array->cDims == 0) return E_INVALIDARG;
  uint64_t count = 0;
  if (!CountElements(array, &count)) return E_OUTOFMEMORY;

  SAFEARRAY* copy = AllocateDescriptor(array->cDims);
  if (!copy) return E_OUTOFMEMORY;
  // The descriptor copy below does not reach the prefix in front of it. Without a HAVE flag the
  // source may have no such prefix, so it is not read.
  if (array->fFeatures & (FADF_HAVEIID | FADF_HAVEVARTYPE)) std::memcpy(PrefixOf(copy), PrefixOf(array), kPrefix);
  // This also brings over the source's lock count and data pointer. Both are replaced below before
  // SafeArrayDestroy can see the copy; otherwise it could refuse as locked or free the source's
  // data.
  std::memcpy(copy, array, DescriptorBytes(array->cDims));
  copy->fFeatures &= static_cast<USHORT>(~kForeignData);  // the copy owns its data
  copy->cLocks = 0;
  copy->pvData = std::calloc(count ? count : 1, array->cbElements ? array->cbElements : 1);
  if (!copy->pvData) {
    FreeDescriptor(copy);
    return E_OUTOFMEMORY;
  }
  if (array->pvData) {
    // Owning kinds are duplicated one by one; a byte copy would leave two arrays releasing the
    // same strings or references.
    if (array->fFeatures & kKindFlags) {
      const auto* from = static_cast<const char*>(array->pvData);
      auto* to = static_cast<char*>(copy->pvData);
      for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = i * array->cbElements;
        const HRESULT hr = CopyElement(array->fFeatures, array->cbElements, from + at, to + at);
        if (FAILED(hr)) {
          SafeArrayDestroy(copy);  // zeroed elements past the failure clear as empty
          return hr;
        }
      }
    } else {
      std::memcpy(copy->pvData, array->pvData, count * array->cbElements);
    }
  }
  *out = copy;
  return S_OK;
}

PLATFORM_API HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (!array || !vt) return E_INVALIDARG;
  const USHORT features = array->fFeatures;
  // The order of the tests matters. Interface arrays from SafeArrayCreate have an IID in the
  // prefix, so their type comes from the flags; the stored VARTYPE is read only when its flag is
  // set, and the bare kind flags serve arrays that have neither.
  if (features & FADF_RECORD) {
    *vt = VT_RECORD;
  } else if (features & FADF_HAVEIID) {
    *vt = (features & FADF_DISPATCH) ? VT_DISPATCH : VT_UNKNOWN;
  } else if (features & FADF_HAVEVARTYPE) {
    DWORD stored;
    std::memcpy(&stored, PrefixOf(array) + kPrefix - sizeof(DWORD), sizeof(DWORD));
    *vt = static_cast<VARTYPE>(stored);
  } else if (features & FADF_BSTR) {
    *vt = VT_BSTR;
  } else if (features & FADF_DISPATCH) {
    *vt = VT_DISPATCH;
  } else if (features & FADF_UNKNOWN) {
    *vt = VT_UNKNOWN;
  } else if (features & FADF_VARIANT) {
    *vt = VT_VARIANT;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}
