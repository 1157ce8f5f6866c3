/* Loads a type library with the platform's LoadTypeLibEx and prints what
 * ITypeLib/ITypeInfo report: every type with its kind, flags and counts, and
 * every function and variable with its member id. Built for Windows (mingw)
 * and run under Wine by run_wine_walk.sh, to check that an independent
 * implementation reads the files our compiler writes. */
#define COBJMACROS
#include <windows.h>
#include <oleauto.h>
#include <stdio.h>

static void print_name(ITypeInfo *info, MEMBERID id) {
  BSTR name = NULL;
  if (SUCCEEDED(ITypeInfo_GetDocumentation(info, id, &name, NULL, NULL, NULL)) && name) {
    printf("%ls", name);
    SysFreeString(name);
  } else {
    printf("?");
  }
}

int wmain(int argc, wchar_t **argv) {
  ITypeLib *lib = NULL;
  HRESULT hr;
  UINT i, count;
  if (argc < 2) return 2;
  CoInitialize(NULL);
  hr = LoadTypeLibEx(argv[1], REGKIND_NONE, &lib);
  printf("LoadTypeLibEx: 0x%08lx\n", (unsigned long)hr);
  if (FAILED(hr)) return 1;
  count = ITypeLib_GetTypeInfoCount(lib);
  printf("types: %u\n", count);
  for (i = 0; i < count; ++i) {
    ITypeInfo *info = NULL;
    TYPEATTR *attr = NULL;
    UINT f;
    if (FAILED(ITypeLib_GetTypeInfo(lib, i, &info))) { printf("type %u: GetTypeInfo failed\n", i); continue; }
    ITypeInfo_GetTypeAttr(info, &attr);
    printf("type %u ", i);
    print_name(info, MEMBERID_NIL);
    printf(" kind=%d flags=0x%x funcs=%u vars=%u impls=%u vft=%u size=%lu\n", attr->typekind, attr->wTypeFlags,
           attr->cFuncs, attr->cVars, attr->cImplTypes, attr->cbSizeVft, (unsigned long)attr->cbSizeInstance);
    for (f = 0; f < attr->cFuncs; ++f) {
      FUNCDESC *fd = NULL;
      if (FAILED(ITypeInfo_GetFuncDesc(info, f, &fd))) { printf("  func %u: GetFuncDesc failed\n", f); continue; }
      printf("  func 0x%08lx ", (unsigned long)fd->memid);
      print_name(info, fd->memid);
      printf(" invkind=%d params=%d opt=%d vft=%d\n", fd->invkind, fd->cParams, fd->cParamsOpt, fd->oVft);
      ITypeInfo_ReleaseFuncDesc(info, fd);
    }
    for (f = 0; f < attr->cVars; ++f) {
      VARDESC *vd = NULL;
      if (FAILED(ITypeInfo_GetVarDesc(info, f, &vd))) { printf("  var %u: GetVarDesc failed\n", f); continue; }
      printf("  var 0x%08lx ", (unsigned long)vd->memid);
      print_name(info, vd->memid);
      printf(" kind=%d\n", vd->varkind);
      ITypeInfo_ReleaseVarDesc(info, vd);
    }
    ITypeInfo_ReleaseTypeAttr(info, attr);
    ITypeInfo_Release(info);
  }
  ITypeLib_Release(lib);
  CoUninitialize();
  return 0;
}
