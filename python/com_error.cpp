/*
 * Turns a failed HRESULT into a Python exception. AddComErrorTypes must run first, since it
 * creates the two classes that RaiseComError picks from. RaiseComError gathers the code, its name
 * and the texts from the EXCEPINFO, builds the message, and attaches the same details as
 * attributes.
 */
#include "python/com_error.h"

#include <cstdio>

#include "platform/com/hresult.h"
#include "python/text.h"

namespace {

PyObject* comError = nullptr;       // vantrel.ComError
PyObject* comIndexError = nullptr;  // vantrel.ComIndexError (ComError, IndexError)

// ERROR_INVALID_INDEX is 1413, or 0x585, which as an HRESULT is 0x80070585.
constexpr HRESULT kInvalidIndex = HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);

// The text of a BSTR field, "" when empty; the field is freed.
std::string TakeText(BSTR& field) {
  std::string text;
  if (field) {
    PyObject* str = BstrToPython(field);
    if (str) {
      const char* utf8 = PyUnicode_AsUTF8(str);
      if (utf8) text = utf8;
      Py_DECREF(str);
    }
    PyErr_Clear();
    SysFreeString(field);
    field = nullptr;
  }
  return text;
}

// Takes over the reference to value. A null value means that creating it failed with a Python
// error set, so a chain of calls can stop at the first failure.
bool SetAttribute(PyObject* object, const char* name, PyObject* value) {
  if (!value) return false;
  int rc = PyObject_SetAttrString(object, name, value);
  Py_DECREF(value);
  return rc == 0;
}

}  // namespace

bool AddComErrorTypes(PyObject* module) {
  comError = PyErr_NewExceptionWithDoc(
      "vantrel.ComError",
      "A failed automation call: hresult (unsigned), name (its symbolic name), description and source "
      "(the error text the object left, or \"\").",
      nullptr, nullptr);
  if (!comError) return false;
  PyObject* bases = PyTuple_Pack(2, comError, PyExc_IndexError);
  if (!bases) return false;
  comIndexError = PyErr_NewExceptionWithDoc("vantrel.ComIndexError",
                                            "An index outside a collection, or an object not in it (0x80070585).",
                                            bases, nullptr);
  Py_DECREF(bases);
  if (!comIndexError) return false;
  // PyModule_AddObject takes over one reference on success; the extra one keeps the static
  // pointers valid even if the module's attribute is deleted.
  Py_INCREF(comError);
  Py_INCREF(comIndexError);
  return PyModule_AddObject(module, "ComError", comError) == 0 &&
         PyModule_AddObject(module, "ComIndexError", comIndexError) == 0;
}

PyObject* RaiseComError(HRESULT hr, const std::string& what, EXCEPINFO* excepInfo) {
  std::string description, source;
  if (excepInfo) {
    if (hr == DISP_E_EXCEPTION) {
      // An object may postpone filling in its texts, so this has to run before they are read.
      if (excepInfo->pfnDeferredFillIn) excepInfo->pfnDeferredFillIn(excepInfo);
      // An scode that is no failure leaves DISP_E_EXCEPTION as the code.
      if (FAILED(excepInfo->scode)) hr = excepInfo->scode;
    }
    description = TakeText(excepInfo->bstrDescription);
    source = TakeText(excepInfo->bstrSource);
    TakeText(excepInfo->bstrHelpFile);
  }
  auto code = static_cast<uint32_t>(hr);
  const char* name = HResultName(hr);
  std::string symbol = name && *name ? name : "";
  char number[16];
  std::snprintf(number, sizeof number, "0x%08X", code);
  std::string message = what + " failed: " + number;
  if (!symbol.empty()) message += " (" + symbol + ")";
  if (!description.empty()) message += ": " + description;

  // Chosen after hr may have been replaced, so an invalid index reported through EXCEPINFO also
  // becomes an IndexError.
  PyObject* type = hr == kInvalidIndex ? comIndexError : comError;
  PyObject* error = PyObject_CallFunction(type, "s", message.c_str());
  if (!error) return nullptr;
  if (SetAttribute(error, "hresult", PyLong_FromUnsignedLong(code)) &&
      SetAttribute(error, "name", PyUnicode_FromString(symbol.c_str())) &&
      SetAttribute(error, "description", PyUnicode_FromString(description.c_str())) &&
      SetAttribute(error, "source", PyUnicode_FromString(source.c_str()))) {
    // If an attribute could not be set, the Python error from that step stays pending instead.
    PyErr_SetObject(type, error);
  }
  Py_DECREF(error);
  return nullptr;
}
