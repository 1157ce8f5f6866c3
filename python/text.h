// UTF-16 text of the automation calls to and from Python strings.
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include "platform/com/oleauto.h"

// The UTF-16 form of a str; nullopt with a Python error set when obj is not
// a str.
std::optional<std::u16string> TextFromPython(PyObject* obj);
// A new str from UTF-16 code units (null with a Python error set).
PyObject* TextToPython(const OLECHAR* text, size_t length);
inline PyObject* BstrToPython(BSTR text) { return TextToPython(text, text ? SysStringLen(text) : 0); }
