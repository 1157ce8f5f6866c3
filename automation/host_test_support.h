// Test helpers that drive the automation objects the way a host does: the
// server library registered with `vantrel register` into the test's own
// registry, objects created by ProgID, members called late-bound by name
// (GetIDsOfNames + Invoke).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/activation/activation.h"
#include "platform/com/oleauto.h"
#include "platform/com/utf.h"
#include "platform/com/variant_change_type.h"
#include "testing/test_support.h"

namespace vantrel::testing {

// A VARIANT that clears itself.
class Var {
 public:
  Var() { VariantInit(&v_); }
  Var(const Var& other) : Var() { VariantCopy(&v_, &other.v_); }
  Var& operator=(const Var& other) {
    if (this != &other) VariantCopy(&v_, &other.v_);
    return *this;
  }
  ~Var() { VariantClear(&v_); }

  static Var I4(LONG value) {
    Var var;
    var.v_.vt = VT_I4;
    var.v_.lVal = value;
    return var;
  }
  static Var I2(SHORT value) {
    Var var;
    var.v_.vt = VT_I2;
    var.v_.iVal = value;
    return var;
  }
  static Var R8(double value) {
    Var var;
    var.v_.vt = VT_R8;
    var.v_.dblVal = value;
    return var;
  }
  static Var Str(const std::u16string& text) {
    Var var;
    var.v_.vt = VT_BSTR;
    var.v_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return var;
  }
  static Var Dispatch(IDispatch* object) {
    Var var;
    var.v_.vt = VT_DISPATCH;
    var.v_.pdispVal = object;
    if (object) object->AddRef();
    return var;
  }
  // A VT_ARRAY | VT_VARIANT of VT_R8 values.
  static Var Doubles(const std::vector<double>& values) {
    Var var;
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
      VARIANT element;
      VariantInit(&element);
      element.vt = VT_R8;
      element.dblVal = values[static_cast<size_t>(i)];
      SafeArrayPutElement(array, &i, &element);
    }
    var.v_.vt = VT_ARRAY | VT_VARIANT;
    var.v_.parray = array;
    return var;
  }
  // Rotation limits: VT_BOOL rotatable, then minimum, maximum, step, default.
  static Var Limits(bool rotatable, double min, double max, double step, double angle) {
    Var var = Doubles({0, min, max, step, angle});
    LONG first = 0;
    VARIANT flag;
    VariantInit(&flag);
    flag.vt = VT_BOOL;
    flag.boolVal = rotatable ? VARIANT_TRUE : VARIANT_FALSE;
    SafeArrayPutElement(var.v_.parray, &first, &flag);
    return var;
  }

  VARIANT* get() { return &v_; }
  const VARIANT& operator*() const { return v_; }
  const VARIANT* operator->() const { return &v_; }
  // Clears the value and gives the slot for an out parameter.
  VARIANT* put() {
    VariantClear(&v_);
    return &v_;
  }

  std::u16string Text() const { return v_.vt == VT_BSTR && v_.bstrVal ? std::u16string(v_.bstrVal) : u""; }
  IDispatch* Object() const { return v_.vt == VT_DISPATCH ? v_.pdispVal : nullptr; }
  // The elements of a one-dimensional array, each converted to the type.
  std::vector<double> DoublesOf() const {
    return Elements<double>(VT_R8, [](const VARIANT& e) { return e.dblVal; });
  }
  std::vector<std::u16string> TextsOf() const {
    return Elements<std::u16string>(
        VT_BSTR, [](const VARIANT& e) { return e.bstrVal ? std::u16string(e.bstrVal) : std::u16string(); });
  }
  std::vector<LONG> IntegersOf() const {
    return Elements<LONG>(VT_I4, [](const VARIANT& e) { return e.lVal; });
  }

 private:
  template <class T, class Read>
  std::vector<T> Elements(VARTYPE type, Read read) const {
    std::vector<T> result;
    if (!(v_.vt & VT_ARRAY) || !v_.parray) return result;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(v_.parray, 1, &lower);
    SafeArrayGetUBound(v_.parray, 1, &upper);
    VARTYPE elementType = v_.vt & VT_TYPEMASK;
    for (LONG i = lower; i <= upper; ++i) {
      VARIANT element, converted;
      VariantInit(&element);
      VariantInit(&converted);
      if (elementType == VT_VARIANT) {
        SafeArrayGetElement(v_.parray, &i, &element);
      } else if (elementType == VT_BSTR) {
        BSTR text = nullptr;
        SafeArrayGetElement(v_.parray, &i, &text);
        element.vt = VT_BSTR;
        element.bstrVal = text;
      } else if (elementType == VT_I4) {
        element.vt = VT_I4;
        SafeArrayGetElement(v_.parray, &i, &element.lVal);
      }
      if (SUCCEEDED(VariantChangeType(&converted, &element, 0, type))) result.push_back(read(converted));
      VariantClear(&element);
      VariantClear(&converted);
    }
    return result;
  }

  VARIANT v_;
};

// Registers a server library by running `vantrel register LIBRARY`.
inline void RegisterWithCommand(const std::string& library) {
  std::string output;
  ASSERT_EQ(RunCommand(std::string("'") + VANTREL_CLI_FILE + "' register '" + library + "'", &output), 0) << output;
}

inline ComPtr<IDispatch> CreateByProgId(const char16_t* progId) {
  CLSID clsid;
  ComPtr<IDispatch> object;
  EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << ToUtf8(progId);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void()), S_OK);
  return object;
}

// A late-bound call of the member named name: arguments in the order of the
// member's parameters; a put passes its value as the one named argument. A
// failing member's HRESULT is answered as the member answered it.
inline HRESULT Invoke(IDispatch* object, const std::u16string& name, WORD flags, std::vector<Var> args,
                      VARIANT* result = nullptr) {
  std::u16string copy = name;
  LPOLESTR names[] = {copy.data()};
  DISPID id = 0;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> reversed;
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(**it);
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  if (flags & DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  VARIANT ignored;
  VariantInit(&ignored);
  EXCEPINFO exception{};
  UINT argError = 0;
  hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result ? result : &ignored, &exception,
                      &argError);
  VariantClear(&ignored);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  // A member's own failure comes back as an exception carrying its HRESULT.
  return hr == DISP_E_EXCEPTION ? exception.scode : hr;
}

// Property get (with optional arguments, such as Item's index).
inline HRESULT Get(IDispatch* object, const std::u16string& name, Var* result, std::vector<Var> args = {}) {
  return Invoke(object, name, DISPATCH_PROPERTYGET, std::move(args), result->put());
}
inline HRESULT Put(IDispatch* object, const std::u16string& name, const Var& value) {
  return Invoke(object, name, DISPATCH_PROPERTYPUT, {value});
}
inline HRESULT Call(IDispatch* object, const std::u16string& name, std::vector<Var> args = {}, Var* result = nullptr) {
  return Invoke(object, name, DISPATCH_METHOD, std::move(args), result ? result->put() : nullptr);
}

// A property that is an object (a collection, a child, Parent).
inline ComPtr<IDispatch> GetObject(IDispatch* object, const std::u16string& name, std::vector<Var> args = {}) {
  Var result;
  EXPECT_EQ(Get(object, name, &result, std::move(args)), S_OK) << ToUtf8(name);
  return ComPtr<IDispatch>(result.Object());
}
inline LONG GetLong(IDispatch* object, const std::u16string& name) {
  Var result;
  EXPECT_EQ(Get(object, name, &result), S_OK) << ToUtf8(name);
  Var converted;
  VariantChangeType(converted.put(), result.get(), 0, VT_I4);
  return converted->lVal;
}
// Count of a collection property, and its element i.
inline LONG CountOf(IDispatch* object, const std::u16string& collection) {
  ComPtr<IDispatch> items = GetObject(object, collection);
  return items ? GetLong(items.get(), u"Count") : -1;
}
inline ComPtr<IDispatch> ItemOf(IDispatch* object, const std::u16string& collection, LONG i) {
  ComPtr<IDispatch> items = GetObject(object, collection);
  return items ? GetObject(items.get(), u"Item", {Var::I4(i)}) : nullptr;
}
// The object that a member with an object result returns.
inline ComPtr<IDispatch> CallForObject(IDispatch* object, const std::u16string& name) {
  Var result;
  EXPECT_EQ(Call(object, name, {}, &result), S_OK) << ToUtf8(name);
  return ComPtr<IDispatch>(result.Object());
}

}  // namespace vantrel::testing
