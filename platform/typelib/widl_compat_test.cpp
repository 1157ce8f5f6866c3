// VantrelLib as compiled by our IDL compiler against the same library
// compiled by Wine's widl (testdata/VantrelLib.widl.tlb, see
// testdata/README.md): both are loaded through LoadTypeLibEx and walked
// through ITypeLib/ITypeInfo, and every type, member, DISPID, parameter,
// flag, help string, GUID and version must agree.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/utf.h"
#include "platform/com/variant_change_type.h"
#include "platform/typelib/typelib.h"

namespace {

// Takes ownership of b and frees it, so the caller must not use the string afterwards. A null BSTR
// reads as "", which makes a string that was not given equal to an empty one.
std::string Text(BSTR b) {
  std::string s = b ? ToUtf8(std::u16string(b, SysStringLen(b))) : "";
  SysFreeString(b);
  return s;
}

ComPtr<ITypeLib> Load(const char* path) {
  ComPtr<ITypeLib> lib;
  // EXPECT_EQ rather than ASSERT_EQ, because a fatal assertion cannot be used in a function that
  // returns a value. After a failed load the pointer is checked by the test before it is used.
  // REGKIND_NONE loads the file without registering it.
  EXPECT_EQ(LoadTypeLibEx(FromUtf8(path).c_str(), REGKIND_NONE, lib.put()), S_OK) << path;
  return lib;
}

std::string Guid(const GUID& g) {
  char buf[64];
  snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
           g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// The default MEMBERID_NIL asks for the name of the type itself rather than of a member.
std::string Name(ITypeInfo* info, MEMBERID id = MEMBERID_NIL) {
  BSTR name = nullptr;
  if (FAILED(info->GetDocumentation(id, &name, nullptr, nullptr, nullptr))) return "<no name>";
  return Text(name);
}

std::string Doc(ITypeInfo* info, MEMBERID id) {
  BSTR doc = nullptr;
  if (FAILED(info->GetDocumentation(id, nullptr, &doc, nullptr, nullptr))) return "<no doc>";
  return Text(doc);
}

// Where the widl build necessarily differs. The widl copy of the IDL takes
// OLE_COLOR from Wine's ocidl.idl, whose typedef widl writes as its
// underlying type (VT_UI4); and widl names the GUID-less IPictureDisp alias
// by its index in Wine's stdole2.tlb, which is not the index of our built-in
// stdole, so it does not resolve against ours.
std::string AsWidlWrites(std::string described) {
  // Replaces the beginning of the description and keeps what follows, so pointer levels survive:
  // "OLE_COLOR*" becomes "vt19*", and "IPictureDisp*" becomes "<unresolved>*".
  for (auto [from, to] : {std::pair<const char*, const char*>{"OLE_COLOR", "vt19"}, {"IPictureDisp", "<unresolved>"}}) {
    if (described.rfind(from, 0) == 0) described = to + described.substr(std::string(from).size());
  }
  return described;
}

// A type written out with referenced types by name, so that types of the two
// libraries compare whatever their HREFTYPEs.
std::string Describe(ITypeInfo* info, const TYPEDESC& t) {
  // Works from the outside in, recursing until it reaches a plain or named type. A VT_PTR to
  // VT_BSTR, for example, gives "vt8*".
  switch (t.vt) {
    case VT_PTR:
      return Describe(info, *t.lptdesc) + "*";
    case VT_SAFEARRAY:
      return "SAFEARRAY(" + Describe(info, *t.lptdesc) + ")";
    case VT_CARRAY: {
      std::string s = Describe(info, t.lpadesc->tdescElem);
      // The second number is the element count, not the upper bound: ten VT_I4 elements starting
      // at 0 give "vt3[0:10]".
      for (USHORT i = 0; i < t.lpadesc->cDims; ++i)
        s += "[" + std::to_string(t.lpadesc->rgbounds[i].lLbound) + ":" +
             std::to_string(t.lpadesc->rgbounds[i].cElements) + "]";
      return s;
    }
    case VT_USERDEFINED: {
      ComPtr<ITypeInfo> ref;
      // An HREFTYPE has a meaning only within the type info it came from, so callers must pass the
      // info that owns the TYPEDESC.
      if (FAILED(info->GetRefTypeInfo(t.hreftype, ref.put()))) return "<unresolved>";
      return Name(ref.get());
    }
    default:
      return "vt" + std::to_string(t.vt);
  }
}

std::string DescribeDefault(const PARAMDESC& p) {
  // The pointer to the default value counts only when the flag is set; without a default both
  // sides give "".
  if (!(p.wParamFlags & PARAMFLAG_FHASDEFAULT) || !p.pparamdescex) return "";
  VARIANT text;
  VariantInit(&text);
  VARIANT value = p.pparamdescex->varDefaultValue;
  // The type goes in front of the text, so that equal text of different types still differs: a
  // VT_I2 zero is "vt2=0", a VT_I4 zero "vt3=0".
  std::string s = "vt" + std::to_string(value.vt) + "=";
  if (SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR))) s += ToUtf8(std::u16string(text.bstrVal));
  // Clears the converted string alone; value is a plain copy whose contents still belong to the
  // FUNCDESC.
  VariantClear(&text);
  return s;
}

// Pairs functions by position, so their order must agree too. A fatal assertion here ends this
// function's comparison, and CompareType goes on with the next index.
void CompareFunction(ITypeInfo* ours, ITypeInfo* theirs, UINT index) {
  FUNCDESC* a = nullptr;
  FUNCDESC* b = nullptr;
  ASSERT_EQ(ours->GetFuncDesc(index, &a), S_OK);
  ASSERT_EQ(theirs->GetFuncDesc(index, &b), S_OK);
  SCOPED_TRACE("function " + Name(ours, a->memid));
  EXPECT_EQ(a->memid, b->memid);
  EXPECT_EQ(a->funckind, b->funckind);
  EXPECT_EQ(a->invkind, b->invkind);
  EXPECT_EQ(a->callconv, b->callconv);
  EXPECT_EQ(a->oVft, b->oVft);
  EXPECT_EQ(a->cParamsOpt, b->cParamsOpt);
  EXPECT_EQ(a->wFuncFlags, b->wFuncFlags);
  EXPECT_EQ(Describe(ours, a->elemdescFunc.tdesc), Describe(theirs, b->elemdescFunc.tdesc));
  EXPECT_EQ(Name(ours, a->memid), Name(theirs, b->memid));
  EXPECT_EQ(Doc(ours, a->memid), Doc(theirs, b->memid));
  // Fatal, because the parameter loop below indexes both arrays with the count from ours.
  ASSERT_EQ(a->cParams, b->cParams);
  // GetNames puts the member's own name first and the parameter names after it, so 32 slots hold a
  // member with up to 31 named parameters.
  BSTR namesA[32] = {}, namesB[32] = {};
  UINT countA = 0, countB = 0;
  ASSERT_EQ(ours->GetNames(a->memid, namesA, 32, &countA), S_OK);
  ASSERT_EQ(theirs->GetNames(b->memid, namesB, 32, &countB), S_OK);
  EXPECT_EQ(countA, countB);
  // Runs to the longer list, so a surplus name is shown against "" instead of being passed over.
  // Text frees each string as it is compared.
  for (UINT i = 0; i < countA || i < countB; ++i)
    EXPECT_EQ(i < countA ? Text(namesA[i]) : "", i < countB ? Text(namesB[i]) : "") << "name " << i;
  for (SHORT i = 0; i < a->cParams; ++i) {
    SCOPED_TRACE("parameter " + std::to_string(i));
    // Our side alone is rewritten, since the other already has widl's form.
    EXPECT_EQ(AsWidlWrites(Describe(ours, a->lprgelemdescParam[i].tdesc)), Describe(theirs, b->lprgelemdescParam[i].tdesc));
    EXPECT_EQ(a->lprgelemdescParam[i].paramdesc.wParamFlags, b->lprgelemdescParam[i].paramdesc.wParamFlags);
    EXPECT_EQ(DescribeDefault(a->lprgelemdescParam[i].paramdesc), DescribeDefault(b->lprgelemdescParam[i].paramdesc));
  }
  // Released after the loop, because the parameter descriptions and default values live inside
  // these structures, and each goes back to the type info that supplied it.
  ours->ReleaseFuncDesc(a);
  theirs->ReleaseFuncDesc(b);
}

void CompareVariable(ITypeInfo* ours, ITypeInfo* theirs, UINT index) {
  VARDESC* a = nullptr;
  VARDESC* b = nullptr;
  ASSERT_EQ(ours->GetVarDesc(index, &a), S_OK);
  ASSERT_EQ(theirs->GetVarDesc(index, &b), S_OK);
  SCOPED_TRACE("variable " + Name(ours, a->memid));
  EXPECT_EQ(a->memid, b->memid);
  EXPECT_EQ(a->varkind, b->varkind);
  EXPECT_EQ(a->wVarFlags, b->wVarFlags);
  EXPECT_EQ(Describe(ours, a->elemdescVar.tdesc), Describe(theirs, b->elemdescVar.tdesc));
  EXPECT_EQ(Name(ours, a->memid), Name(theirs, b->memid));
  EXPECT_EQ(Doc(ours, a->memid), Doc(theirs, b->memid));
  // lpvarValue and oInst share a union, so varkind decides which may be read: the value of a
  // constant, or the offset of a record field.
  if (a->varkind == VAR_CONST && b->varkind == VAR_CONST) {
    VARIANT x, y;
    VariantInit(&x);
    VariantInit(&y);
    // Both values are brought to VT_I4 so that lVal can be compared whatever their stored width;
    // the stored type is compared separately. A constant that does not convert ends the
    // comparison.
    ASSERT_EQ(VariantChangeType(&x, a->lpvarValue, 0, VT_I4), S_OK);
    ASSERT_EQ(VariantChangeType(&y, b->lpvarValue, 0, VT_I4), S_OK);
    EXPECT_EQ(a->lpvarValue->vt, b->lpvarValue->vt);
    EXPECT_EQ(x.lVal, y.lVal);
  } else if (a->varkind == VAR_PERINSTANCE) {
    EXPECT_EQ(a->oInst, b->oInst);
  }
  ours->ReleaseVarDesc(a);
  theirs->ReleaseVarDesc(b);
}

// Compares the type's own attributes first, then its implemented interfaces, functions and
// variables, each paired by index.
void CompareType(ITypeInfo* ours, ITypeInfo* theirs) {
  SCOPED_TRACE("type " + Name(ours));
  TYPEATTR* a = nullptr;
  TYPEATTR* b = nullptr;
  ASSERT_EQ(ours->GetTypeAttr(&a), S_OK);
  ASSERT_EQ(theirs->GetTypeAttr(&b), S_OK);
  EXPECT_EQ(Guid(a->guid), Guid(b->guid));
  EXPECT_EQ(a->typekind, b->typekind);
  EXPECT_EQ(a->wTypeFlags, b->wTypeFlags);
  EXPECT_EQ(a->wMajorVerNum, b->wMajorVerNum);
  EXPECT_EQ(a->wMinorVerNum, b->wMinorVerNum);
  EXPECT_EQ(a->cbSizeVft, b->cbSizeVft);
  EXPECT_EQ(a->cbSizeInstance, b->cbSizeInstance);
  // widl aligns coclasses to 4 bytes; ours, like their instance size,
  // follow the pointer size of the 64-bit platform.
  if (a->typekind != TKIND_COCLASS) {
    EXPECT_EQ(a->cbAlignment, b->cbAlignment);
  }
  EXPECT_EQ(Doc(ours, MEMBERID_NIL), Doc(theirs, MEMBERID_NIL));
  // tdescAlias has a meaning for aliases alone.
  if (a->typekind == TKIND_ALIAS) {
    EXPECT_EQ(Describe(ours, a->tdescAlias), Describe(theirs, b->tdescAlias));
  }
  EXPECT_EQ(a->cImplTypes, b->cImplTypes);
  // Stops at the shorter list: the count mismatch is already reported, and the entries both have
  // are still compared.
  for (UINT i = 0; i < a->cImplTypes && i < b->cImplTypes; ++i) {
    HREFTYPE ra = 0, rb = 0;
    ComPtr<ITypeInfo> ia, ib;
    ASSERT_EQ(ours->GetRefTypeOfImplType(i, &ra), S_OK);
    ASSERT_EQ(theirs->GetRefTypeOfImplType(i, &rb), S_OK);
    ASSERT_EQ(ours->GetRefTypeInfo(ra, ia.put()), S_OK);
    ASSERT_EQ(theirs->GetRefTypeInfo(rb, ib.put()), S_OK);
    // The HREFTYPE values may differ between the libraries, so the interfaces they lead to are
    // compared by name.
    EXPECT_EQ(Name(ia.get()), Name(ib.get()));
    // These flags tell, for instance, a coclass's default interface from its event source.
    INT fa = 0, fb = 0;
    EXPECT_EQ(ours->GetImplTypeFlags(i, &fa), S_OK);
    EXPECT_EQ(theirs->GetImplTypeFlags(i, &fb), S_OK);
    EXPECT_EQ(fa, fb);
  }
  EXPECT_EQ(a->cFuncs, b->cFuncs);
  for (UINT i = 0; i < a->cFuncs && i < b->cFuncs; ++i) CompareFunction(ours, theirs, i);
  EXPECT_EQ(a->cVars, b->cVars);
  for (UINT i = 0; i < a->cVars && i < b->cVars; ++i) CompareVariable(ours, theirs, i);
  ours->ReleaseTypeAttr(a);
  theirs->ReleaseTypeAttr(b);
}

TEST(WidlCompatibilityTest, VantrelLibMatchesWidlMemberForMember) {
  ComPtr<ITypeLib> ours = Load(VANTREL_VANTRELLIB_TLB);
  ComPtr<ITypeLib> theirs = Load(VANTREL_WIDL_VANTRELLIB_TLB);
  // Ends the test before a library that failed to load is dereferenced.
  ASSERT_TRUE(ours && theirs);

  TLIBATTR* a = nullptr;
  TLIBATTR* b = nullptr;
  ASSERT_EQ(ours->GetLibAttr(&a), S_OK);
  ASSERT_EQ(theirs->GetLibAttr(&b), S_OK);
  EXPECT_EQ(Guid(a->guid), Guid(b->guid));
  EXPECT_EQ(a->lcid, b->lcid);
  EXPECT_EQ(a->syskind, b->syskind);
  EXPECT_EQ(a->wMajorVerNum, b->wMajorVerNum);
  EXPECT_EQ(a->wMinorVerNum, b->wMinorVerNum);
  ours->ReleaseTLibAttr(a);
  theirs->ReleaseTLibAttr(b);
  BSTR nameA = nullptr, nameB = nullptr, docA = nullptr, docB = nullptr;
  // Index -1 stands for the library itself, not one of its types.
  ASSERT_EQ(ours->GetDocumentation(-1, &nameA, &docA, nullptr, nullptr), S_OK);
  ASSERT_EQ(theirs->GetDocumentation(-1, &nameB, &docB, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(nameA), Text(nameB));
  EXPECT_EQ(Text(docA), Text(docB));

  // Fatal, because types are paired by index from here on: a missing type would shift all that
  // follow and bury the cause in mismatches.
  ASSERT_EQ(ours->GetTypeInfoCount(), theirs->GetTypeInfoCount());
  for (UINT i = 0; i < ours->GetTypeInfoCount(); ++i) {
    ComPtr<ITypeInfo> x, y;
    ASSERT_EQ(ours->GetTypeInfo(i, x.put()), S_OK);
    ASSERT_EQ(theirs->GetTypeInfo(i, y.put()), S_OK);
    CompareType(x.get(), y.get());
  }
}

}  // namespace
