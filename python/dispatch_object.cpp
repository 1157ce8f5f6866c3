/*
 * Presents an IDispatch object to Python as a natural object whose attributes, calls, indexing,
 * length and iteration become Invoke calls. Reading an attribute looks up its DISPID and asks the
 * type information what the member is: a plain property is fetched at once, anything that takes
 * arguments comes back as a bound member to be called later. Both ways meet in CallMember, which
 * converts the arguments, invokes the member and turns a failure into a Python exception.
 * AddDispatchTypes must run before the first WrapDispatch, because it creates the Python types the
 * wrappers are made of.
 */
#include "python/dispatch_object.h"

#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/owners.h"
#include "platform/com/unknown.h"
#include "python/com_error.h"
#include "python/text.h"
#include "python/type_binding.h"
#include "python/variant_conversion.h"
#include "stdole2.h"

namespace {

// Holds one COM reference to disp, taken in WrapDispatch and released in ObjectDealloc.
// binding.info may be null when there is no type information, and the code that reads it has to
// allow for that.
struct DispatchObject {
  PyObject_HEAD
  IDispatch* disp;
  TypeBinding binding;
};

// A method (or a property that takes arguments) of one object, ready to call.
struct BoundMember {
  // Holds references to owner and name, so a member taken from an object can still be called after
  // the script has dropped the object itself.
  PyObject_HEAD
  PyObject* owner;  // DispatchObject
  PyObject* name;   // str
  DISPID id;
  WORD flags;
};

// Owns the reference to the COM enumerator that ObjectIter hands over. The position of the
// iteration lives in that enumerator, not here.
struct Enumerator {
  PyObject_HEAD
  IEnumVARIANT* enumerator;
};

PyTypeObject* objectType = nullptr;
PyTypeObject* memberType = nullptr;
PyTypeObject* enumeratorType = nullptr;

DispatchObject* AsObject(PyObject* obj) { return reinterpret_cast<DispatchObject*>(obj); }

// For error messages: text that has no UTF-8 form, such as a lone surrogate, gives "?" and leaves
// no Python error behind.
std::string Utf8(PyObject* str) {
  const char* text = PyUnicode_AsUTF8(str);
  if (!text) {
    PyErr_Clear();
    return "?";
  }
  return text;
}

// What the type information says about the members with one DISPID.
struct MemberKind {
  bool described = false;  // false: no type information, or no such member in it
  bool method = false;
  bool getter = false;        // a property get without arguments
  bool indexedGetter = false;  // a property get with arguments
  bool putRef = false;
};

// Calls visit(info, desc) for each function of the interface and of the
// interfaces it derives from.
template <class Visit>
void ForEachFunction(ITypeInfo* info, Visit visit) {
  ComPtr<ITypeInfo> current = InterfaceView(info);
  // The limit of 32 levels keeps type information whose bases lead back to themselves from looping
  // without end.
  for (int depth = 0; current && depth < 32; ++depth) {
    TYPEATTR* attr = nullptr;
    if (FAILED(current->GetTypeAttr(&attr))) return;
    // Copied out because attr may not be read after ReleaseTypeAttr.
    WORD count = attr->cFuncs;
    WORD bases = attr->cImplTypes;
    current->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < count; ++i) {
      FUNCDESC* desc = nullptr;
      if (FAILED(current->GetFuncDesc(i, &desc))) continue;
      // desc is released right after the visit, so a visitor must copy what it wants to keep. It
      // has no way to stop the walk.
      visit(current.get(), desc);
      current->ReleaseFuncDesc(desc);
    }
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> base;
    // Follows only the first base, index 0. A failure here ends the walk quietly, and callers just
    // see fewer functions.
    if (bases == 0 || FAILED(current->GetRefTypeOfImplType(0, &ref)) || FAILED(current->GetRefTypeInfo(ref, base.put())))
      return;
    current = InterfaceView(base.get());
  }
}

// The same for the variables (the properties of a dispinterface).
template <class Visit>
void ForEachVariable(ITypeInfo* info, Visit visit) {
  // Unlike the walk over functions, this looks at the given type alone and not at its bases.
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return;
  WORD count = attr->cVars;
  info->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < count; ++i) {
    VARDESC* desc = nullptr;
    if (FAILED(info->GetVarDesc(i, &desc))) continue;
    visit(info, desc);
    info->ReleaseVarDesc(desc);
  }
}

// Getter, setter and reference setter of one property are separate functions with the same DISPID,
// so the findings of all matches are merged instead of stopping at the first.
MemberKind KindOf(DispatchObject* self, DISPID id) {
  MemberKind kind;
  if (!self->binding.info) return kind;
  ForEachFunction(self->binding.info, [&](ITypeInfo*, FUNCDESC* desc) {
    if (desc->memid != id) return;
    kind.described = true;
    // A return value may be declared as a parameter, which the caller does not pass. Count with
    // just a return value has 1 - 1 = 0 visible parameters and is a plain getter; Item with an
    // index and a return value has 2 - 1 = 1 and is an indexed one.
    int visible = desc->cParams;
    for (int p = 0; p < desc->cParams; ++p)
      if (desc->lprgelemdescParam[p].paramdesc.wParamFlags & PARAMFLAG_FRETVAL) --visible;
    if (desc->invkind == INVOKE_FUNC) kind.method = true;
    if (desc->invkind == INVOKE_PROPERTYGET) (visible > 0 ? kind.indexedGetter : kind.getter) = true;
    if (desc->invkind == INVOKE_PROPERTYPUTREF) kind.putRef = true;
  });
  // A dispinterface (IPictureDisp) describes its properties as variables.
  if (!kind.described) {
    ForEachVariable(self->binding.info, [&](ITypeInfo*, VARDESC* desc) {
      if (desc->memid == id) kind.described = kind.getter = true;
    });
  }
  return kind;
}

// The names of a member and of its parameters (index 0: the member).
std::vector<std::u16string> NamesOf(ITypeInfo* info, DISPID id) {
  std::vector<std::u16string> names;
  // Room for the member and 63 parameters. GetNames hands over ownership of the strings, so each
  // is freed once it is copied.
  BSTR raw[64] = {};
  UINT count = 0;
  if (!info || FAILED(info->GetNames(id, raw, 64, &count))) return names;
  for (UINT i = 0; i < count; ++i) {
    names.emplace_back(raw[i] ? raw[i] : u"", raw[i] ? SysStringLen(raw[i]) : 0);
    SysFreeString(raw[i]);
  }
  return names;
}

// The same, looked up in the interface and its bases.
std::vector<std::u16string> NamesOf(DispatchObject* self, DISPID id) {
  std::vector<std::u16string> names;
  if (!self->binding.info) return names;
  ForEachFunction(self->binding.info, [&](ITypeInfo* owner, FUNCDESC* desc) {
    // The walk cannot be stopped, so the check for empty keeps the first match, which is the one
    // in the most derived interface.
    if (names.empty() && desc->memid == id) names = NamesOf(owner, id);
  });
  return names;
}

// The first name is the member and the others are names of its parameters, as GetIDsOfNames
// expects. The pointers refer into names, which must therefore stay unchanged during the call.
HRESULT GetIds(DispatchObject* self, std::vector<std::u16string>& names, std::vector<DISPID>& ids) {
  std::vector<LPOLESTR> pointers;
  for (auto& name : names) pointers.push_back(name.data());
  // Filled beforehand so that, after a failure, a caller can see from DISPID_UNKNOWN which names
  // were not resolved.
  ids.assign(names.size(), DISPID_UNKNOWN);
  auto count = static_cast<UINT>(names.size());
  return self->disp->GetIDsOfNames(IID_NULL, pointers.data(), count, LOCALE_USER_DEFAULT, ids.data());
}

// Can fail in two ways: with a Python error pending when the name cannot be converted, or with
// just an HRESULT from the object. Callers therefore look at PyErr_Occurred before they interpret
// the result.
HRESULT GetId(DispatchObject* self, PyObject* name, DISPID* id) {
  auto text = TextFromPython(name);
  if (!text) return E_INVALIDARG;
  std::vector<std::u16string> names{*text};
  std::vector<DISPID> ids;
  HRESULT hr = GetIds(self, names, ids);
  *id = ids[0];
  return hr;
}

HRESULT Invoke(DispatchObject* self, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
               UINT* argErr) {
  return self->disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, params, result, excepInfo, argErr);
}

// The arguments of one call in DISPPARAMS order: named ones first, then the
// positional ones last to first.
class CallArguments {
 public:
  explicit CallArguments(size_t count) : values_(count) {}
  CallArguments(const CallArguments&) = delete;
  CallArguments& operator=(const CallArguments&) = delete;
  ~CallArguments() {
    for (auto& v : values_) VariantClear(&v);
  }
  VARIANT* at(size_t i) { return &values_[i]; }
  // The result only points into this object and into named, so both have to outlive the Invoke
  // call.
  DISPPARAMS params(std::vector<DISPID>& named) {
    return DISPPARAMS{values_.empty() ? nullptr : values_.data(), named.empty() ? nullptr : named.data(),
                      static_cast<UINT>(values_.size()), static_cast<UINT>(named.size())};
  }

 private:
  std::vector<VARIANT> values_;  // VariantInit is all zeros
};

// Replaces the pending Python error by one of the same type that names the
// argument.
void NameArgumentInError(const std::string& argument, const std::string& member) {
  PyObject *type, *value, *traceback;
  // Fetching takes the error out of the interpreter, which lets PyObject_Str run without an
  // exception pending. Normalizing makes sure that value is an exception object whose text can be
  // read.
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  PyObject* text = value ? PyObject_Str(value) : nullptr;
  PyErr_Format(type ? type : PyExc_TypeError, "argument %s of %s: %s", argument.c_str(), member.c_str(),
               text ? Utf8(text).c_str() : "");
  Py_XDECREF(text);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
}

// Calls member `id` with Python arguments; a new reference to the result.
PyObject* CallMember(DispatchObject* self, DISPID id, WORD flags, PyObject* name, PyObject* args, PyObject* kwargs) {
  std::string member = Utf8(name);
  Py_ssize_t positional = args ? PyTuple_GET_SIZE(args) : 0;
  Py_ssize_t namedCount = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
  auto total = static_cast<size_t>(positional + namedCount);
  CallArguments arguments(total);
  std::vector<std::string> namedNames;  // as given, for messages
  std::vector<DISPID> namedIds;

  if (namedCount > 0) {
    std::vector<std::u16string> names;
    auto text = TextFromPython(name);
    if (!text) return nullptr;
    // The member itself has to be the first name, so the parameter names and their ids start at
    // index 1, one ahead of namedNames.
    names.push_back(*text);
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    size_t slot = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      auto keyText = TextFromPython(key);
      if (!keyText) return nullptr;
      names.push_back(*keyText);
      namedNames.push_back(Utf8(key));
      if (!VariantFromPython(value, arguments.at(slot))) {
        NameArgumentInError("'" + namedNames.back() + "'", member);
        return nullptr;
      }
      ++slot;
    }
    std::vector<DISPID> ids;
    HRESULT hr = GetIds(self, names, ids);
    if (FAILED(hr)) {
      // Looks for the first unresolved parameter, to name it in a TypeError as Python does for an
      // unknown keyword. If no parameter is to blame, the HRESULT itself is reported.
      for (size_t i = 1; i < ids.size(); ++i)
        if (ids[i] == DISPID_UNKNOWN)
          return PyErr_Format(PyExc_TypeError, "%s has no argument named '%s'", member.c_str(),
                              namedNames[i - 1].c_str());
      return RaiseComError(hr, "GetIDsOfNames of " + member);
    }
    // Drops the id of the member. What is left lines up with the slots filled above: namedIds[0]
    // belongs to slot 0.
    namedIds.assign(ids.begin() + 1, ids.end());
  }
  for (Py_ssize_t i = 0; i < positional; ++i) {
    if (!VariantFromPython(PyTuple_GET_ITEM(args, i), arguments.at(total - 1 - static_cast<size_t>(i)))) {
      NameArgumentInError(std::to_string(i + 1), member);
      return nullptr;
    }
  }

  DISPPARAMS params = arguments.params(namedIds);
  Variant result;
  EXCEPINFO excepInfo{};
  // The largest value means that no argument is known to be at fault. If the object does not write
  // an index, the comparison with total fails and the message blames none.
  UINT argErr = UINT(-1);
  HRESULT hr = Invoke(self, id, flags, &params, result.put(), &excepInfo, &argErr);
  if (FAILED(hr)) {
    std::string what = "Invoke of " + member;
    bool aboutArgument = hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND || hr == DISP_E_OVERFLOW ||
                         hr == DISP_E_BADVARTYPE;
    if (aboutArgument && argErr < total) {
      if (argErr < namedNames.size()) {
        what += ", argument '" + namedNames[argErr] + "'";
      } else {
        // Undoes the reversed order: with 3 arguments, 1 of them named, an argErr of 2 gives 3 - 1
        // - 2 = 0, the first positional argument, which the message calls 1.
        size_t index = total - 1 - argErr;  // 0-based positional index
        std::vector<std::u16string> names = NamesOf(self, id);
        std::string label = std::to_string(index + 1);
        // Entry 0 of names is the member, so the parameter with index 0 has its name at 1. Without
        // type information the list is empty and the number stands alone.
        if (index + 1 < names.size()) {
          PyObject* argName = TextToPython(names[index + 1].data(), names[index + 1].size());
          if (argName) {
            label += " ('" + Utf8(argName) + "')";
            Py_DECREF(argName);
          } else {
            // The name is only an extra, so a failure to convert it must not replace the COM error
            // about to be raised.
            PyErr_Clear();
          }
        }
        what += ", argument " + label;
      }
    }
    return RaiseComError(hr, what, &excepInfo);
  }
  return VariantToPython(result.get());
}

// Serves Python's own protocols, such as len() and indexing, where the member name is fixed. A
// missing member is a TypeError here, which is what Python raises for an object that does not
// support the operation.
PyObject* CallByName(DispatchObject* self, const char* name, WORD flags, PyObject* args) {
  PyObject* nameObject = PyUnicode_FromString(name);
  if (!nameObject) return nullptr;
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = GetId(self, nameObject, &id);
  PyObject* result = nullptr;
  if (SUCCEEDED(hr)) {
    result = CallMember(self, id, flags, nameObject, args, nullptr);
  } else if (!PyErr_Occurred()) {
    PyErr_Format(PyExc_TypeError, "the object has no member %s", name);
  }
  Py_DECREF(nameObject);
  return result;
}

// Names with two leading underscores belong to Python and are not looked up in the COM object.
// _NewEnum has just one and still goes to the object.
bool IsPythonName(PyObject* name) {
  Py_ssize_t length = PyUnicode_GetLength(name);
  return length >= 2 && PyUnicode_ReadChar(name, 0) == '_' && PyUnicode_ReadChar(name, 1) == '_';
}

// Has to be an AttributeError, because hasattr() and getattr() with a default recognise a missing
// attribute by it. Returns null for the caller to pass on.
PyObject* NoSuchMember(PyObject* name) {
  return PyErr_Format(PyExc_AttributeError, "the object has no member '%U'", name);
}

// --- object type ---

void ObjectDealloc(PyObject* obj) {
  DispatchObject* self = AsObject(obj);
  ReleaseBinding(self->binding);
  if (self->disp) self->disp->Release();
  // Read before the memory is freed. Types made from a spec are counted by their instances, so the
  // reference to the type is given back last.
  PyTypeObject* type = Py_TYPE(obj);
  type->tp_free(obj);
  Py_DECREF(type);
}

PyObject* ObjectGetAttr(PyObject* obj, PyObject* name) {
  if (IsPythonName(name)) return PyObject_GenericGetAttr(obj, name);
  DispatchObject* self = AsObject(obj);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = GetId(self, name, &id);
  if (PyErr_Occurred()) return nullptr;
  if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND) return NoSuchMember(name);
  if (FAILED(hr)) return RaiseComError(hr, "GetIDsOfNames of " + Utf8(name));
  MemberKind kind = KindOf(self, id);
  // A plain getter wins over the other kinds, so reading the attribute runs code in the object and
  // may raise ComError.
  if (kind.getter) return CallMember(self, id, DISPATCH_PROPERTYGET, name, nullptr, nullptr);
  // Stays 0 when the type information knows the member but lists nothing that reads or calls it,
  // that is, a property with setters alone.
  WORD flags = kind.indexedGetter ? DISPATCH_PROPERTYGET : kind.method ? DISPATCH_METHOD : 0;
  // A member that nothing describes: called as either.
  if (!kind.described) flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  if (flags == 0) return PyErr_Format(PyExc_AttributeError, "'%U' can only be set", name);
  // PyObject_New does not initialise the fields, so all four are set before the object is handed
  // out.
  BoundMember* member = PyObject_New(BoundMember, memberType);
  if (!member) return nullptr;
  Py_INCREF(obj);
  Py_INCREF(name);
  member->owner = obj;
  member->name = name;
  member->id = id;
  member->flags = flags;
  return reinterpret_cast<PyObject*>(member);
}

int ObjectSetAttr(PyObject* obj, PyObject* name, PyObject* value) {
  if (IsPythonName(name)) return PyObject_GenericSetAttr(obj, name, value);
  // Python calls the same slot for del obj.name, with a null value.
  if (!value) {
    PyErr_Format(PyExc_AttributeError, "'%U' cannot be deleted", name);
    return -1;
  }
  DispatchObject* self = AsObject(obj);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = GetId(self, name, &id);
  if (PyErr_Occurred()) return -1;
  if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND) {
    NoSuchMember(name);
    return -1;
  }
  if (FAILED(hr)) {
    RaiseComError(hr, "GetIDsOfNames of " + Utf8(name));
    return -1;
  }
  std::string member = Utf8(name);
  CallArguments arguments(1);
  if (!VariantFromPython(value, arguments.at(0))) {
    NameArgumentInError("value", member);
    return -1;
  }
  // Assigning an object may mean storing the reference itself or the object's default value. The
  // reference form is chosen only if the type information declares such a setter; other values use
  // the ordinary put.
  bool byReference = arguments.at(0)->vt == VT_DISPATCH && KindOf(self, id).putRef;
  // Automation requires the new value of a property to be passed as a named argument with this
  // special id.
  std::vector<DISPID> named{DISPID_PROPERTYPUT};
  DISPPARAMS params = arguments.params(named);
  EXCEPINFO excepInfo{};
  UINT argErr = 0;
  hr = Invoke(self, id, byReference ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, &params, nullptr, &excepInfo,
              &argErr);
  if (FAILED(hr)) {
    // There is just one argument, so the message can name it without looking at argErr.
    bool aboutValue = hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW || hr == DISP_E_BADVARTYPE;
    RaiseComError(hr, "setting " + member + (aboutValue ? ", argument 'value'" : ""), &excepInfo);
    return -1;
  }
  return 0;
}

// COM promises the same IUnknown pointer for one object whichever interface is asked, so two
// wrappers made from different interface pointers can still be recognised as the same object.
IUnknown* Identity(PyObject* obj) {
  ComPtr<IUnknown> unknown;
  if (FAILED(AsObject(obj)->disp->QueryInterface(IID_IUnknown, unknown.put_void()))) return nullptr;
  return unknown.get();  // the identity stays valid while obj holds the object
}

PyObject* ObjectCompare(PyObject* a, PyObject* b, int op) {
  // Also covers comparison with a value that is not a wrapper. Python then tries the other
  // operand, so == ends in false and < in a TypeError.
  if ((op != Py_EQ && op != Py_NE) || !UnwrapDispatch(a) || !UnwrapDispatch(b)) Py_RETURN_NOTIMPLEMENTED;
  bool same = Identity(a) == Identity(b);
  return PyBool_FromLong(op == Py_EQ ? same : !same);
}

Py_hash_t ObjectHash(PyObject* obj) {
  // Based on the same identity as the comparison, so equal wrappers have equal hashes. The shift
  // drops low address bits that hardly differ between objects.
  Py_hash_t hash = static_cast<Py_hash_t>(reinterpret_cast<uintptr_t>(Identity(obj)) >> 4);
  // Python reserves -1 for an error in a hash function.
  return hash == -1 ? -2 : hash;
}

// Without this slot Python would use the length for truth tests: an empty collection would be
// false, and an object without Count would raise in a plain "if obj".
int ObjectBool(PyObject*) { return 1; }

Py_ssize_t ObjectLength(PyObject* obj) {
  PyObject* count = CallByName(AsObject(obj), "Count", DISPATCH_PROPERTYGET, nullptr);
  if (!count) return -1;
  // Gives -1 with a Python error when Count is not an integer or is too large, which is also how
  // this slot reports failure.
  Py_ssize_t length = PyLong_AsSsize_t(count);
  Py_DECREF(count);
  return length;
}

PyObject* ObjectItem(PyObject* obj, PyObject* key) {
  // The key is passed as one argument whatever it is: obj[1, 2] hands over a single tuple, not two
  // indexes.
  PyObject* args = PyTuple_Pack(1, key);
  if (!args) return nullptr;
  // Collections declare Item either as a property or as a method, so both flags are offered and
  // the object takes the one it knows.
  PyObject* item = CallByName(AsObject(obj), "Item", DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
  Py_DECREF(args);
  return item;
}

PyObject* ObjectIter(PyObject* obj) {
  DispatchObject* self = AsObject(obj);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Variant result;
  EXCEPINFO excepInfo{};
  // The enumerator has a fixed DISPID, so no name lookup is needed.
  HRESULT hr = Invoke(self, DISPID_NEWENUM, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none, result.put(), &excepInfo,
                      nullptr);
  if (hr == DISP_E_MEMBERNOTFOUND) return PyErr_Format(PyExc_TypeError, "the object is not iterable");
  if (FAILED(hr)) return RaiseComError(hr, "Invoke of _NewEnum", &excepInfo);
  // IDispatch derives from IUnknown, so punkVal can be read for both types. The pointer is
  // borrowed from result, which releases it when the function returns; the query below takes a
  // reference of its own.
  IUnknown* unknown = result->vt == VT_UNKNOWN || result->vt == VT_DISPATCH ? result->punkVal : nullptr;
  if (!unknown) return RaiseComError(E_NOINTERFACE, "_NewEnum");
  ComPtr<IEnumVARIANT> enumerator;
  hr = unknown->QueryInterface(IID_IEnumVARIANT, enumerator.put_void());
  if (FAILED(hr)) return RaiseComError(hr, "QueryInterface of _NewEnum for IEnumVARIANT");
  Enumerator* iterator = PyObject_New(Enumerator, enumeratorType);
  if (!iterator) return nullptr;
  iterator->enumerator = enumerator.detach();
  return reinterpret_cast<PyObject*>(iterator);
}

PyObject* ObjectRepr(PyObject* obj) {
  DispatchObject* self = AsObject(obj);
  std::string name = "IDispatch";
  BStr interfaceName;
  // MEMBERID_NIL asks for the name of the interface itself instead of a member. If that fails, the
  // text falls back to "IDispatch".
  if (self->binding.info &&
      SUCCEEDED(self->binding.info->GetDocumentation(MEMBERID_NIL, interfaceName.put(), nullptr, nullptr, nullptr)) &&
      interfaceName) {
    if (PyObject* text = BstrToPython(interfaceName.get())) {
      name = Utf8(text);
      Py_DECREF(text);
    } else {
      PyErr_Clear();
    }
  }
  return PyUnicode_FromFormat("<vantrel object %s at %p>", name.c_str(), static_cast<void*>(Identity(obj)));
}

// dir(): the members the type information describes.
PyObject* ObjectDir(PyObject* obj, PyObject*) {
  DispatchObject* self = AsObject(obj);
  // A set, because the getter and setter of one property are separate functions with the same name
  // and would otherwise be listed twice.
  PyObject* names = PySet_New(nullptr);
  if (!names) return nullptr;
  bool failed = false;
  auto addName = [&](ITypeInfo* owner, MEMBERID id) {
    std::vector<std::u16string> memberNames = NamesOf(owner, id);
    // The walks cannot be stopped, so after a failure the remaining visits do nothing and the
    // first Python error stays pending.
    if (failed || memberNames.empty()) return;
    PyObject* name = TextToPython(memberNames[0].data(), memberNames[0].size());
    failed = !name || PySet_Add(names, name) != 0;
    Py_XDECREF(name);
  };
  if (self->binding.info) {
    ForEachFunction(self->binding.info, [&](ITypeInfo* owner, FUNCDESC* desc) {
      // Hidden and restricted members are left out of the listing only; reading them by name does
      // not check these flags.
      if (!(desc->wFuncFlags & (FUNCFLAG_FRESTRICTED | FUNCFLAG_FHIDDEN))) addName(owner, desc->memid);
    });
    ForEachVariable(self->binding.info, [&](ITypeInfo* owner, VARDESC* desc) {
      if (!(desc->wVarFlags & (VARFLAG_FRESTRICTED | VARFLAG_FHIDDEN))) addName(owner, desc->memid);
    });
  }
  if (failed) {
    Py_DECREF(names);
    return nullptr;
  }
  PyObject* sorted = PySequence_List(names);
  Py_DECREF(names);
  if (sorted && PyList_Sort(sorted) != 0) Py_CLEAR(sorted);
  return sorted;
}

PyMethodDef objectMethods[] = {
    {"__dir__", ObjectDir, METH_NOARGS, "The names of the object's members."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot objectSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(ObjectDealloc)},
    {Py_tp_getattro, reinterpret_cast<void*>(ObjectGetAttr)},
    {Py_tp_setattro, reinterpret_cast<void*>(ObjectSetAttr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(ObjectCompare)},
    {Py_tp_hash, reinterpret_cast<void*>(ObjectHash)},
    {Py_tp_iter, reinterpret_cast<void*>(ObjectIter)},
    {Py_tp_repr, reinterpret_cast<void*>(ObjectRepr)},
    {Py_tp_methods, objectMethods},
    {Py_nb_bool, reinterpret_cast<void*>(ObjectBool)},
    {Py_mp_length, reinterpret_cast<void*>(ObjectLength)},
    {Py_mp_subscript, reinterpret_cast<void*>(ObjectItem)},
    {Py_tp_doc, const_cast<char*>("An automation object, called late-bound through IDispatch.")},
    {0, nullptr},
};

// Without the flag for base types a script cannot derive from this type, which is why
// UnwrapDispatch can compare the exact type.
PyType_Spec objectSpec = {"vantrel.Object", sizeof(DispatchObject), 0, Py_TPFLAGS_DEFAULT, objectSlots};

// --- bound members ---

void MemberDealloc(PyObject* obj) {
  auto* self = reinterpret_cast<BoundMember*>(obj);
  Py_XDECREF(self->owner);
  Py_XDECREF(self->name);
  // Read before PyObject_Free, because obj may not be touched after it.
  PyTypeObject* type = Py_TYPE(obj);
  PyObject_Free(obj);
  Py_DECREF(type);
}

PyObject* MemberCall(PyObject* obj, PyObject* args, PyObject* kwargs) {
  auto* self = reinterpret_cast<BoundMember*>(obj);
  return CallMember(AsObject(self->owner), self->id, self->flags, self->name, args,
                    kwargs && PyDict_GET_SIZE(kwargs) ? kwargs : nullptr);
}

PyObject* MemberRepr(PyObject* obj) {
  auto* self = reinterpret_cast<BoundMember*>(obj);
  return PyUnicode_FromFormat("<vantrel member %U>", self->name);
}

PyType_Slot memberSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(MemberDealloc)},
    {Py_tp_call, reinterpret_cast<void*>(MemberCall)},
    {Py_tp_repr, reinterpret_cast<void*>(MemberRepr)},
    {0, nullptr},
};

PyType_Spec memberSpec = {"vantrel.Member", sizeof(BoundMember), 0, Py_TPFLAGS_DEFAULT, memberSlots};

// --- enumerators ---

void EnumeratorDealloc(PyObject* obj) {
  auto* self = reinterpret_cast<Enumerator*>(obj);
  if (self->enumerator) self->enumerator->Release();
  PyTypeObject* type = Py_TYPE(obj);
  PyObject_Free(obj);
  Py_DECREF(type);
}

PyObject* EnumeratorNext(PyObject* obj) {
  auto* self = reinterpret_cast<Enumerator*>(obj);
  Variant item;
  ULONG fetched = 0;
  HRESULT hr = self->enumerator->Next(1, item.put(), &fetched);
  // S_FALSE marks the end and is no failure, so it passes this test and is handled by the next
  // one.
  if (FAILED(hr)) return RaiseComError(hr, "IEnumVARIANT::Next");
  if (hr != S_OK || fetched == 0) return nullptr;  // the end: StopIteration
  return VariantToPython(item.get());
}

PyType_Slot enumeratorSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(EnumeratorDealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(EnumeratorNext)},
    {0, nullptr},
};

PyType_Spec enumeratorSpec = {"vantrel.Enumerator", sizeof(Enumerator), 0, Py_TPFLAGS_DEFAULT, enumeratorSlots};

}  // namespace

bool AddDispatchTypes(PyObject* module) {
  objectType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&objectSpec));
  memberType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&memberSpec));
  enumeratorType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&enumeratorSpec));
  if (!objectType || !memberType || !enumeratorType) return false;
  // The module takes over one reference, and the other keeps objectType valid for WrapDispatch.
  // The other two types stay out of the module because scripts get their instances only from an
  // object.
  Py_INCREF(objectType);
  return PyModule_AddObject(module, "Object", reinterpret_cast<PyObject*>(objectType)) == 0;
}

// Returns a new Python reference, or None for a null pointer. The wrapper adds its own COM
// reference, so the caller keeps the one it had and still has to release it.
PyObject* WrapDispatch(IDispatch* disp) {
  if (!disp) Py_RETURN_NONE;
  DispatchObject* self = PyObject_New(DispatchObject, objectType);
  if (!self) return nullptr;
  disp->AddRef();
  self->disp = disp;
  self->binding = BindTypeInfo(disp);
  return reinterpret_cast<PyObject*>(self);
}

// Returns a borrowed pointer without adding a reference: it is valid while obj is alive. Null
// means that obj is not a wrapper, with no Python error set, so the function also serves as a type
// test.
IDispatch* UnwrapDispatch(PyObject* obj) {
  return objectType && Py_IS_TYPE(obj, objectType) ? AsObject(obj)->disp : nullptr;
}
