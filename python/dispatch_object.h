// Python objects over IDispatch. Attribute reads and writes go through
// GetIDsOfNames and Invoke (property get and put); methods take positional
// and named arguments; len() reads Count, [i] reads Item, iteration walks
// _NewEnum; two objects are equal when they are the same COM object (the same
// IUnknown).
#pragma once

#include <Python.h>

#include "platform/com/oleauto.h"

// Creates the types and adds the object type to the module; false with a
// Python error set.
bool AddDispatchTypes(PyObject* module);
// A new reference to a Python object over disp (None for null).
PyObject* WrapDispatch(IDispatch* disp);
// The IDispatch of a wrapped object (borrowed), null when obj is not one.
IDispatch* UnwrapDispatch(PyObject* obj);
