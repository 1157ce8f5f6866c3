/*
 * Converts between Python str and UTF-16 text, letting unpaired surrogates through in both
 * directions instead of raising an error.
 */
#include "python/text.h"

#include <cstring>

std::optional<std::u16string> TextFromPython(PyObject* obj) {
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "expected str, not %.100s", Py_TYPE(obj)->tp_name);
    return std::nullopt;
  }
  PyObject* bytes = PyUnicode_AsEncodedString(obj, "utf-16-le", "surrogatepass");
  if (!bytes) return std::nullopt;
  std::u16string text(static_cast<size_t>(PyBytes_GET_SIZE(bytes)) / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), PyBytes_AS_STRING(bytes), text.size() * 2);
  Py_DECREF(bytes);
  return text;
}

PyObject* TextToPython(const OLECHAR* text, size_t length) {
  // -1 fixes the byte order as little-endian; with 0 the decoder would take a leading U+FEFF for a
  // byte order mark and drop it.
  int littleEndian = -1;
  return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text ? text : u""),
                               static_cast<Py_ssize_t>(length * 2), "surrogatepass", &littleEndian);
}
