// vantrel typelib [LIBRARY]: the type library of a server library (or a
// type-library file) as a person reads it, read through ITypeLib/ITypeInfo.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/com/owners.h"
#include "platform/com/utf.h"
#include "platform/typelib/typelib.h"
#include "tools/command.h"
#include "tools/output.h"

namespace vantrel::cli {

// Prints a type library as text, with one line for the library and then a block for each type that
// can be read. RunTypelib drives it: for each type it fetches the ITypeInfo and its TYPEATTR,
// builds a header, and passes both to the Print functions, which loop over the counts held in the
// TYPEATTR. Those functions turn descriptors into words through TypeText, ValueText and the flag
// helpers. Every descriptor a type info or the library hands out goes back to that same object
// once its last field has been read. A type or member that cannot be read is skipped, so only
// failures before the type loop end the command with an error.
HRESULT ServerLibraryPath(const Args& args, std::u16string* path);

namespace {

std::string Utf8(const BStr& text) { return ToUtf8(text.str()); }

std::string NameOf(ITypeInfo* info) {
  BStr name;
  // MEMBERID_NIL asks for the documentation of the type itself, not of one of its members.
  info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr);
  return Utf8(name);
}

std::string Hex(uint32_t v) {
  // The longest text is "0x" with eight digits and the terminator, 11 bytes in all.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%X", v);
  return buffer;
}

// Small ids print in decimal and the rest as unsigned 32-bit hex. So -4 gives "-4" and 65535 gives
// "65535", but 65536 gives "0x10000" and -1000 gives "0xFFFFFC18".
std::string Id(MEMBERID id) { return id >= 0 && id < 0x10000 ? std::to_string(id) : id < 0 && id > -1000 ? std::to_string(id) : Hex(static_cast<uint32_t>(id)); }

// Works inward by recursion, adding the outer form around the text of the inner type: a pointer to
// a pointer to a user type IFoo comes out as "IFoo**". The owner must be the type info the
// descriptor came from, because an hreftype has meaning only there.
std::string TypeText(ITypeInfo* owner, const TYPEDESC& t) {
  switch (t.vt) {
    case VT_PTR: return TypeText(owner, *t.lptdesc) + "*";
    case VT_SAFEARRAY: return "SAFEARRAY(" + TypeText(owner, *t.lptdesc) + ")";
    case VT_CARRAY: {
      std::string s = TypeText(owner, t.lpadesc->tdescElem);
      // One bracket pair per dimension, so a long array of 3 by 4 reads "long[3][4]". Only element
      // counts are shown, not lower bounds.
      for (USHORT d = 0; d < t.lpadesc->cDims; ++d) s += "[" + std::to_string(t.lpadesc->rgbounds[d].cElements) + "]";
      return s;
    }
    case VT_USERDEFINED: {
      ComPtr<ITypeInfo> ref;
      // An unresolved reference becomes "?", which lets the rest of the member's line still print.
      if (FAILED(owner->GetRefTypeInfo(t.hreftype, ref.put()))) return "?";
      return NameOf(ref.get());
    }
    case VT_I1: return "char";
    case VT_UI1: return "unsigned char";
    case VT_I2: return "short";
    case VT_UI2: return "unsigned short";
    case VT_I4: return "long";
    case VT_UI4: return "unsigned long";
    case VT_I8: return "int64";
    case VT_UI8: return "uint64";
    case VT_INT: return "int";
    case VT_UINT: return "unsigned int";
    case VT_R4: return "float";
    case VT_R8: return "double";
    case VT_CY: return "CURRENCY";
    case VT_DATE: return "DATE";
    case VT_BSTR: return "BSTR";
    case VT_DISPATCH: return "IDispatch*";
    case VT_ERROR: return "SCODE";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_VARIANT: return "VARIANT";
    case VT_UNKNOWN: return "IUnknown*";
    case VT_DECIMAL: return "DECIMAL";
    case VT_VOID: return "void";
    case VT_HRESULT: return "HRESULT";
    case VT_LPSTR: return "LPSTR";
    case VT_LPWSTR: return "LPWSTR";
    // A type without a word of its own shows its number, so VT_FILETIME reads "vt64".
    default: return "vt" + std::to_string(t.vt);
  }
}

std::string ParamFlags(USHORT f) {
  std::string s;
  auto add = [&](const char* word) { s += s.empty() ? word : std::string(", ") + word; };
  if (f & PARAMFLAG_FIN) add("in");
  if (f & PARAMFLAG_FOUT) add("out");
  if (f & PARAMFLAG_FLCID) add("lcid");
  if (f & PARAMFLAG_FRETVAL) add("retval");
  if (f & PARAMFLAG_FOPT) add("optional");
  if (f & PARAMFLAG_FHASDEFAULT) add("defaultvalue");
  // The trailing blank lets the caller append the type directly: out with retval gives "[out,
  // retval] ", and no known flag gives nothing at all.
  return s.empty() ? "" : "[" + s + "] ";
}

// Each word brings its own leading blank, so the result can be appended to a header as it is, and
// a type without these flags adds nothing.
std::string TypeFlags(WORD f) {
  std::string s;
  if (f & TYPEFLAG_FDUAL) s += " dual";
  if (f & TYPEFLAG_FNONEXTENSIBLE) s += " nonextensible";
  if (f & TYPEFLAG_FOLEAUTOMATION) s += " oleautomation";
  if (f & TYPEFLAG_FCANCREATE) s += " creatable";
  if (f & TYPEFLAG_FHIDDEN) s += " hidden";
  if (f & TYPEFLAG_FRESTRICTED) s += " restricted";
  return s;
}

std::string ValueText(const VARIANT& v) {
  switch (v.vt) {
    case VT_I2: return std::to_string(v.iVal);
    case VT_I4: case VT_INT: return std::to_string(v.lVal);
    case VT_UI4: case VT_UINT: return std::to_string(v.ulVal);
    // std::to_string writes six decimals, so 0.5 prints as "0.500000".
    case VT_R8: return std::to_string(v.dblVal);
    // A null BSTR is by convention an empty string, so it prints as a pair of quotes.
    case VT_BSTR: return "\"" + ToUtf8(v.bstrVal ? v.bstrVal : u"") + "\"";
    // VARIANT_TRUE is -1, so the test is for nonzero and not for 1.
    case VT_BOOL: return v.boolVal ? "true" : "false";
    default: return "?";
  }
}

void PrintDoc(const std::string& doc, const char* indent) {
  if (!doc.empty()) PrintOut("%s\"%s\"\n", indent, doc.c_str());
}

void PrintFunctions(ITypeInfo* info, const TYPEATTR& attr) {
  for (UINT i = 0; i < attr.cFuncs; ++i) {
    FUNCDESC* f = nullptr;
    if (FAILED(info->GetFuncDesc(i, &f))) continue;
    BSTR given[64] = {};
    UINT count = 0;
    info->GetNames(f->memid, given, 64, &count);
    std::vector<BStr> names(given, given + count);
    // GetNames puts the member's own name first and the parameter names after it, in order. With
    // no names at all the member shows as "?".
    std::string name = count ? Utf8(names[0]) : "?";
    // A plain method matches none of the three property kinds and gets no prefix.
    const char* kind = f->invkind == INVOKE_PROPERTYGET      ? "propget "
                       : f->invkind == INVOKE_PROPERTYPUT    ? "propput "
                       : f->invkind == INVOKE_PROPERTYPUTREF ? "propputref "
                                                             : "";
    std::string params;
    for (SHORT p = 0; p < f->cParams; ++p) {
      const ELEMDESC& e = f->lprgelemdescParam[p];
      // Names are those of the member's DISPID; a property put's value has
      // none of its own, so it is shown by its type alone.
      bool putValue = (f->invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF)) && p + 1 == f->cParams;
      std::string pname;
      // Parameter p takes entry p + 1, since entry 0 is the member. With count 2, parameter 0 is
      // named and parameter 1 stays unnamed.
      if (static_cast<UINT>(p + 1) < count) pname = Utf8(names[p + 1]);
      if (putValue) pname.clear();
      if (!params.empty()) params += ", ";
      params += ParamFlags(e.paramdesc.wParamFlags) + TypeText(info, e.tdesc) + (pname.empty() ? "" : " " + pname);
      // The flag alone is not enough: the default value sits behind a pointer, which is tested
      // before it is followed.
      if ((e.paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT) && e.paramdesc.pparamdescex)
        params += " = " + ValueText(e.paramdesc.pparamdescex->varDefaultValue);
    }
    BStr doc;
    info->GetDocumentation(f->memid, nullptr, doc.put(), nullptr, nullptr);
    std::string d = Utf8(doc);
    // The temporary strings live until the end of this whole statement, so their c_str pointers
    // stay valid throughout the call.
    PrintOut("    [%s] %s%s %s(%s)%s\n", Id(f->memid).c_str(), kind, TypeText(info, f->elemdescFunc.tdesc).c_str(),
                name.c_str(), params.c_str(), d.empty() ? "" : ("  \"" + d + "\"").c_str());
    // Released last, because the parameters and the return type above are read out of this
    // descriptor.
    info->ReleaseFuncDesc(f);
  }
}

void PrintVariables(ITypeInfo* info, const TYPEATTR& attr) {
  for (UINT i = 0; i < attr.cVars; ++i) {
    VARDESC* v = nullptr;
    if (FAILED(info->GetVarDesc(i, &v))) continue;
    BStr name;
    UINT count = 0;
    info->GetNames(v->memid, name.put(), 1, &count);
    std::string n = Utf8(name);
    // A VARDESC keeps lpvarValue and oInst in one union, and varkind tells which of them holds.
    // Constants therefore print a value, dispatch properties a DISPID, and record fields their
    // byte offset, as in "+8 long Count".
    if (v->varkind == VAR_CONST && v->lpvarValue)
      PrintOut("    %s = %s\n", n.c_str(), ValueText(*v->lpvarValue).c_str());
    else if (v->varkind == VAR_DISPATCH)
      PrintOut("    [%s] %s %s%s\n", Id(v->memid).c_str(), TypeText(info, v->elemdescVar.tdesc).c_str(), n.c_str(),
                  (v->wVarFlags & VARFLAG_FREADONLY) ? " (read-only)" : "");
    else
      PrintOut("    +%u %s %s\n", v->oInst, TypeText(info, v->elemdescVar.tdesc).c_str(), n.c_str());
    info->ReleaseVarDesc(v);
  }
}

void PrintImpls(ITypeInfo* info, const TYPEATTR& attr, const char* prefix) {
  for (UINT i = 0; i < attr.cImplTypes; ++i) {
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> impl;
    // Reaching an implemented interface takes two steps, from index to reference and from
    // reference to type info. An entry that fails either step is skipped.
    if (FAILED(info->GetRefTypeOfImplType(i, &ref)) || FAILED(info->GetRefTypeInfo(ref, impl.put()))) continue;
    // Zero to begin with, so an entry whose flags are not filled in prints without the default
    // mark.
    INT flags = 0;
    info->GetImplTypeFlags(i, &flags);
    PrintOut("%s%s%s\n", prefix, (flags & IMPLTYPEFLAG_FDEFAULT) ? "[default] " : "", NameOf(impl.get()).c_str());
  }
}

int RunTypelib(const Args& args) {
  std::u16string path;
  HRESULT hr = ServerLibraryPath(args, &path);
  if (FAILED(hr)) return ReportFailure("cannot find the server library", hr);
  ComPtr<ITypeLib> lib;
  hr = LoadTypeLib(path.c_str(), lib.put());
  if (FAILED(hr)) return ReportFailure("cannot load the type library of " + ToUtf8(path), hr);

  TLIBATTR* la = nullptr;
  if (FAILED(hr = lib->GetLibAttr(&la))) return ReportFailure("library attributes", hr);
  BStr name, doc;
  // Index -1 stands for the library itself; indexes from 0 up are its types.
  lib->GetDocumentation(-1, name.put(), doc.put(), nullptr, nullptr);
  // Ordered by SYSKIND value, 0 to 3, because syskind is used as the index below.
  static const char* kSys[] = {"win16", "win32", "mac", "win64"};
  PrintOut("library %s %s version %u.%u lcid %s %s\n", Utf8(name).c_str(), GuidTextUtf8(la->guid).c_str(),
              la->wMajorVerNum, la->wMinorVerNum, Hex(la->lcid).c_str(),
              la->syskind >= 0 && la->syskind <= 3 ? kSys[la->syskind] : "?");
  lib->ReleaseTLibAttr(la);
  PrintDoc(Utf8(doc), "  ");

  // Ordered by TYPEKIND value, from TKIND_ENUM at 0 to TKIND_UNION at 7; a change of order would
  // mislabel types.
  static const char* kKinds[] = {"enum", "record", "module", "interface", "dispinterface", "coclass", "alias", "union"};
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    ComPtr<ITypeInfo> info;
    TYPEATTR* attr = nullptr;
    if (FAILED(lib->GetTypeInfo(i, info.put())) || FAILED(info->GetTypeAttr(&attr))) continue;
    // A dual interface is handed out as its dispatch view; show its
    // interface view, then what the dispatch view holds.
    std::string dispatchView;
    HREFTYPE interfaceRef = 0;
    ComPtr<ITypeInfo> interfaceView;
    // Index -1 asks a dual dispinterface for its interface half. If either lookup fails, the type
    // is printed as the dispinterface it was handed out as.
    if (attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL) &&
        SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &interfaceRef)) &&
        SUCCEEDED(info->GetRefTypeInfo(interfaceRef, interfaceView.put()))) {
      // Built before the switch, while info and attr still describe the dispatch view.
      dispatchView = "  dispatch view: dispinterface " + NameOf(info.get()) + ", " + std::to_string(attr->cFuncs) +
                     " members\n";
      // The attributes must go back to the type info that gave them, so this comes before info is
      // replaced.
      info->ReleaseTypeAttr(attr);
      attr = nullptr;
      info = interfaceView;
      if (FAILED(info->GetTypeAttr(&attr))) continue;
    }
    BStr typeDoc;
    info->GetDocumentation(MEMBERID_NIL, nullptr, typeDoc.put(), nullptr, nullptr);
    std::string kind = attr->typekind >= 0 && attr->typekind < TKIND_MAX ? kKinds[attr->typekind] : "?";
    std::string header = "\n" + kind + " " + NameOf(info.get());
    if (attr->typekind == TKIND_INTERFACE || attr->typekind == TKIND_DISPATCH || attr->typekind == TKIND_COCLASS)
      header += " " + GuidTextUtf8(attr->guid);
    if (attr->typekind == TKIND_RECORD) header += " (" + std::to_string(attr->cbSizeInstance) + " bytes)";
    if (attr->typekind == TKIND_ALIAS) header += " = " + TypeText(info.get(), attr->tdescAlias);
    // For an interface, implemented type 0 is its base. IUnknown has none, so its cImplTypes is 0
    // and no base is shown.
    if (attr->typekind == TKIND_INTERFACE && attr->cImplTypes) {
      HREFTYPE ref = 0;
      ComPtr<ITypeInfo> base;
      if (SUCCEEDED(info->GetRefTypeOfImplType(0, &ref)) && SUCCEEDED(info->GetRefTypeInfo(ref, base.put())))
        header += " : " + NameOf(base.get());
    }
    header += TypeFlags(attr->wTypeFlags);
    PrintOut("%s\n%s", header.c_str(), dispatchView.c_str());
    PrintDoc(Utf8(typeDoc), "  ");
    // Only for classes, since an interface's base is already in its header.
    if (attr->typekind == TKIND_COCLASS) PrintImpls(info.get(), *attr, "    ");
    PrintVariables(info.get(), *attr);
    PrintFunctions(info.get(), *attr);
    // The three Print calls read through attr, so it is released only after them.
    info->ReleaseTypeAttr(attr);
  }
  return kExitOk;
}

const CommandRegistration kTypelib({
    "typelib",
    "typelib [LIBRARY]",
    "Shows the type library of a server library (its \"TYPELIB\" resource) or of\n"
    "a type-library file: interfaces with their members, DISPIDs and types,\n"
    "enumerations with their values, records with their field offsets, and\n"
    "the classes. Without LIBRARY, the libvantrel.so this command runs with.\n",
    RunTypelib,
});

}  // namespace
}  // namespace vantrel::cli
