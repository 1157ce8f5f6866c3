// The "vantrel" Python module: M3DDescr() and M4DDescr() create descriptor
// objects from the linked libvantrel.so without registration; Dispatch()
// creates any registered class by ProgID or CLSID text.
#include <Python.h>

#include <string>

#include "VantrelLib.h"
#include "platform/activation/activation.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "python/com_error.h"
#include "python/dispatch_object.h"
#include "python/text.h"
#include "python/type_binding.h"

// Declared by hand and resolved at link time, so the two descriptor classes are reached without a
// registration lookup.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out);

namespace {

// Gets the class factory straight from the library and asks it for an IDispatch. A failing step
// raises an error that names the step and className.
PyObject* CreateFromLibrary(const CLSID& clsid, const char* className) {
  ComPtr<IClassFactory> factory;
  HRESULT hr = DllGetClassObject(clsid, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return RaiseComError(hr, std::string("DllGetClassObject for ") + className);
  ComPtr<IDispatch> object;
  hr = factory->CreateInstance(nullptr, IID_IDispatch, object.put_void());
  if (FAILED(hr)) return RaiseComError(hr, std::string("creating ") + className);
  return WrapDispatch(object.get());
}

PyObject* NewM3DDescr(PyObject*, PyObject*) { return CreateFromLibrary(CLSID_M3DDescr, "M3DDescr"); }
PyObject* NewM4DDescr(PyObject*, PyObject*) { return CreateFromLibrary(CLSID_M4DDescr, "M4DDescr"); }

// Turns the text into a CLSID, then creates the object in-process. The str is converted twice: to
// UTF-16 for the lookup and to UTF-8 for error messages.
PyObject* NewDispatch(PyObject*, PyObject* arg) {
  auto text = TextFromPython(arg);
  if (!text) return nullptr;
  CLSID clsid{};
  // A leading brace selects the CLSID parser; "Palvio.M3DDescr", or an empty string, goes to the
  // ProgID lookup.
  bool isClsid = !text->empty() && (*text)[0] == u'{';
  HRESULT hr = isClsid ? CLSIDFromString(text->c_str(), &clsid) : CLSIDFromProgID(text->c_str(), &clsid);
  // An unpaired surrogate passes TextFromPython but fails here, so such a name raises an encoding
  // error whatever hr holds.
  const char* utf8 = PyUnicode_AsUTF8(arg);
  if (!utf8) return nullptr;
  std::string name = utf8;
  if (FAILED(hr)) return RaiseComError(hr, (isClsid ? "CLSIDFromString of " : "CLSIDFromProgID of ") + name);
  ComPtr<IDispatch> object;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void());
  if (FAILED(hr)) return RaiseComError(hr, "CoCreateInstance of " + name);
  return WrapDispatch(object.get());
}

// METH_O hands Dispatch its argument directly, not in a tuple; the null entry ends the table.
PyMethodDef moduleMethods[] = {
    {"M3DDescr", NewM3DDescr, METH_NOARGS, "A new M3DDescr object, made by the loaded library."},
    {"M4DDescr", NewM4DDescr, METH_NOARGS, "A new M4DDescr object, made by the loaded library."},
    {"Dispatch", NewDispatch, METH_O,
     "Dispatch(progid_or_clsid): a new object of a registered class, by ProgID (\"Palvio.M3DDescr\") or CLSID "
     "text (\"{...}\")."},
    {nullptr, nullptr, 0, nullptr},
};

// The -1 declares that the module keeps its state in globals and does not support
// sub-interpreters.
PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT,
    "vantrel",
    "Model descriptor documents (M3D and M4D) through the Vantrel automation library.",
    -1,
    moduleMethods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// If either group of types cannot be added, the half-built module is released and the null result
// makes the import fail.
PyMODINIT_FUNC PyInit_vantrel() {
  PyObject* module = PyModule_Create(&moduleDef);
  if (!module) return nullptr;
  if (!AddComErrorTypes(module) || !AddDispatchTypes(module)) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
