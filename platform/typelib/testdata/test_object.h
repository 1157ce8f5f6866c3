// An object of the test library's ITestObject whose IDispatch is the
// type-information dispatch over the test type library: what the dispatch
// and benchmark code call.
#pragma once

#include <map>
#include <string>

#include "TypelibTest.h"
#include "platform/com/com_object.h"
#include "platform/com/owners.h"
#include "platform/typelib/error_info.h"
#include "platform/typelib/typelib.h"

namespace vantrel::testing {

// Late-bound calls enter through Invoke and come back, guided by the type information, to the same
// methods that early-bound callers use. Most methods give results that are easy to predict, so a
// test can tell whether arguments and return values arrived intact.
class TestObject final : public ComObject<ITestObject, IID_IDispatch, IID_ITestBase, IID_ITestObject> {
 public:
  // info describes ITestObject; the object keeps a reference.
  explicit TestObject(ITypeInfo* info) : info_(info) {}

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    // There is one type description, so only index 0 is valid. The copy of info_ made below takes
    // a reference, and detach passes it to the caller.
    if (index != 0) return DISP_E_BADINDEX;
    *info = ComPtr<ITypeInfo>(info_).detach();
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return DispGetIDsOfNames(info_.get(), names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                 UINT* argErr) override {
    // The pointer must be the ITestObject one, because info_ describes that interface and its
    // vtable is the one called through.
    return DispInvoke(static_cast<ITestObject*>(this), info_.get(), id, flags, params, result, excepInfo, argErr);
  }

  HRESULT get_Count(LONG* value) override {
    *value = count_;
    return S_OK;
  }
  // Fails with 0x80040200 | code; code 6 also leaves error information.
  HRESULT Fail(LONG code) override {
    if (code == 6) {
      ComPtr<ICreateErrorInfo> create;
      CreateErrorInfo(create.put());
      std::u16string source = u"TestObject", text = u"failed on purpose";
      create->SetSource(source.data());
      create->SetDescription(text.data());
      create->SetHelpContext(17);
      ComPtr<IErrorInfo> info;
      // The error object is filled through ICreateErrorInfo, but SetErrorInfo takes an IErrorInfo,
      // so the second interface is queried from the same object.
      create.As(IID_IErrorInfo, &info);
      SetErrorInfo(0, info.get());
    }
    // Code 6 gives 0x80040206; code 0 is the success case.
    return code ? static_cast<HRESULT>(0x80040200 | code) : S_OK;
  }
  HRESULT get_Name(BSTR* value) override {
    *value = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
    return S_OK;
  }
  HRESULT put_Name(BSTR value) override {
    // A null BSTR is a valid empty string, hence the length 0. Using SysStringLen keeps zero
    // characters inside the text.
    name_.assign(value ? value : u"", value ? SysStringLen(value) : 0);
    ++count_;
    return S_OK;
  }
  // VariantCopy clears its destination first, so value must point to an initialized VARIANT.
  HRESULT get_Value(VARIANT* value) override { return VariantCopy(value, value_.get()); }
  HRESULT put_Value(VARIANT value) override { return VariantCopy(value_.get(), &value); }
  HRESULT get_Ratio(double* value) override {
    *value = ratio_;
    return S_OK;
  }
  HRESULT put_Ratio(double value) override {
    ratio_ = value;
    return S_OK;
  }
  HRESULT get_Enabled(VARIANT_BOOL* value) override {
    *value = enabled_;
    return S_OK;
  }
  HRESULT put_Enabled(VARIANT_BOOL value) override {
    enabled_ = value;
    return S_OK;
  }
  HRESULT get_Color(OLE_COLOR* value) override {
    *value = color_;
    return S_OK;
  }
  HRESULT put_Color(OLE_COLOR value) override {
    color_ = value;
    return S_OK;
  }
  // The caller receives its own reference and must release it; the object keeps the one in child_.
  HRESULT get_Child(IDispatch** value) override {
    *value = ComPtr<IDispatch>(child_).detach();
    return S_OK;
  }
  HRESULT putref_Child(IDispatch* value) override {
    child_ = ComPtr<IDispatch>(value);
    return S_OK;
  }
  HRESULT Combine(LONG number, double factor, BSTR text, BSTR* result) override {
    // std::to_string prints a double with six decimals, so 2, 1.5 and "x" give "2|1.500000|x".
    std::string s = std::to_string(number) + "|" + std::to_string(factor) + "|";
    // Widening char by char is enough, since the formatted numbers and separators are ASCII.
    std::u16string out(s.begin(), s.end());
    out.append(text ? text : u"", text ? SysStringLen(text) : 0);
    *result = SysAllocStringLen(out.data(), static_cast<UINT>(out.size()));
    return S_OK;
  }
  HRESULT SetAttribute(BSTR name, VARIANT* value) override {
    if (!value) return E_POINTER;
    // Creates the slot on first use and reuses it after that, so setting a name again replaces its
    // value. The key ends at the first zero character, unlike the text in put_Name.
    Variant& slot = attributes_[std::u16string(name ? name : u"")];
    return VariantCopy(slot.get(), value);
  }
  HRESULT GetAttribute(BSTR name, VARIANT* value) override {
    auto it = attributes_.find(std::u16string(name ? name : u""));
    // An unknown name is an error and leaves value untouched; find is used so that a lookup adds
    // no entry.
    if (it == attributes_.end()) return E_INVALIDARG;
    return VariantCopy(value, it->second.get());
  }
  // Both arguments are in and out: 5 and "abc" come back as -5 and "cba". The new string belongs
  // to the caller.
  HRESULT Swap(LONG* number, BSTR* text) override {
    *number = -*number;
    BStr old(*text);  // the caller's string gives way to the reversed one
    std::u16string reversed = old.str();
    reversed.assign(reversed.rbegin(), reversed.rend());
    *text = BStr::Copy(reversed).release();
    return S_OK;
  }
  HRESULT Remove(SHORT index) override {
    lastRemoved_ = index;
    return S_OK;
  }
  HRESULT Optional(LONG required, VARIANT extra, LONG withDefault, LONG* result) override {
    // An omitted optional argument arrives as VT_ERROR. With required 3 and withDefault 7, an
    // omitted extra gives 307 - 1000 = -693, a VT_I4 of 5 gives 312, and any other type gives
    // -1693.
    LONG e = extra.vt == VT_ERROR ? -1000 : extra.vt == VT_I4 ? extra.lVal : -2000;
    *result = required * 100 + withDefault + e;
    return S_OK;
  }
  HRESULT get_Item(VARIANT index, VARIANT* value) override {
    // value is a pure output, so it is initialized and not cleared; clearing could free whatever
    // its old bytes seem to point to.
    VariantInit(value);
    value->vt = VT_I4;
    // A VT_I4 index of 21 gives 42; -1 shows that the index arrived as another type.
    value->lVal = index.vt == VT_I4 ? index.lVal * 2 : -1;
    return S_OK;
  }
  HRESULT _NewEnum(IUnknown** value) override {
    *value = nullptr;
    return E_NOTIMPL;
  }
  HRESULT get_Picture(IPictureDisp** value) override {
    *value = nullptr;
    return S_OK;
  }
  HRESULT Scale(float factor, tagTestColor color, double* result) override {
    *result = static_cast<double>(factor) * static_cast<int>(color);
    return S_OK;
  }
  // Hands back the locale it was given, which lets a caller see which one was passed.
  HRESULT get_Locale(LONG lcid, LONG* value) override {
    *value = lcid;
    return S_OK;
  }
  HRESULT Self(ITestObject** value) override {
    // The returned pointer is a new reference that the caller must release.
    AddRef();
    *value = this;
    return S_OK;
  }
  HRESULT NoId() override {
    // The counter is the only trace of this call; get_Count makes it visible.
    ++count_;
    return S_OK;
  }

  // Mixes integer and floating-point arguments of different sizes: 1, 2.5 and 3 give 6.5.
  HRESULT Sum3(LONG a, double b, SHORT c, double* result) override {
    *result = a + b + c;
    return S_OK;
  }

  // Not part of ITestObject; it lets C++ code holding the object check what Remove received.
  SHORT lastRemoved() const { return lastRemoved_; }

 private:
  // Private, so the object cannot live on the stack or be deleted directly by its users.
  ~TestObject() override = default;

  ComPtr<ITypeInfo> info_;
  // Raised by put_Name and NoId, and read by get_Count.
  LONG count_ = 0;
  std::u16string name_;
  Variant value_;
  double ratio_ = 0;
  VARIANT_BOOL enabled_ = VARIANT_FALSE;
  OLE_COLOR color_ = 0;
  ComPtr<IDispatch> child_;
  std::map<std::u16string, Variant> attributes_;
  SHORT lastRemoved_ = 0;
};

}  // namespace vantrel::testing
