// IDispatch over type information, through an object of the test library.
#include <gtest/gtest.h>

#include <vector>

#include "platform/com/utf.h"
#include "platform/typelib/testdata/test_object.h"

namespace {

using vantrel::testing::TestObject;

VARIANT Long(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
VARIANT Double(double v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_R8;
  x.dblVal = v;
  return x;
}
VARIANT String(const char16_t* s) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocString(s);
  return x;
}

std::u16string Text(const VARIANT& v) {
  return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"<not a string>";
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(LoadTypeLib(FromUtf8(VANTREL_TYPELIB_TEST_TLB).c_str(), lib.put()), S_OK);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_ITestObject, info.put()), S_OK);
    object_ = new TestObject(info.get());
  }
  void TearDown() override {
    if (object_) object_->Release();
  }

  DISPID Id(const char16_t* name) {
    std::u16string n(name);
    LPOLESTR names[] = {n.data()};
    DISPID id = 0;
    EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << ToUtf8(name);
    return id;
  }

  // args in the order a caller writes them; they are reversed as DISPPARAMS
  // wants. Clears the arguments afterwards.
  HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result = nullptr,
               std::vector<DISPID> named = {}) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    // Named arguments come first in rgvarg, in the order of rgdispidNamedArgs.
    if (!named.empty()) reversed = args;
    DISPPARAMS params{reversed.data(), named.data(), static_cast<UINT>(reversed.size()),
                      static_cast<UINT>(named.size())};
    argErr_ = 12345;
    std::memset(&excep_, 0, sizeof excep_);
    HRESULT hr = object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excep_, &argErr_);
    for (VARIANT& v : reversed) VariantClear(&v);
    return hr;
  }

  TestObject* object_ = nullptr;
  UINT argErr_ = 0;
  EXCEPINFO excep_{};
};

TEST_F(DispatchTest, PropertiesOfEveryKind) {
  VARIANT result;
  VariantInit(&result);
  DISPID put = DISPID_PROPERTYPUT;

  ASSERT_EQ(Call(Id(u"Name"), DISPATCH_PROPERTYPUT, {String(u"lamp")}, nullptr, {put}), S_OK);
  ASSERT_EQ(Call(Id(u"Name"), DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(Text(result), u"lamp");
  VariantClear(&result);

  // A number given as text is coerced to the declared double.
  ASSERT_EQ(Call(Id(u"Ratio"), DISPATCH_PROPERTYPUT, {String(u"2.5")}, nullptr, {put}), S_OK);
  ASSERT_EQ(Call(Id(u"Ratio"), DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_R8);
  EXPECT_EQ(result.dblVal, 2.5);

  ASSERT_EQ(Call(Id(u"Enabled"), DISPATCH_PROPERTYPUT, {Long(1)}, nullptr, {put}), S_OK);
  ASSERT_EQ(Call(Id(u"Enabled"), DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);

  // OLE_COLOR is an alias of the imported library: an unsigned long.
  ASSERT_EQ(Call(Id(u"Color"), DISPATCH_PROPERTYPUT, {Long(0x00FF8040)}, nullptr, {put}), S_OK);
  ASSERT_EQ(Call(Id(u"Color"), DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_UI4);
  EXPECT_EQ(result.ulVal, 0x00FF8040u);

  // A VARIANT by value goes through unchanged.
  ASSERT_EQ(Call(Id(u"Value"), DISPATCH_PROPERTYPUT, {String(u"any")}, nullptr, {put}), S_OK);
  ASSERT_EQ(Call(Id(u"Value"), DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(Text(result), u"any");
  VariantClear(&result);

  // putref of an object, read back as IDispatch.
  VARIANT child;
  VariantInit(&child);
  child.vt = VT_DISPATCH;
  child.pdispVal = object_;
  object_->AddRef();
  ASSERT_EQ(Call(Id(u"Child"), DISPATCH_PROPERTYPUTREF, {child}, nullptr, {put}), S_OK);
  ASSERT_EQ(Call(Id(u"Child"), DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_DISPATCH);
  EXPECT_EQ(result.pdispVal, static_cast<IDispatch*>(object_));
  VariantClear(&result);
  // The object now holds itself; a null putref lets it go, or it would never be freed.
  VARIANT none;
  VariantInit(&none);
  none.vt = VT_DISPATCH;
  none.pdispVal = nullptr;
  ASSERT_EQ(Call(Id(u"Child"), DISPATCH_PROPERTYPUTREF, {none}, nullptr, {put}), S_OK);

  // The default member (DISPID 0) with an argument; a base member through
  // the derived interface.
  ASSERT_EQ(Call(DISPID_VALUE, DISPATCH_PROPERTYGET, {Long(21)}, &result), S_OK);
  EXPECT_EQ(result.lVal, 42);
  ASSERT_EQ(Call(Id(u"Count"), DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 1);  // one put_Name
}

TEST_F(DispatchTest, MethodsWithArgumentsInEveryForm) {
  VARIANT result;
  VariantInit(&result);
  DISPID combine = Id(u"Combine");
  ASSERT_EQ(Call(combine, DISPATCH_METHOD, {Long(3), Double(0.5), String(u"x")}, &result), S_OK);
  EXPECT_EQ(Text(result), u"3|0.500000|x");
  VariantClear(&result);

  // Named arguments, in any order, and coercion of each (text to long,
  // long to double).
  std::u16string m = u"Combine", a = u"text", b = u"number", c = u"factor";
  LPOLESTR names[] = {m.data(), a.data(), b.data(), c.data()};
  DISPID ids[4];
  ASSERT_EQ(object_->GetIDsOfNames(IID_NULL, names, 4, 0, ids), S_OK);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[2], 0);
  ASSERT_EQ(Call(combine, DISPATCH_METHOD, {String(u"y"), String(u"7"), Long(2)}, &result, {ids[1], ids[2], ids[3]}),
            S_OK);
  EXPECT_EQ(Text(result), u"7|2.000000|y");
  VariantClear(&result);

  // By-reference arguments are changed in place.
  LONG number = 5;
  BSTR text = SysAllocString(u"abc");
  VARIANT refNumber, refText;
  VariantInit(&refNumber);
  VariantInit(&refText);
  refNumber.vt = VT_BYREF | VT_I4;
  refNumber.plVal = &number;
  refText.vt = VT_BYREF | VT_BSTR;
  refText.pbstrVal = &text;
  ASSERT_EQ(Call(Id(u"Swap"), DISPATCH_METHOD, {refNumber, refText}), S_OK);
  EXPECT_EQ(number, -5);
  EXPECT_EQ(std::u16string(text), u"cba");
  SysFreeString(text);

  // [in] VARIANT* and [out, retval] VARIANT*.
  ASSERT_EQ(Call(Id(u"SetAttribute"), DISPATCH_METHOD, {String(u"k"), Double(1.25)}), S_OK);
  ASSERT_EQ(Call(Id(u"GetAttribute"), DISPATCH_METHOD, {String(u"k")}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_R8);
  EXPECT_EQ(result.dblVal, 1.25);

  // Optional VARIANT missing, default value applied; then both given.
  DISPID optional = Id(u"Optional");
  ASSERT_EQ(Call(optional, DISPATCH_METHOD, {Long(2)}, &result), S_OK);
  EXPECT_EQ(result.lVal, 200 + 7 - 1000);
  ASSERT_EQ(Call(optional, DISPATCH_METHOD, {Long(2), Long(30), Long(4)}, &result), S_OK);
  EXPECT_EQ(result.lVal, 200 + 4 + 30);

  // float and an enumeration; the lcid parameter is filled in by Invoke.
  VARIANT blue = Long(TC_BLUE);
  ASSERT_EQ(Call(Id(u"Scale"), DISPATCH_METHOD, {String(u"1.5"), blue}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_R8);
  EXPECT_DOUBLE_EQ(result.dblVal, 7.5);
  ASSERT_EQ(Call(Id(u"Locale"), DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, static_cast<LONG>(LOCALE_USER_DEFAULT));

  // An interface result comes back as IDispatch when the interface is dual.
  ASSERT_EQ(Call(Id(u"Self"), DISPATCH_METHOD, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_DISPATCH);
  EXPECT_EQ(result.pdispVal, static_cast<IDispatch*>(object_));
  VariantClear(&result);

  // An IPictureDisp (dispinterface of the imported library) result; an
  // IUnknown result of a member that fails.
  ASSERT_EQ(Call(Id(u"Picture"), DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_DISPATCH);
  EXPECT_EQ(result.pdispVal, nullptr);
  EXPECT_EQ(Call(DISPID_NEWENUM, DISPATCH_METHOD, {}, &result), DISP_E_EXCEPTION);
  EXPECT_EQ(excep_.scode, E_NOTIMPL);

  ASSERT_EQ(Call(Id(u"Remove"), DISPATCH_METHOD, {Long(-12)}), S_OK);
  EXPECT_EQ(object_->lastRemoved(), -12);
  ASSERT_EQ(Call(Id(u"NoId"), DISPATCH_METHOD, {}), S_OK);
  ASSERT_EQ(Call(Id(u"Count"), DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.lVal, 1);
}

TEST_F(DispatchTest, ErrorResults) {
  VARIANT result;
  VariantInit(&result);
  DISPID combine = Id(u"Combine");

  EXPECT_EQ(Call(9999, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call(Id(u"Count"), DISPATCH_PROPERTYPUT, {Long(1)}, nullptr, {DISPID_PROPERTYPUT}),
            DISP_E_MEMBERNOTFOUND);  // read-only
  EXPECT_EQ(Call(combine, DISPATCH_METHOD, {Long(1), Long(2), String(u"a"), Long(4)}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(combine, DISPATCH_METHOD, {Long(1)}), DISP_E_BADPARAMCOUNT);

  // Coercion failures name the argument by its index in rgvarg (reversed).
  EXPECT_EQ(Call(combine, DISPATCH_METHOD, {String(u"not a number"), Long(2), String(u"a")}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr_, 2u);
  EXPECT_EQ(Call(Id(u"Remove"), DISPATCH_METHOD, {Long(70000)}), DISP_E_OVERFLOW);
  EXPECT_EQ(argErr_, 0u);
  LONG number = 1;
  VARIANT wrongRef;
  VariantInit(&wrongRef);
  wrongRef.vt = VT_BYREF | VT_I4;
  wrongRef.plVal = &number;
  EXPECT_EQ(Call(Id(u"Swap"), DISPATCH_METHOD, {wrongRef, Long(3)}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr_, 0u);

  // A named argument the member does not have.
  EXPECT_EQ(Call(combine, DISPATCH_METHOD, {Long(1), Long(2), String(u"a")}, &result, {0, 1, 7}),
            DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(argErr_, 2u);
  EXPECT_EQ(Call(Id(u"NoId"), DISPATCH_METHOD, {Long(1)}, nullptr, {0}), DISP_E_NONAMEDARGS);

  // A failing member: DISP_E_EXCEPTION with its HRESULT in EXCEPINFO.
  EXPECT_EQ(Call(Id(u"Fail"), DISPATCH_METHOD, {Long(5)}), DISP_E_EXCEPTION);
  EXPECT_EQ(excep_.scode, static_cast<SCODE>(0x80040205));
  EXPECT_EQ(excep_.bstrDescription, nullptr);
  // The error information the member left goes into EXCEPINFO.
  EXPECT_EQ(Call(Id(u"Fail"), DISPATCH_METHOD, {Long(6)}), DISP_E_EXCEPTION);
  EXPECT_EQ(excep_.scode, static_cast<SCODE>(0x80040206));
  ASSERT_NE(excep_.bstrSource, nullptr);
  EXPECT_EQ(std::u16string(excep_.bstrSource), u"TestObject");
  ASSERT_NE(excep_.bstrDescription, nullptr);
  EXPECT_EQ(std::u16string(excep_.bstrDescription), u"failed on purpose");
  EXPECT_EQ(excep_.dwHelpContext, 17u);
  SysFreeString(excep_.bstrSource);
  SysFreeString(excep_.bstrDescription);
  IErrorInfo* left = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);  // taken by the dispatch
  EXPECT_EQ(Call(Id(u"Fail"), DISPATCH_METHOD, {Long(0)}), S_OK);

  std::u16string unknown = u"NoSuchMember";
  LPOLESTR names[] = {unknown.data()};
  DISPID id = 0;
  EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
}

}  // namespace
