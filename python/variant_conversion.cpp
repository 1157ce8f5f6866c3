/*
 * Converts values between Python and VARIANT. Going out, FromPython picks the VARIANT type from
 * the Python type and calls itself through SequenceFromPython for lists and tuples, with a depth
 * count that stops endless nesting. Coming back, VariantToPython first resolves references, then
 * hands arrays to ArrayToPython, whose elements return to VariantToPython one by one. The round
 * trip does not keep every type: a tuple comes back as a list and a bytearray as bytes.
 */
#include "python/variant_conversion.h"

#include <climits>
#include <cstring>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/owners.h"
#include "platform/com/variant_change_type.h"
#include "python/com_error.h"
#include "python/dispatch_object.h"
#include "python/text.h"

namespace {

// A nesting deeper than this is taken for a sequence that contains itself.
constexpr int kMaxDepth = 64;

SAFEARRAY* ByteArray(const char* bytes, Py_ssize_t size) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  if (!array) {
    PyErr_NoMemory();
    return nullptr;
  }
  if (size > 0) std::memcpy(array->pvData, bytes, static_cast<size_t>(size));
  return array;
}

bool FromPython(PyObject* obj, VARIANT* out, int depth);

// Builds a one-dimensional, zero-based array of VARIANTs, so nested lists become arrays inside
// elements, not extra dimensions. out is filled only after every element has converted.
bool SequenceFromPython(PyObject* obj, VARIANT* out, int depth) {
  // The outermost sequence has depth 0, so 64 nested levels convert and the 65th raises
  // ValueError.
  if (depth >= kMaxDepth) {
    PyErr_SetString(PyExc_ValueError, "sequence nested too deeply");
    return false;
  }
  PyObject* items = PySequence_Fast(obj, "expected a sequence");
  if (!items) return false;
  Py_ssize_t count = PySequence_Fast_GET_SIZE(items);
  if (count > LONG_MAX) {
    Py_DECREF(items);
    PyErr_SetString(PyExc_OverflowError, "sequence too long");
    return false;
  }
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count));
  if (!array) {
    Py_DECREF(items);
    PyErr_NoMemory();
    return false;
  }
  auto* elements = static_cast<VARIANT*>(array->pvData);
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (!FromPython(PySequence_Fast_GET_ITEM(items, i), &elements[i], depth + 1)) {
      Py_DECREF(items);
      // Also frees the elements already converted; the failed one and those after it are still
      // VT_EMPTY.
      SafeArrayDestroy(array);
      return false;
    }
  }
  Py_DECREF(items);
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = array;
  return true;
}

// Sets vt only once the value is ready, so on failure out stays VT_EMPTY with a Python error set.
// On success the VARIANT owns its string, array or object reference.
bool FromPython(PyObject* obj, VARIANT* out, int depth) {
  VariantInit(out);
  if (obj == Py_None) return true;
  // Must come before the int test, because bool is a subclass of int and True would become the
  // number 1.
  if (PyBool_Check(obj)) {
    out->vt = VT_BOOL;
    out->boolVal = obj == Py_True ? VARIANT_TRUE : VARIANT_FALSE;
    return true;
  }
  if (PyLong_Check(obj)) {
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow) {
      PyErr_SetString(PyExc_OverflowError, "int does not fit in 64 bits");
      return false;
    }
    // -1 is also a valid value, so only a pending Python error marks a failure.
    if (value == -1 && PyErr_Occurred()) return false;
    // The smallest fitting type is used: 2147483647 goes out as VT_I4, 2147483648 as VT_I8.
    if (value >= INT32_MIN && value <= INT32_MAX) {
      out->vt = VT_I4;
      out->lVal = static_cast<LONG>(value);
    } else {
      out->vt = VT_I8;
      out->llVal = value;
    }
    return true;
  }
  if (PyFloat_Check(obj)) {
    out->vt = VT_R8;
    out->dblVal = PyFloat_AS_DOUBLE(obj);
    return true;
  }
  if (PyUnicode_Check(obj)) {
    auto text = TextFromPython(obj);
    if (!text) return false;
    // The explicit length keeps embedded null characters, and an empty str gets a real zero-length
    // BSTR, so null here means out of memory.
    BSTR bstr = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
    if (!bstr) {
      PyErr_NoMemory();
      return false;
    }
    out->vt = VT_BSTR;
    out->bstrVal = bstr;
    return true;
  }
  if (PyBytes_Check(obj) || PyByteArray_Check(obj)) {
    bool isBytes = PyBytes_Check(obj);
    SAFEARRAY* array = ByteArray(isBytes ? PyBytes_AS_STRING(obj) : PyByteArray_AS_STRING(obj),
                                 isBytes ? PyBytes_GET_SIZE(obj) : PyByteArray_GET_SIZE(obj));
    if (!array) return false;
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = array;
    return true;
  }
  if (IDispatch* disp = UnwrapDispatch(obj)) {
    // UnwrapDispatch lends its pointer, while clearing the VARIANT will release one reference, so
    // one is added here.
    disp->AddRef();
    out->vt = VT_DISPATCH;
    out->pdispVal = disp;
    return true;
  }
  if (PyList_Check(obj) || PyTuple_Check(obj)) return SequenceFromPython(obj, out, depth);
  PyErr_Format(PyExc_TypeError, "%.100s has no VARIANT form", Py_TYPE(obj)->tp_name);
  return false;
}

PyObject* ArrayToPython(SAFEARRAY* array, VARTYPE elementType);

// One dimension of an array: dimension `dim` (0 the leftmost) at the element
// indices fixed so far.
PyObject* DimensionToPython(SAFEARRAY* array, VARTYPE elementType, UINT dim, std::vector<LONG>& indices) {
  UINT dims = SafeArrayGetDim(array);
  // SafeArrayGetLBound counts dimensions from 1, the leftmost first.
  LONG lower = 0, upper = -1;
  // Lower bounds are not kept: a dimension 1..3 becomes a list indexed 0..2. An upper bound below
  // the lower one gives an empty list.
  if (FAILED(SafeArrayGetLBound(array, dim + 1, &lower)) || FAILED(SafeArrayGetUBound(array, dim + 1, &upper))) {
    PyErr_SetString(PyExc_ValueError, "array without bounds");
    return nullptr;
  }
  PyObject* list = PyList_New(0);
  if (!list) return nullptr;
  for (LONG i = lower; i <= upper; ++i) {
    indices[dim] = i;
    PyObject* item = nullptr;
    // Outer dimensions recurse and only the last one reads elements, so bounds 0..1 by 0..2 give
    // two lists of three items.
    if (dim + 1 < dims) {
      item = DimensionToPython(array, elementType, dim + 1, indices);
    } else {
      void* element = nullptr;
      HRESULT hr = SafeArrayPtrOfIndex(array, indices.data(), &element);
      if (FAILED(hr)) {
        Py_DECREF(list);
        return RaiseComError(hr, "SafeArrayPtrOfIndex");
      }
      if (elementType == VT_VARIANT) {
        item = VariantToPython(static_cast<VARIANT*>(element));
      } else {
        // Any other element type: seen through a by-reference VARIANT.
        VARIANT ref;
        VariantInit(&ref);
        ref.vt = static_cast<VARTYPE>(VT_BYREF | elementType);
        ref.byref = element;
        item = VariantToPython(&ref);
      }
    }
    if (!item || PyList_Append(list, item) != 0) {
      Py_XDECREF(item);
      Py_DECREF(list);
      return nullptr;
    }
    // PyList_Append took its own reference, so this one must be dropped or each item would leak.
    Py_DECREF(item);
  }
  return list;
}

PyObject* ArrayToPython(SAFEARRAY* array, VARTYPE elementType) {
  if (!array) Py_RETURN_NONE;
  UINT dims = SafeArrayGetDim(array);
  // Only one-dimensional byte arrays become bytes; with more dimensions they become nested lists
  // of ints. Bounds 0..4 give 4 - 0 + 1 = 5 bytes, and widening before the subtraction avoids
  // overflow.
  if (elementType == VT_UI1 && dims == 1) {
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    return PyBytes_FromStringAndSize(static_cast<const char*>(array->pvData),
                                     upper >= lower ? static_cast<Py_ssize_t>(upper) - lower + 1 : 0);
  }
  if (dims == 0) return PyList_New(0);
  std::vector<LONG> indices(dims, 0);
  return DimensionToPython(array, elementType, 0, indices);
}

}  // namespace

// out is initialized without being cleared first, so a value it already owns would leak.
bool VariantFromPython(PyObject* obj, VARIANT* out) { return FromPython(obj, out, 0); }

// Leaves v and what it owns untouched; the caller still has to clear it.
PyObject* VariantToPython(const VARIANT* v) {
  if (v->vt & VT_BYREF) {
    // The copy is by value, so the nested call does not come back to this branch; direct frees the
    // copy afterwards.
    Variant direct;
    HRESULT hr = VariantCopyInd(direct.get(), v);
    if (FAILED(hr)) return RaiseComError(hr, "VariantCopyInd");
    return VariantToPython(direct.get());
  }
  if (v->vt & VT_ARRAY) return ArrayToPython(v->parray, static_cast<VARTYPE>(v->vt & VT_TYPEMASK));
  switch (v->vt) {
    case VT_EMPTY:
    case VT_NULL:
      Py_RETURN_NONE;
    case VT_BOOL:
      // Any nonzero value counts as True, not just VARIANT_TRUE, which is -1.
      return PyBool_FromLong(v->boolVal != VARIANT_FALSE);
    case VT_I1:
      return PyLong_FromLong(v->cVal);
    case VT_UI1:
      return PyLong_FromLong(v->bVal);
    case VT_I2:
      return PyLong_FromLong(v->iVal);
    case VT_UI2:
      return PyLong_FromLong(v->uiVal);
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      return PyLong_FromLong(v->lVal);
    case VT_UI4:
    case VT_UINT:
      return PyLong_FromUnsignedLong(v->ulVal);
    case VT_I8:
      return PyLong_FromLongLong(v->llVal);
    case VT_UI8:
      return PyLong_FromUnsignedLongLong(v->ullVal);
    case VT_R4:
      return PyFloat_FromDouble(v->fltVal);
    case VT_R8:
      return PyFloat_FromDouble(v->dblVal);
    case VT_BSTR:
      return BstrToPython(v->bstrVal);
    case VT_DISPATCH:
      return WrapDispatch(v->pdispVal);
    // Only objects that also offer IDispatch can be wrapped; others raise the QueryInterface
    // error, and null becomes None.
    case VT_UNKNOWN: {
      if (!v->punkVal) Py_RETURN_NONE;
      ComPtr<IDispatch> disp;
      HRESULT hr = v->punkVal->QueryInterface(IID_IDispatch, disp.put_void());
      if (FAILED(hr)) return RaiseComError(hr, "QueryInterface for IDispatch");
      return WrapDispatch(disp.get());
    }
    // A date arrives as days since 30 December 1899, so noon on 1 January 1900 is 2.5. Currency
    // and decimal values may lose exactness. A type with no conversion to double raises an error.
    default: {
      // Currency, dates and decimals: as a double.
      Variant asDouble;
      HRESULT hr = VariantChangeType(asDouble.get(), v, 0, VT_R8);
      if (FAILED(hr)) return RaiseComError(hr, "VariantChangeType to VT_R8");
      return PyFloat_FromDouble(asDouble->dblVal);
    }
  }
}
