// vantrel.ComError: the exception a failing automation call raises, with the
// HRESULT, its symbolic name and the error text the object left. An index
// outside a collection (0x80070585) raises vantrel.ComIndexError, which is
// both a ComError and an IndexError.
#pragma once

#include <Python.h>

#include <string>

#include "platform/com/oleauto.h"

// Creates the exception classes and adds them to the module; false with a
// Python error set.
bool AddComErrorTypes(PyObject* module);

// Sets the Python error for a failed call and returns null. `what` says which
// call failed (for instance "Invoke of LoadFile"); excepInfo, when given and
// hr is DISP_E_EXCEPTION, supplies the member's own HRESULT and text, and is
// cleared.
PyObject* RaiseComError(HRESULT hr, const std::string& what, EXCEPINFO* excepInfo = nullptr);
