// Python values to and from VARIANT: int to VT_I4 (VT_I8 beyond 32 bits),
// float to VT_R8, bool to VT_BOOL, str to VT_BSTR, None to VT_EMPTY, bytes and
// bytearray to VT_ARRAY | VT_UI1, other sequences to VT_ARRAY | VT_VARIANT
// (nested), wrapped objects to VT_DISPATCH; results come back the same way.
#pragma once

#include <Python.h>

#include "platform/com/oleauto.h"

// Fills *out (initialised by the caller) from obj; false with a Python
// TypeError or OverflowError set when obj has no VARIANT form.
bool VariantFromPython(PyObject* obj, VARIANT* out);
// A new Python value for v (null with a Python error set).
PyObject* VariantToPython(const VARIANT* v);
