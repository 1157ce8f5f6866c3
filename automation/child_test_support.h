// Helpers of the child object tests (LEO, texture, preview), beside the
// late-bound calls of host_test_support.h: the type library registered so
// that IDispatch works, a parent object of the test's own, the members an
// object's type information lists, array and byte-array VARIANTs, and small
// picture files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "automation/host_test_support.h"
#include "automation/module.h"
#include "model/document_test_support.h"
#include "platform/com/com_object.h"
#include "platform/com/utf.h"
#include "platform/typelib/typelib.h"

namespace childtest {

using vantrel::testing::Var;

// A one-dimensional VT_VARIANT array with lower bound 0 of the elements.
inline Var ArrayOf(const std::vector<Var>& elements) {
  Var array;
  SAFEARRAY* items = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(elements.size()));
  EXPECT_NE(items, nullptr);
  for (LONG i = 0; items && i < LONG(elements.size()); ++i)
    EXPECT_EQ(SafeArrayPutElement(items, &i, const_cast<VARIANT*>(&*elements[size_t(i)])), S_OK);
  array.put()->vt = VT_ARRAY | VT_VARIANT;
  array.get()->parray = items;
  return array;
}

// A BSTR that frees itself.
struct Bstr {
  BSTR p = nullptr;
  Bstr() = default;
  explicit Bstr(const std::u16string& text) : p(SysAllocStringLen(text.data(), UINT(text.size()))) {}
  ~Bstr() { SysFreeString(p); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  std::u16string str() const { return p ? std::u16string(p, SysStringLen(p)) : std::u16string(); }
};

// The elements of a one-dimensional VT_ARRAY | VT_VARIANT as doubles; fails
// the test when an element is not VT_R8 or the lower bound is not 0.
inline std::vector<double> R8ElementsOf(const VARIANT& v) {
  std::vector<double> values;
  EXPECT_EQ(v.vt, VT_ARRAY | VT_VARIANT);
  if (v.vt != (VT_ARRAY | VT_VARIANT)) return values;
  LONG lower = -1, upper = -1;
  EXPECT_EQ(SafeArrayGetDim(v.parray), 1u);
  SafeArrayGetLBound(v.parray, 1, &lower);
  SafeArrayGetUBound(v.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  for (LONG i = lower; i <= upper; ++i) {
    Var element;
    EXPECT_EQ(SafeArrayGetElement(v.parray, &i, element.get()), S_OK);
    EXPECT_EQ(element->vt, VT_R8) << "element " << i;
    values.push_back(element->vt == VT_R8 ? element->dblVal : 0.0);
  }
  return values;
}

// The bytes of a one-dimensional VT_ARRAY | VT_UI1 with lower bound 0.
inline std::vector<uint8_t> BytesOf(const VARIANT& v) {
  EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
  if (v.vt != (VT_ARRAY | VT_UI1)) return {};
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(v.parray, 1, &lower);
  SafeArrayGetUBound(v.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(v.parray, &data), S_OK);
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + (upper - lower + 1));
  SafeArrayUnaccessData(v.parray);
  return bytes;
}

// A parent of the test's own: an IDispatch without members whose reference
// count the test can read.
class TestParent final : public ComObject<IDispatch, IID_IDispatch> {
 public:
  static ComPtr<TestParent> Make() { return ComPtr<TestParent>::Adopt(new TestParent); }
  ULONG References() {
    AddRef();
    return Release();
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// Registers the server library's type library into the test's registry, so
// that the objects' IDispatch finds their type information.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(LoadTypeLibEx(FromUtf8(VANTREL_MODULE_FILE).c_str(), REGKIND_REGISTER, lib.put()), S_OK);
  }
};

// One member as the object's type information lists it.
struct MemberInfo {
  std::u16string name;
  DISPID id;
  INVOKEKIND kind;
  UINT inputs;  // parameters other than the [out, retval] one
};

inline std::vector<MemberInfo> MembersOf(IDispatch* object) {
  std::vector<MemberInfo> members;
  ComPtr<ITypeInfo> info;
  EXPECT_EQ(object->GetTypeInfo(0, 0x0409, info.put()), S_OK);
  if (!info) return members;
  TYPEATTR* attr = nullptr;
  EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
  if (!attr) return members;
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* desc = nullptr;
    if (FAILED(info->GetFuncDesc(i, &desc))) continue;
    MemberInfo member{u"", desc->memid, desc->invkind, 0};
    for (SHORT p = 0; p < desc->cParams; ++p)
      if (!(desc->lprgelemdescParam[p].paramdesc.wParamFlags & PARAMFLAG_FRETVAL)) ++member.inputs;
    BSTR name = nullptr;
    UINT count = 0;
    if (SUCCEEDED(info->GetNames(desc->memid, &name, 1, &count)) && name) {
      member.name.assign(name, SysStringLen(name));
      SysFreeString(name);
    }
    info->ReleaseFuncDesc(desc);
    members.push_back(member);
  }
  info->ReleaseTypeAttr(attr);
  return members;
}

// A 24-bit BMP file of one colour.
inline std::vector<uint8_t> BmpFile(int width, int height, uint8_t blue, uint8_t green, uint8_t red) {
  const int row = (width * 3 + 3) & ~3;
  const uint32_t pixels = uint32_t(row * height);
  doctest::Bytes out;
  out.u16(0x4D42).u32(54 + pixels).u32(0).u32(54);
  out.u32(40).u32(uint32_t(width)).u32(uint32_t(height)).u16(1).u16(24).u32(0).u32(pixels).u32(2835).u32(2835);
  out.u32(0).u32(0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) out.u8(blue).u8(green).u8(red);
    for (int pad = width * 3; pad < row; ++pad) out.u8(0);
  }
  return out.v;
}

// The BMP file written into the scratch folder under a new name ending in
// suffix (for instance "Oak.Light.bmp").
inline std::u16string WriteBmpFile(const std::string& suffix, int width, int height, uint8_t red = 200) {
  auto path = vantrel::testing::ScratchPath(suffix);
  vantrel::testing::WriteFileBytes(path, BmpFile(width, height, 10, 120, red));
  return FromUtf8(path.string());
}

}  // namespace childtest
