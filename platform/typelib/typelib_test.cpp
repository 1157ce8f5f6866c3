/*
 * Loads type libraries through the public entry points and compares what their ITypeLib and
 * ITypeInfo objects answer with the constants and struct layout of TypelibTest.h. Most tests go
 * from a loaded library to a type info, by index or GUID, and then to its attributes, functions,
 * variables or implemented types. Descriptions are borrowed, so they go back to the object that
 * gave them through the matching Release call, while strings belong to the caller. The
 * registration tests also change keys under HKEY_CLASSES_ROOT, and unregister what they registered
 * because the unregistered state is itself checked.
 */
#include "platform/typelib/typelib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "TypelibTest.h"
#include "platform/activation/activation_registry.h"
#include "platform/com/test_interfaces.h"
#include "platform/com/utf.h"
#include "platform/registry/registry.h"
#include "platform/typelib/error_info.h"
#include "testing/test_support.h"

namespace {

constexpr GUID kStdoleLibid = {0x00020430, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

std::u16string TestLibraryPath() { return FromUtf8(VANTREL_TYPELIB_TEST_TLB); }

// Takes ownership of the string: it is copied by its stored length and then freed, so the caller
// must not touch the BSTR again. Null gives an empty text, which lets a failed lookup show up as a
// plain mismatch.
std::u16string Text(BSTR b) {
  std::u16string s = b ? std::u16string(b, SysStringLen(b)) : u"";
  SysFreeString(b);
  return s;
}

// The name of the type a type implements at `index`, or null.
BSTR ImplementedTypeName(ITypeInfo* info, UINT index) {
  // Two steps are needed: the index gives an HREFTYPE, and only that handle gives the type info.
  // If either step fails the name stays null. The caller owns the result, and the tests pass it
  // straight to Text, which frees it.
  HREFTYPE ref = 0;
  ComPtr<ITypeInfo> target;
  BSTR name = nullptr;
  if (SUCCEEDED(info->GetRefTypeOfImplType(index, &ref)) && SUCCEEDED(info->GetRefTypeInfo(ref, target.put())))
    target->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
  return name;
}

// Uses EXPECT because the ASSERT macros return without a value and so need a void function. After
// a failure the caller gets an empty pointer and has to check it before use.
ComPtr<ITypeLib> LoadTestLibrary() {
  ComPtr<ITypeLib> lib;
  EXPECT_EQ(LoadTypeLib(TestLibraryPath().c_str(), lib.put()), S_OK);
  return lib;
}

// Hands back what the library gives out for the GUID, which for a dual interface is the dispatch
// view and not the vtable view. Like LoadTestLibrary, it can return an empty pointer after
// recording a failure.
ComPtr<ITypeInfo> InfoOf(ITypeLib* lib, const GUID& guid) {
  ComPtr<ITypeInfo> info;
  EXPECT_EQ(lib->GetTypeInfoOfGuid(guid, info.put()), S_OK);
  return info;
}

// A failure to open counts as absent, whatever its reason. The opened handle is used for nothing
// else and is closed at once.
bool KeyExists(const std::u16string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// The marker text keeps a value that could not be read apart from one that is there but empty.
// Without a name the default value of the key is read.
std::u16string ValueOf(const std::u16string& key, const char16_t* name = nullptr) {
  std::u16string value;
  return ReadRegistryString(HKEY_CLASSES_ROOT, key, name, &value) == ERROR_SUCCESS ? value : u"<missing>";
}

TEST(TypeLibTest, LibraryAttributesAndDocumentation) {
  ComPtr<ITypeLib> lib = LoadTestLibrary();
  ASSERT_TRUE(lib);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_TypelibTest));
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 2);
  EXPECT_EQ(attr->lcid, 0x0409u);
  EXPECT_EQ(attr->syskind, SYS_WIN64);
  // The attribute block stays with the library until it is released here, so the fields have to be
  // read before this line.
  lib->ReleaseTLibAttr(attr);

  BSTR name = nullptr, doc = nullptr;
  // Index -1 asks about the library itself instead of one of its types. Null out pointers leave
  // out the parts that are not wanted.
  ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), u"TypelibTest");
  EXPECT_EQ(Text(doc), u"Vantrel typelib test library");

  // Every type by index answers its kind and a name; past the end is an error.
  UINT count = lib->GetTypeInfoCount();
  ASSERT_GE(count, 5u);
  bool sawEnum = false, sawRecord = false, sawCoclass = false;
  for (UINT i = 0; i < count; ++i) {
    TYPEKIND kind;
    ASSERT_EQ(lib->GetTypeInfoType(i, &kind), S_OK);
    // The comparison binds tighter than the |=, so each flag turns true at the first type of its
    // kind and stays true.
    sawEnum |= kind == TKIND_ENUM;
    sawRecord |= kind == TKIND_RECORD;
    sawCoclass |= kind == TKIND_COCLASS;
  }
  EXPECT_TRUE(sawEnum && sawRecord && sawCoclass);
  ComPtr<ITypeInfo> none;
  // Valid indexes run from 0 to count - 1, so count itself is the first one past the end.
  EXPECT_EQ(lib->GetTypeInfo(count, none.put()), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(lib->GetTypeInfoOfGuid(GUID_NULL, none.put()), TYPE_E_ELEMENTNOTFOUND);

  BOOL found = FALSE;
  // The member is called Combine, so the capitals check that names are matched without regard to
  // case.
  OLECHAR combine[] = u"COMBINE";
  EXPECT_EQ(lib->IsName(combine, 0, &found), S_OK);
  EXPECT_TRUE(found);
  ITypeInfo* infos[2] = {};
  MEMBERID ids[2] = {};
  // The count goes both ways: on entry it is the room in the two arrays, on return the number of
  // matches. One match shows that a member of a dual interface is not reported once for each view.
  USHORT n = 2;
  ASSERT_EQ(lib->FindName(combine, 0, infos, ids, &n), S_OK);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(ids[0], 9);
  // FindName hands out a reference with each match, and a raw array does not release it. Only the
  // first entry was filled, as n is 1.
  infos[0]->Release();
}

TEST(TypeLibTest, DualInterfaceHasDispatchAndInterfaceViews) {
  ComPtr<ITypeLib> lib = LoadTestLibrary();
  ComPtr<ITypeInfo> dispatchView = InfoOf(lib.get(), IID_ITestObject);
  ASSERT_TRUE(dispatchView);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(dispatchView->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
  // Seven slots are the three of IUnknown and the four of IDispatch, 56 bytes with 8-byte
  // pointers. The dispatch view does not count the interface's own slots here, unlike the
  // interface view.
  EXPECT_EQ(attr->cbSizeVft, 7 * sizeof(void*));
  EXPECT_EQ(attr->cImplTypes, 1);
  // Copied out because attr is released on the next line and then used again for the interface
  // view.
  WORD dispatchFunctions = attr->cFuncs;
  dispatchView->ReleaseTypeAttr(attr);
  TYPEKIND kind = TKIND_MAX;
  UINT index = 0;
  ComPtr<ITypeLib> container;
  // Goes from the type back to its library and index, then asks the library for the kind at that
  // index. Both routes must agree on the dispatch view.
  ASSERT_EQ(dispatchView->GetContainingTypeLib(container.put(), &index), S_OK);
  ASSERT_EQ(lib->GetTypeInfoType(index, &kind), S_OK);
  EXPECT_EQ(kind, TKIND_DISPATCH);

  // Its implemented type is IDispatch; -1 names the interface view.
  HREFTYPE ref = 0;
  EXPECT_EQ(Text(ImplementedTypeName(dispatchView.get(), 0)), u"IDispatch");
  // The index parameter is unsigned, so -1 arrives as 0xFFFFFFFF. It is a request for the other
  // view of a dual interface and not a position in the list of implemented types.
  ASSERT_EQ(dispatchView->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
  ComPtr<ITypeInfo> interfaceView;
  ASSERT_EQ(dispatchView->GetRefTypeInfo(ref, interfaceView.put()), S_OK);
  ASSERT_EQ(interfaceView->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
  EXPECT_TRUE(IsEqualGUID(attr->guid, IID_ITestObject));
  // The dispatch view lists the members of ITestBase (2) and ITestObject.
  EXPECT_EQ(dispatchFunctions, attr->cFuncs + 2);
  interfaceView->ReleaseTypeAttr(attr);
  // The step works in one direction only: the interface view has no further view behind it, so the
  // same index is an error there.
  EXPECT_EQ(interfaceView->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), TYPE_E_ELEMENTNOTFOUND);

  // Dispatch members are FUNC_DISPATCH, with the DISPIDs and names of the
  // interface's.
  for (UINT i = 0; i < dispatchFunctions; ++i) {
    FUNCDESC* f = nullptr;
    ASSERT_EQ(dispatchView->GetFuncDesc(i, &f), S_OK);
    EXPECT_EQ(f->funckind, FUNC_DISPATCH);
    MEMBERID id = MEMBERID_NIL;
    BSTR member = nullptr;
    // A round trip across the views: the id gives a name in the dispatch view, and that name must
    // give the same id in the interface view. For the members of ITestBase this also needs the
    // lookup to go on into the base.
    ASSERT_EQ(dispatchView->GetDocumentation(f->memid, &member, nullptr, nullptr, nullptr), S_OK);
    LPOLESTR names[] = {member};
    EXPECT_EQ(interfaceView->GetIDsOfNames(names, 1, &id), S_OK);
    EXPECT_EQ(id, f->memid);
    // The names array only points at this string, so it can be freed no earlier than after the
    // lookup.
    SysFreeString(member);
    dispatchView->ReleaseFuncDesc(f);
  }
}

TEST(TypeLibTest, InterfaceAttributesFunctionsAndInheritance) {
  ComPtr<ITypeLib> lib = LoadTestLibrary();
  ComPtr<ITypeInfo> info;
  HREFTYPE interfaceRef = 0;
  ComPtr<ITypeInfo> dispatchView = InfoOf(lib.get(), IID_ITestObject);
  ASSERT_TRUE(dispatchView);
  // Lookup by GUID gives the dispatch view, so the interface view has to be fetched through index
  // -1 before its vtable can be checked.
  ASSERT_EQ(dispatchView->GetRefTypeOfImplType(static_cast<UINT>(-1), &interfaceRef), S_OK);
  ASSERT_EQ(dispatchView->GetRefTypeInfo(interfaceRef, info.put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FNONEXTENSIBLE);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
  // Only the direct base, ITestBase, is counted. IDispatch is reached through ITestBase further
  // down.
  EXPECT_EQ(attr->cImplTypes, 1);
  // IUnknown 3 + IDispatch 4 + ITestBase 2 + the functions of ITestObject.
  EXPECT_EQ(attr->cbSizeVft, (9 + attr->cFuncs) * sizeof(void*));
  // Kept past the release of attr, as the loop bound and later as the first index past the end.
  WORD functions = attr->cFuncs;
  info->ReleaseTypeAttr(attr);

  // Combine: four parameters, the last [out, retval]; its slot follows the
  // slots of the bases and the twelve accessors declared before it.
  bool sawCombine = false;
  for (UINT i = 0; i < functions; ++i) {
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
    // Functions are picked by member id and not by position, so the checks do not depend on where
    // in the list the function stands.
    if (f->memid == 9) {
      sawCombine = true;
      EXPECT_EQ(f->invkind, INVOKE_FUNC);
      EXPECT_EQ(f->cParams, 4);
      // oVft is an offset in bytes, not a slot number: 9 base slots and 12 accessors put Combine
      // in slot 21, which is 168 with 8-byte pointers.
      EXPECT_EQ(f->oVft, static_cast<SHORT>((9 + 12) * sizeof(void*)));
      // The function is described in its vtable form: it returns an HRESULT, and the string result
      // comes back through the last parameter, a pointer to a BSTR.
      EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
      EXPECT_EQ(f->lprgelemdescParam[0].tdesc.vt, VT_I4);
      EXPECT_EQ(f->lprgelemdescParam[1].tdesc.vt, VT_R8);
      EXPECT_EQ(f->lprgelemdescParam[2].tdesc.vt, VT_BSTR);
      EXPECT_EQ(f->lprgelemdescParam[3].tdesc.vt, VT_PTR);
      EXPECT_EQ(f->lprgelemdescParam[3].tdesc.lptdesc->vt, VT_BSTR);
      EXPECT_EQ(f->lprgelemdescParam[3].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
      // Five entries hold the name of the function followed by those of its four parameters.
      BSTR names[5] = {};
      UINT got = 0;
      ASSERT_EQ(info->GetNames(f->memid, names, 5, &got), S_OK);
      ASSERT_EQ(got, 5u);
      EXPECT_EQ(Text(names[0]), u"Combine");
      EXPECT_EQ(Text(names[1]), u"number");
      // Text has already freed the first two names, so the loop starts at 2 to release the rest
      // without freeing one twice.
      for (UINT k = 2; k < got; ++k) SysFreeString(names[k]);
      BSTR doc = nullptr;
      ASSERT_EQ(info->GetDocumentation(f->memid, nullptr, &doc, nullptr, nullptr), S_OK);
      EXPECT_EQ(Text(doc), u"Methode Combine");
    }
    if (f->memid == 14) {  // Optional: the default value travels with the parameter
      ASSERT_EQ(f->cParams, 4);
      const PARAMDESC& p = f->lprgelemdescParam[2].paramdesc;
      // The extended description is meaningful only when this flag is set, so the flag and then
      // the pointer are asserted before the default value is read.
      ASSERT_TRUE(p.wParamFlags & PARAMFLAG_FHASDEFAULT);
      ASSERT_NE(p.pparamdescex, nullptr);
      EXPECT_EQ(p.pparamdescex->varDefaultValue.vt, VT_I4);
      EXPECT_EQ(p.pparamdescex->varDefaultValue.lVal, 7);
      EXPECT_TRUE(f->lprgelemdescParam[1].paramdesc.wParamFlags & PARAMFLAG_FOPT);
    }
    info->ReleaseFuncDesc(f);
  }
  // Without this flag the test would pass when no function has id 9, since the checks inside the
  // loop would not run.
  EXPECT_TRUE(sawCombine);
  FUNCDESC* past = nullptr;
  EXPECT_EQ(info->GetFuncDesc(functions, &past), TYPE_E_ELEMENTNOTFOUND);

  // The chain of bases: ITestBase, then IDispatch from the imported standard
  // library.
  HREFTYPE ref = 0;
  EXPECT_EQ(Text(ImplementedTypeName(info.get(), 0)), u"ITestBase");
  ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
  ComPtr<ITypeInfo> base;
  ASSERT_EQ(info->GetRefTypeInfo(ref, base.put()), S_OK);
  // An HREFTYPE belongs to the type info that gave it, so this one is resolved through base and
  // not through info. It leads into another library, which the container check below confirms.
  ASSERT_EQ(base->GetRefTypeOfImplType(0, &ref), S_OK);
  ComPtr<ITypeInfo> dispatch;
  ASSERT_EQ(base->GetRefTypeInfo(ref, dispatch.put()), S_OK);
  ComPtr<ITypeLib> container;
  UINT index = 0;
  ASSERT_EQ(dispatch->GetContainingTypeLib(container.put(), &index), S_OK);
  BSTR containerName = nullptr;
  container->GetDocumentation(-1, &containerName, nullptr, nullptr, nullptr);
  EXPECT_EQ(Text(containerName), u"stdole");
  TYPEATTR* dispatchAttr = nullptr;
  ASSERT_EQ(dispatch->GetTypeAttr(&dispatchAttr), S_OK);
  EXPECT_TRUE(IsEqualIID(dispatchAttr->guid, IID_IDispatch));
  dispatch->ReleaseTypeAttr(dispatchAttr);

  // Members of a base are found through the derived interface.
  OLECHAR count[] = u"count";
  // The member is declared in ITestBase, so finding it here takes a search beyond the interface's
  // own functions.
  LPOLESTR names[] = {count};
  MEMBERID id = 0;
  EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
  EXPECT_EQ(id, 1);
}

TEST(TypeLibTest, EnumerationsRecordsAndCoclass) {
  ComPtr<ITypeLib> lib = LoadTestLibrary();
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfo(i, info.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    if (attr->typekind == TKIND_ENUM) {
      ASSERT_EQ(attr->cVars, 4);
      // The gap between 1 and 5 and the negative last value show that stored values are read, with
      // their sign, and not numbered by position.
      LONG expected[] = {0, 1, 5, -1};
      for (UINT v = 0; v < 4; ++v) {
        VARDESC* var = nullptr;
        ASSERT_EQ(info->GetVarDesc(v, &var), S_OK);
        EXPECT_EQ(var->varkind, VAR_CONST);
        // lpvarValue shares a union with oInst and holds the value only for a VAR_CONST variable.
        // The records below read oInst instead.
        EXPECT_EQ(var->lpvarValue->lVal, expected[v]);
        info->ReleaseVarDesc(var);
      }
    } else if (attr->typekind == TKIND_RECORD) {
      // Size and offsets are taken from the C++ struct, so the library's layout has to match the
      // compiler's, padding included.
      EXPECT_EQ(attr->cbSizeInstance, sizeof(tagTestRecord));
      ASSERT_EQ(attr->cVars, 5);
      ULONG offsets[] = {offsetof(tagTestRecord, count), offsetof(tagTestRecord, values),
                         offsetof(tagTestRecord, name), offsetof(tagTestRecord, data),
                         offsetof(tagTestRecord, color)};
      for (UINT v = 0; v < 5; ++v) {
        VARDESC* var = nullptr;
        ASSERT_EQ(info->GetVarDesc(v, &var), S_OK);
        EXPECT_EQ(var->oInst, offsets[v]);
        if (v == 1) {
          // lpadesc is a union member that is valid only for VT_CARRAY, so the kind is asserted
          // before it is followed. The field is an array of three doubles.
          ASSERT_EQ(var->elemdescVar.tdesc.vt, VT_CARRAY);
          EXPECT_EQ(var->elemdescVar.tdesc.lpadesc->rgbounds[0].cElements, 3u);
          EXPECT_EQ(var->elemdescVar.tdesc.lpadesc->tdescElem.vt, VT_R8);
        }
        info->ReleaseVarDesc(var);
      }
    } else if (attr->typekind == TKIND_COCLASS) {
      EXPECT_TRUE(IsEqualGUID(attr->guid, CLSID_TestObject));
      ASSERT_EQ(attr->cImplTypes, 2);
      INT flags = 0;
      // The first implemented interface is the coclass's default one. The second carries no flags,
      // and flags still holds the earlier value until the call overwrites it.
      ASSERT_EQ(info->GetImplTypeFlags(0, &flags), S_OK);
      EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
      ASSERT_EQ(info->GetImplTypeFlags(1, &flags), S_OK);
      EXPECT_EQ(flags, 0);
    }
    info->ReleaseTypeAttr(attr);
  }
}

// Only regular files are read: a folder, a device or a FIFO, also behind a
// symbolic link, is refused at once instead of being read without end.
TEST(TypeLibTest, LoadRefusesWhatIsNotARegularFile) {
  namespace fs = std::filesystem;
  // The same suffix is used for several paths, so the test relies on ScratchPath giving a new path
  // at each call. Otherwise creating the link or the FIFO would fail.
  const fs::path folder = vantrel::testing::ScratchPath(".tlb");
  fs::create_directory(folder);
  const fs::path zero = vantrel::testing::ScratchPath(".tlb");
  // Reading this device never reaches an end, so a loader that followed the link and read it whole
  // would hang.
  fs::create_symlink("/dev/zero", zero);
  const fs::path fifo = vantrel::testing::ScratchPath(".tlb");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. The
  // kind of file has to be known before a blocking open.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // "module\N" names a resource of a module, here a folder.
  const fs::path folderResource = folder.string() + "\\1";
  for (const fs::path& path : {folder, zero, fifo, folderResource}) {
    // Both entry points must refuse the path alike. REGKIND_NONE keeps LoadTypeLibEx from
    // registering anything.
    for (bool registering : {false, true}) {
      ComPtr<ITypeLib> lib;
      const std::u16string name = FromUtf8(path.string());
      const HRESULT hr = registering ? LoadTypeLibEx(name.c_str(), REGKIND_NONE, lib.put())
                                     : LoadTypeLib(name.c_str(), lib.put());
      EXPECT_EQ(hr, TYPE_E_CANTLOADLIBRARY) << path << (registering ? " (Ex)" : "");
      EXPECT_FALSE(lib) << path;
    }
  }
  // An empty regular file is read, and is no type library.
  const fs::path empty = vantrel::testing::ScratchPath(".tlb");
  // The error differs from the one above: the file can be read, but its content is not a known
  // format.
  vantrel::testing::WriteFileBytes(empty.string(), std::vector<uint8_t>{});
  ComPtr<ITypeLib> lib;
  EXPECT_EQ(LoadTypeLib(FromUtf8(empty.string()).c_str(), lib.put()), TYPE_E_UNSUPFORMAT);
}

TEST(TypeLibTest, LoadErrors) {
  ComPtr<ITypeLib> lib;
  EXPECT_EQ(LoadTypeLib(u"/nonexistent/lib.tlb", lib.put()), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(LoadTypeLib(nullptr, lib.put()), E_INVALIDARG);
  std::string junk = vantrel::testing::ScratchPath(".tlb").string();
  vantrel::testing::WriteFileBytes(junk, std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 't', 'l', 'b'});
  // Only failure is asserted here, not a particular code, as nine bytes of text could be rejected
  // at more than one point.
  EXPECT_TRUE(FAILED(LoadTypeLib(FromUtf8(junk).c_str(), lib.put())));
  // The standard library comes from the runtime itself.
  ASSERT_EQ(LoadTypeLib(u"stdole2.tlb", lib.put()), S_OK);
  ComPtr<ITypeInfo> picture = InfoOf(lib.get(), IID_IPictureDisp);
  ASSERT_TRUE(picture);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(picture->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  // This type is a dispatch interface whose properties are described as variables, so they are
  // counted in cVars and not in cFuncs.
  EXPECT_EQ(attr->cVars, 5);
  picture->ReleaseTypeAttr(attr);
}

// Which paths name the built-in standard library: its bare file names and the
// path it is registered under, never a file of that name in a folder.
TEST(TypeLibTest, StandardLibraryAnswersItsNamesAndRegisteredPathOnly) {
  const std::filesystem::path folder = vantrel::testing::ScratchPath("-stdole");
  std::filesystem::create_directories(folder);
  const std::string impostor = (folder / "stdole2.tlb").string();
  // The copy holds the test library under the standard library's file name, so the library id
  // shows whether the name or the content decided what was loaded.
  std::filesystem::copy_file(VANTREL_TYPELIB_TEST_TLB, impostor, std::filesystem::copy_options::overwrite_existing);
  const std::u16string registeredPath = u"C:\\Windows\\System32\\StdOle2.Tlb";
  ComPtr<ITypeLib> stdole;
  ASSERT_EQ(LoadTypeLib(u"stdole2.tlb", stdole.put()), S_OK);
  // Has to come before the table is run, because the case with the Windows path answers only once
  // that path is registered. It is written in mixed case here and in lower case there.
  ASSERT_EQ(RegisterTypeLib(stdole.get(), registeredPath.c_str(), nullptr), S_OK);

  struct Case {
    std::u16string path;
    HRESULT expected;
    const GUID* libid;  // when loaded
  } cases[] = {
      {u"stdole2.tlb", S_OK, &kStdoleLibid},
      {u"STDOLE32.TLB", S_OK, &kStdoleLibid},
      {u"c:\\windows\\system32\\stdole2.tlb", S_OK, &kStdoleLibid},  // the registered path, in any case
      {u"/nonexistent/stdole2.tlb", TYPE_E_CANTLOADLIBRARY, nullptr},
      {u"C:\\Other\\stdole2.tlb", TYPE_E_CANTLOADLIBRARY, nullptr},
      {FromUtf8(impostor), S_OK, &LIBID_TypelibTest},  // a file of that name is that file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(LoadTypeLib(c.path.c_str(), lib.put()), c.expected);
    // Cases that expect an error carry no id and leave lib empty, so they stop before either is
    // dereferenced.
    if (!c.libid) continue;
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, *c.libid));
    lib->ReleaseTLibAttr(attr);
  }
  // Registered or not, the stdole of LoadRegTypeLib is the built-in one.
  ComPtr<ITypeLib> registered;
  EXPECT_EQ(LoadRegTypeLib(kStdoleLibid, 2, 0, 0, registered.put()), S_OK);
  // Undoes the registration above, which both restores the registry and sets up the second half of
  // the check: the next load must succeed without any key.
  ASSERT_EQ(UnRegisterTypeLib(kStdoleLibid, 2, 0, 0, SYS_WIN64), S_OK);
  ComPtr<ITypeLib> unregistered;
  EXPECT_EQ(LoadRegTypeLib(kStdoleLibid, 2, 0, 0, unregistered.put()), S_OK);
  std::filesystem::remove_all(folder);
}

TEST(TypeLibTest, RegisterLoadRegisteredAndUnregister) {
  ComPtr<ITypeLib> lib = LoadTestLibrary();
  ASSERT_TRUE(lib);
  std::u16string path = TestLibraryPath();
  // Needs a registry in which the test library is not registered, so a registration left behind by
  // another test would fail here. The temporary pointer lives until the call has returned.
  ASSERT_EQ(LoadRegTypeLib(LIBID_TypelibTest, 1, 2, 0x409, ComPtr<ITypeLib>().put()), TYPE_E_LIBNOTREGISTERED);
  ASSERT_EQ(RegisterTypeLib(lib.get(), path.c_str(), nullptr), S_OK);

  std::u16string libKey = u"TypeLib\\" + GuidText(LIBID_TypelibTest);
  EXPECT_EQ(ValueOf(libKey + u"\\1.2"), u"Vantrel typelib test library");
  // The locale key is the lcid in hexadecimal without leading zeros, so 0x0409 becomes 409. The
  // win64 key below it holds the path of the file.
  EXPECT_EQ(ValueOf(libKey + u"\\1.2\\409\\win64"), path);
  EXPECT_EQ(ValueOf(libKey + u"\\1.2\\FLAGS"), u"8");  // LIBFLAG_FHASDISKIMAGE: loaded from a file
  std::u16string itf = u"Interface\\" + GuidText(IID_ITestObject);
  EXPECT_EQ(ValueOf(itf), u"ITestObject");
  EXPECT_EQ(ValueOf(itf + u"\\ProxyStubClsid32"), u"{00020424-0000-0000-C000-000000000046}");
  // Links the interface back to its library: the id here and the version in the next check
  // together name the TypeLib key written above.
  EXPECT_EQ(ValueOf(itf + u"\\TypeLib"), GuidText(LIBID_TypelibTest));
  EXPECT_EQ(ValueOf(itf + u"\\TypeLib", u"Version"), u"1.2");

  // Found by identifier: an older minor version asked for, another locale.
  ComPtr<ITypeLib> registered;
  // The registered library is 1.2 with locale 0x0409. Asking for 1.0 with 0x0407 still finds it,
  // since a higher minor version will do and another locale is accepted.
  ASSERT_EQ(LoadRegTypeLib(LIBID_TypelibTest, 1, 0, 0x0407, registered.put()), S_OK);
  EXPECT_EQ(registered->GetTypeInfoCount(), lib->GetTypeInfoCount());
  // Minor 3 is above the registered 2, so nothing is new enough. In the next line major 2 fails
  // because the major version must match exactly.
  EXPECT_EQ(LoadRegTypeLib(LIBID_TypelibTest, 1, 3, 0x409, registered.put()), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(LoadRegTypeLib(LIBID_TypelibTest, 2, 0, 0x409, registered.put()), TYPE_E_LIBNOTREGISTERED);

  // This was the only registered version, so the whole library key must go, and the interface key
  // with it. A second attempt then finds nothing to remove and reports an error.
  ASSERT_EQ(UnRegisterTypeLib(LIBID_TypelibTest, 1, 2, 0x409, SYS_WIN64), S_OK);
  EXPECT_FALSE(KeyExists(libKey));
  EXPECT_FALSE(KeyExists(itf));
  EXPECT_EQ(UnRegisterTypeLib(LIBID_TypelibTest, 1, 2, 0x409, SYS_WIN64), TYPE_E_REGISTRYACCESS);
}

// A type info is a face of its library: it answers ITypeInfo alone, and the
// references taken on it keep the library alive.
TEST(TypeLibTest, LibraryTypeInfoAndErrorObjectsAnswerTheirInterfaces) {
  using vantrel::testing::ExpectInterfaces;
  // Declared outside the block so that it outlives lib. From the closing brace on, this reference
  // alone keeps the library alive, and the calls after it would otherwise use a destroyed object.
  ComPtr<ITypeInfo> info;
  {
    ComPtr<ITypeLib> lib = LoadTestLibrary();
    ASSERT_TRUE(lib);
    ExpectInterfaces(lib.get(), {IID_ITypeLib}, {IID_ITypeInfo, IID_IDispatch});
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_ITestObject, info.put()), S_OK);
  }
  ExpectInterfaces(info.get(), {IID_ITypeInfo}, {IID_ITypeLib, IID_IDispatch});
  ComPtr<ITypeLib> containing;
  UINT index = 0;
  ASSERT_EQ(info->GetContainingTypeLib(containing.put(), &index), S_OK);
  // Shows that the library still answers after the first pointer to it is gone, and that the index
  // it gave is within its range.
  EXPECT_GT(containing->GetTypeInfoCount(), index);

  ComPtr<ICreateErrorInfo> error;
  ASSERT_EQ(CreateErrorInfo(error.put()), S_OK);
  ComPtr<IErrorInfo> asRead;
  ASSERT_EQ(error.As(IID_IErrorInfo, &asRead), S_OK);
  // The object is asked through its reading interface and must still lead back to the creating
  // one, as COM requires of the interfaces of one object.
  ExpectInterfaces(asRead.get(), {IID_IErrorInfo, IID_ICreateErrorInfo}, {IID_ISupportErrorInfo});
}

}  // namespace
