/*
 * Serves a parsed Library through ITypeLib and ITypeInfo. CreateTypeLibObject moves the Library
 * into a TypeLibObject, which builds a TypeInfoObject for each type and a second, dispatch view
 * for each dual interface. Type infos pass AddRef and Release on to their library, so holding one
 * keeps the whole library alive. Descriptions handed out live in a Block, filed under the address
 * the caller received, until the matching Release call drops it. References between types go
 * through Resolve, which loads imported libraries on first use; one mutex guards both the blocks
 * and the loaded imports.
 */
#include "platform/typelib/typelib_objects.h"

#include <deque>
#include <typeinfo>

#include "platform/com/guarded_call.h"
#include "platform/activation/activation.h"
#include "platform/com/utf.h"

namespace vantrel::typelib {

namespace {

// The length is passed on, so zeros inside the text survive. Empty text still asks for a string of
// length zero, which is why callers that want null for a missing text test for empty first.
BSTR AllocBstr(const std::string& utf8) {
  std::u16string text = FromUtf8(utf8);
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Folds ASCII letters only: b becomes B, while an accented letter stays as it is and must match
// exactly.
char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Starts with VariantInit, which frees nothing, so the target must not own a value yet. A string
// made here belongs to the VARIANT and needs VariantClear later.
void SetConstant(const Constant& c, VARIANT* v) {
  VariantInit(v);
  v->vt = c.vt;
  switch (c.vt) {
    case VT_EMPTY:
    case VT_NULL:
      break;
    case VT_R4:
      v->fltVal = static_cast<float>(c.real);
      break;
    case VT_R8:
    case VT_DATE:
      v->dblVal = c.real;
      break;
    case VT_BSTR:
      v->bstrVal = AllocBstr(c.text);
      break;
    case VT_BOOL:
      // VARIANT_TRUE is -1, so a stored 1 can't be copied over as it stands.
      v->boolVal = c.integer ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_CY:
      // Already scaled by 10000, as CY wants it: 1.5 is held as 15000.
      v->cyVal.int64 = c.integer;
      break;
    default:
      // Integral types: the value stands at the start of the 8 value bytes.
      v->llVal = c.integer;
      break;
  }
}

}  // namespace

// Compares without regard to ASCII case. The test for a zero inside the loop stops at the end of a
// shorter name, and the last test refuses a longer one: "Foo" against "Foobar" leaves the loop at
// 3 and finds b there instead of the end.
bool SameName(const std::string& utf8, const OLECHAR* name) {
  if (!name) return false;
  std::u16string text = FromUtf8(utf8);
  size_t i = 0;
  for (; i < text.size(); ++i)
    if (!name[i] || Fold(text[i]) != Fold(name[i])) return false;
  return name[i] == 0;
}

// Memory of a description handed out: the record and everything it points at.
struct TypeLibObject::Block {
  // Deques, because descriptions point at their elements and emplace_back on a deque doesn't move
  // those already there. A vector would leave dangling pointers when it grows.
  std::deque<TYPEDESC> types;
  std::vector<std::unique_ptr<uint8_t[]>> arrays;
  std::vector<ELEMDESC> params;
  std::deque<PARAMDESCEX> defaults;
  std::deque<VARIANT> values;
  FUNCDESC func{};
  VARDESC var{};
  TYPEATTR attr{};
  TLIBATTR libAttr{};

  // Default values and constants may own strings, which the containers don't free by themselves.
  ~Block() {
    for (PARAMDESCEX& d : defaults) VariantClear(&d.varDefaultValue);
    for (VARIANT& v : values) VariantClear(&v);
  }

  // Translates a type recursively, putting each nested level into this block. A pointer to a
  // pointer to VT_I4 uses two entries of types: the first is the inner pointer, the second is
  // VT_I4. Pointer, safe array and array types need their one inner entry, which Target reads.
  void Fill(const TypeDesc& from, TYPEDESC* to) {
    to->vt = from.vt;
    switch (from.vt) {
      case VT_PTR:
      case VT_SAFEARRAY:
        types.emplace_back();
        to->lptdesc = &types.back();
        Fill(from.Target(), to->lptdesc);
        break;
      case VT_CARRAY: {
        // ARRAYDESC is declared with one bound at its end, so room for one is kept even when there
        // are none. Three dimensions take the fixed part plus three bounds.
        size_t dims = from.bounds.empty() ? 1 : from.bounds.size();
        size_t size = offsetof(ARRAYDESC, rgbounds) + dims * sizeof(SAFEARRAYBOUND);
        // The memory is zeroed. When the vector grows it moves only the owning pointers, so
        // descriptions may keep the raw address.
        arrays.push_back(std::make_unique<uint8_t[]>(size));
        auto* a = reinterpret_cast<ARRAYDESC*>(arrays.back().get());
        a->cDims = static_cast<USHORT>(from.bounds.size());
        for (size_t i = 0; i < from.bounds.size(); ++i) {
          a->rgbounds[i].cElements = from.bounds[i].count;
          a->rgbounds[i].lLbound = from.bounds[i].lowerBound;
        }
        Fill(from.Target(), &a->tdescElem);
        to->lpadesc = a;
        break;
      }
      case VT_USERDEFINED:
        // The HREFTYPE handed out is simply the index into Library::refs, and GetRefTypeInfo takes
        // it back in that form.
        to->hreftype = from.ref;
        break;
      default:
        to->lptdesc = nullptr;
        break;
    }
  }
};

// ------------------------------------------------------------------ library

namespace {

bool IsDual(const TypeInfoData& t) { return t.kind == TKIND_INTERFACE && (t.flags & TYPEFLAG_FDUAL); }

// The dispatch view of a dual interface: its members and those of the
// interfaces of this library it derives from (the most basic first), as
// dispatch members, implementing the IDispatch its chain ends in.
TypeInfoData DispatchViewOf(const Library& lib, const TypeInfoData& dual) {
  TypeInfoData view = dual;
  view.kind = TKIND_DISPATCH;
  view.flags &= static_cast<uint16_t>(~TYPEFLAG_FOLEAUTOMATION);
  // Seven slots are those of IDispatch, three from IUnknown and four of its own: 56 bytes with
  // 8-byte pointers, 28 with 4-byte ones.
  view.vtableSize = static_cast<uint16_t>(7 * (lib.syskind == SYS_WIN64 ? 8 : 4));
  view.functions.clear();
  view.impls.clear();
  // Runs from the dual interface down to its most basic local base. The indexes are followed
  // directly, so the Library must already hold valid ones.
  std::vector<const TypeInfoData*> chain{&dual};
  // The limit of 64 ends a chain that loops back on itself. The first imported base ends it too
  // and becomes the view's only implemented type.
  while (!chain.back()->impls.empty() && chain.size() < 64) {
    const TypeRef& base = lib.refs[chain.back()->impls[0].ref];
    if (!base.IsLocal()) {
      view.impls.push_back({chain.back()->impls[0].ref, 0});
      break;
    }
    chain.push_back(&lib.types[static_cast<size_t>(base.local)]);
  }
  for (auto t = chain.rbegin(); t != chain.rend(); ++t)
    for (Function f : (*t)->functions) {
      f.funckind = FUNC_DISPATCH;
      view.functions.push_back(std::move(f));
    }
  return view;
}

}  // namespace

// The library is moved into data_ before the loop, and the views are computed from there. infos_,
// dispatchViews_ and data_.types share one index; a type that isn't dual has null as its view.
TypeLibObject::TypeLibObject(Library library) : data_(std::move(library)) {
  for (uint32_t i = 0; i < data_.types.size(); ++i) {
    infos_.push_back(std::make_unique<TypeInfoObject>(this, i));
    dispatchViews_.push_back(IsDual(data_.types[i]) ? std::make_unique<TypeInfoObject>(
                                                          this, i, DispatchViewOf(data_, data_.types[i]))
                                                    : nullptr);
  }
  // One empty slot for each import, filled by Import when a reference first needs it.
  imports_.resize(data_.imports.size());
}

UINT TypeLibObject::GetTypeInfoCount() { return static_cast<UINT>(data_.types.size()); }

HRESULT TypeLibObject::GetTypeInfo(UINT index, ITypeInfo** info) {
  return GuardAllocation([&]() -> HRESULT {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    if (index >= data_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *info = Info(index);
    // The type info has no count of its own, so the caller's reference is taken on the library.
    AddRef();
    return S_OK;
  });
}

// A dual interface is reported as TKIND_DISPATCH, although its data says TKIND_INTERFACE.
HRESULT TypeLibObject::GetTypeInfoType(UINT index, TYPEKIND* kind) {
  if (!kind) return E_INVALIDARG;
  if (index >= data_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
  *kind = IsDual(data_.types[index]) ? TKIND_DISPATCH : data_.types[index].kind;
  return S_OK;
}

// Types without a GUID are passed over, so asking for GUID_NULL finds nothing rather than the
// first unnamed one. The reference is added by GetTypeInfo.
HRESULT TypeLibObject::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) {
  return GuardAllocation([&]() -> HRESULT {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    for (uint32_t i = 0; i < data_.types.size(); ++i)
      if (!IsEqualGUID(data_.types[i].guid, GUID_NULL) && IsEqualGUID(data_.types[i].guid, guid))
        return GetTypeInfo(i, info);
    return TYPE_E_ELEMENTNOTFOUND;
  });
}

HRESULT TypeLibObject::GetLibAttr(TLIBATTR** attr) {
  return GuardAllocation([&]() -> HRESULT {
    if (!attr) return E_INVALIDARG;
    auto block = std::make_unique<TypeLibObject::Block>();
    TLIBATTR& a = block->libAttr;
    a.guid = data_.libid;
    a.lcid = data_.lcid;
    a.syskind = data_.syskind;
    a.wMajorVerNum = data_.major;
    a.wMinorVerNum = data_.minor;
    a.wLibFlags = data_.flags;
    *attr = &a;
    // Moving the block hands over only its ownership. The record stays at the same address, which
    // is also the key ReleaseTLibAttr finds it by.
    Keep(&a, std::move(block));
    return S_OK;
  });
}

HRESULT TypeLibObject::GetTypeComp(ITypeComp** comp) {
  if (comp) *comp = nullptr;
  return E_NOTIMPL;
}

HRESULT TypeLibObject::GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) {
  return GuardAllocation([&]() -> HRESULT {
    // Index -1 means the library itself. A missing doc or help file gives null, while the name is
    // allocated even when empty.
    if (index == -1) {
      if (name) *name = AllocBstr(data_.name);
      if (doc) *doc = data_.doc.empty() ? nullptr : AllocBstr(data_.doc);
      if (helpContext) *helpContext = data_.helpContext;
      if (helpFile) *helpFile = data_.helpFile.empty() ? nullptr : AllocBstr(data_.helpFile);
      return S_OK;
    }
    if (index < 0 || static_cast<size_t>(index) >= data_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
    return Info(static_cast<uint32_t>(index))->GetDocumentation(MEMBERID_NIL, name, doc, helpContext, helpFile);
  });
}

// Looks at type, function, parameter and variable names, and stops at the first type with a match.
// The hash the caller passes is ignored.
HRESULT TypeLibObject::IsName(LPOLESTR name, ULONG, BOOL* found) {
  return GuardAllocation([&]() -> HRESULT {
    if (!name || !found) return E_INVALIDARG;
    *found = FALSE;
    for (const TypeInfoData& t : data_.types) {
      bool hit = SameName(t.name, name);
      for (const Function& f : t.functions) {
        hit = hit || SameName(f.name, name);
        for (const Param& p : f.params) hit = hit || SameName(p.name, name);
      }
      for (const Variable& v : t.variables) hit = hit || SameName(v.name, name);
      if (hit) {
        *found = TRUE;
        break;
      }
    }
    return S_OK;
  });
}

HRESULT TypeLibObject::FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* ids, USHORT* found) {
  return GuardAllocation([&]() -> HRESULT {
    if (!name || !infos || !ids || !found || *found == 0) return E_INVALIDARG;
    // *found is the room in both arrays on entry and the number filled on return. Each type gives
    // one entry at most: with room for 2 and three matching types, the first two are returned.
    USHORT room = *found, n = 0;
    for (uint32_t i = 0; i < data_.types.size() && n < room; ++i) {
      const TypeInfoData& t = data_.types[i];
      MEMBERID id = MEMBERID_NIL;
      // A match on the type's own name wins over its members and is reported with MEMBERID_NIL.
      // Parameter names aren't searched, unlike in IsName.
      bool hit = SameName(t.name, name);
      for (const Function& f : t.functions)
        if (!hit && SameName(f.name, name)) {
          hit = true;
          id = f.memid;
        }
      for (const Variable& v : t.variables)
        if (!hit && SameName(v.name, name)) {
          hit = true;
          id = v.memid;
        }
      if (!hit) continue;
      infos[n] = Info(i);
      // Each entry in infos carries its own reference, which the caller releases separately.
      AddRef();
      ids[n++] = id;
    }
    *found = n;
    return S_OK;
  });
}

void TypeLibObject::ReleaseTLibAttr(TLIBATTR* attr) { Drop(attr); }

// Returns a borrowed pointer: imports_ holds the reference, so the imported library lives as long
// as this one keeps it.
HRESULT TypeLibObject::Import(uint32_t index, TypeLibObject** out) {
  *out = nullptr;
  if (index >= data_.imports.size()) return TYPE_E_ELEMENTNOTFOUND;
  // Held during the load as well, so two threads asking for the same import don't both load it. A
  // failed load leaves the slot empty, and the next call tries again.
  std::lock_guard<std::mutex> guard(lock_);
  if (!imports_[index]) {
    const ImportedLibrary& imp = data_.imports[index];
    ComPtr<ITypeLib> lib;
    HRESULT hr = LoadRegTypeLib(imp.libid, imp.major, imp.minor, data_.lcid, lib.put());
    if (FAILED(hr)) return hr;
    imports_[index] = std::move(lib);
  }
  *out = dynamic_cast<TypeLibObject*>(imports_[index].get());
  // The methods here need the concrete class, so a library object of another kind can't serve as
  // an import.
  return *out ? S_OK : TYPE_E_CANTLOADLIBRARY;
}

void TypeLibObject::Keep(const void* key, std::unique_ptr<Block> block) {
  std::lock_guard<std::mutex> guard(lock_);
  blocks_[key] = std::move(block);
}

void TypeLibObject::Drop(const void* key) {
  if (!key) return;
  // Declared outside the locked scope, so the block is destroyed after the lock is released and
  // its strings are cleared without holding it. A pointer that isn't filed is ignored.
  std::unique_ptr<Block> block;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = blocks_.find(key);
    if (it == blocks_.end()) return;
    block = std::move(it->second);
    blocks_.erase(it);
  }
}

HRESULT CreateTypeLibObject(Library library, ITypeLib** out) {
  return GuardAllocation([&]() -> HRESULT {
    if (!out) return E_POINTER;
    *out = new TypeLibObject(std::move(library));
    return S_OK;
  });
}

// No reference is added: the result is the same object as info and is usable as long as info is.
TypeInfoObject* AsTypeInfoObject(ITypeInfo* info) {
  // The class is final, so the exact type check stands for a cast (and is
  // cheaper on every late-bound call).
  return info && typeid(*info) == typeid(TypeInfoObject) ? static_cast<TypeInfoObject*>(info) : nullptr;
}

// ---------------------------------------------------------------- type info

const TypeInfoData& TypeInfoObject::Data() const { return dispatchView_ ? view_ : lib_->Data().types[index_]; }

// Both views of a dual interface have the same index, so the way back from the dispatch view needs
// nothing else. Other type infos return themselves.
TypeInfoObject* TypeInfoObject::InterfaceView() { return dispatchView_ ? lib_->InterfaceInfo(index_) : this; }

ULONG TypeInfoObject::AddRef() { return lib_->AddRef(); }
ULONG TypeInfoObject::Release() { return lib_->Release(); }

HRESULT TypeInfoObject::GetTypeAttr(TYPEATTR** attr) {
  return GuardAllocation([&]() -> HRESULT {
    if (!attr) return E_INVALIDARG;
    const TypeInfoData& t = Data();
    auto block = std::make_unique<TypeLibObject::Block>();
    TYPEATTR& a = block->attr;
    a.guid = t.guid;
    a.lcid = lib_->Data().lcid;
    a.memidConstructor = MEMBERID_NIL;
    a.memidDestructor = MEMBERID_NIL;
    a.cbSizeInstance = t.size;
    a.typekind = t.kind;
    // Counted in the current view. A dual interface with 3 functions whose local base has 2
    // reports 5 from its dispatch view and 3 from its interface view.
    a.cFuncs = static_cast<WORD>(t.functions.size());
    a.cVars = static_cast<WORD>(t.variables.size());
    a.cImplTypes = static_cast<WORD>(t.impls.size());
    a.cbSizeVft = t.vtableSize;
    a.cbAlignment = t.alignment;
    a.wTypeFlags = t.flags;
    a.wMajorVerNum = t.major;
    a.wMinorVerNum = t.minor;
    // The nested descriptions go into the same block, so they are released together with the
    // attributes.
    if (t.kind == TKIND_ALIAS) block->Fill(t.alias, &a.tdescAlias);
    *attr = &a;
    lib_->Keep(&a, std::move(block));
    return S_OK;
  });
}

HRESULT TypeInfoObject::GetTypeComp(ITypeComp** comp) {
  if (comp) *comp = nullptr;
  return E_NOTIMPL;
}

// The record, its parameters and their defaults all live in one block, so a single ReleaseFuncDesc
// frees everything the caller can reach from it.
HRESULT TypeInfoObject::GetFuncDesc(UINT index, FUNCDESC** desc) {
  return GuardAllocation([&]() -> HRESULT {
    if (!desc) return E_INVALIDARG;
    *desc = nullptr;
    const TypeInfoData& t = Data();
    if (index >= t.functions.size()) return TYPE_E_ELEMENTNOTFOUND;
    const Function& f = t.functions[index];
    auto block = std::make_unique<TypeLibObject::Block>();
    FUNCDESC& d = block->func;
    d.memid = f.memid;
    d.funckind = f.funckind;
    d.invkind = f.invkind;
    d.callconv = f.callconv;
    d.cParams = static_cast<SHORT>(f.params.size());
    d.cParamsOpt = f.optionalCount;
    d.oVft = f.vtableOffset;
    d.wFuncFlags = f.flags;
    block->Fill(f.result, &d.elemdescFunc.tdesc);
    // Sized once, before pointers into it are taken. Growing it later would leave
    // lprgelemdescParam pointing at freed memory.
    block->params.resize(f.params.size());
    for (size_t i = 0; i < f.params.size(); ++i) {
      ELEMDESC& e = block->params[i];
      block->Fill(f.params[i].type, &e.tdesc);
      e.paramdesc.wParamFlags = f.params[i].flags;
      e.paramdesc.pparamdescex = nullptr;
      // The flag decides, not the stored constant: without it the default pointer stays null.
      if (f.params[i].flags & PARAMFLAG_FHASDEFAULT) {
        block->defaults.emplace_back();
        PARAMDESCEX& ex = block->defaults.back();
        ex.cBytes = sizeof(PARAMDESCEX);
        SetConstant(f.params[i].defaultValue, &ex.varDefaultValue);
        e.paramdesc.pparamdescex = &ex;
      }
    }
    d.lprgelemdescParam = block->params.empty() ? nullptr : block->params.data();
    *desc = &d;
    lib_->Keep(&d, std::move(block));
    return S_OK;
  });
}

HRESULT TypeInfoObject::GetVarDesc(UINT index, VARDESC** desc) {
  return GuardAllocation([&]() -> HRESULT {
    if (!desc) return E_INVALIDARG;
    *desc = nullptr;
    const TypeInfoData& t = Data();
    if (index >= t.variables.size()) return TYPE_E_ELEMENTNOTFOUND;
    const Variable& v = t.variables[index];
    auto block = std::make_unique<TypeLibObject::Block>();
    VARDESC& d = block->var;
    d.memid = v.memid;
    d.varkind = v.varkind;
    d.wVarFlags = v.flags;
    block->Fill(v.type, &d.elemdescVar.tdesc);
    // lpvarValue and oInst share storage in VARDESC, so just one of them is set, and varkind tells
    // the caller which.
    if (v.varkind == VAR_CONST) {
      block->values.emplace_back();
      SetConstant(v.value, &block->values.back());
      d.lpvarValue = &block->values.back();
    } else {
      d.oInst = v.offset;
    }
    *desc = &d;
    lib_->Keep(&d, std::move(block));
    return S_OK;
  });
}

// The first name is the member's own, followed by its parameters until maxNames is reached. A
// property put with the parameters index and value gives the member name and "index".
HRESULT TypeInfoObject::GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) {
  return GuardAllocation([&]() -> HRESULT {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    TypeInfoObject* t = this;
    // Searches this type, then its bases one by one; the first member with the id ends the search.
    // The depth limit stops a chain that loops.
    for (int depth = 0; t && depth < 64; t = t->Base(), ++depth) {
      for (const Function& f : t->Data().functions) {
        if (f.memid != memid) continue;
        if (maxNames > 0) names[(*count)++] = AllocBstr(f.name);
        for (const Param& p : f.params) {
          if (*count >= maxNames) break;
          // A property put's value has no name of its own, as on the original.
          if ((f.invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF)) && &p == &f.params.back()) break;
          names[(*count)++] = AllocBstr(p.name);
        }
        return S_OK;
      }
      for (const Variable& v : t->Data().variables)
        if (v.memid == memid) {
          if (maxNames > 0) names[(*count)++] = AllocBstr(v.name);
          return S_OK;
        }
    }
    return TYPE_E_ELEMENTNOTFOUND;
  });
}

HRESULT TypeInfoObject::GetRefTypeOfImplType(UINT index, HREFTYPE* ref) {
  if (!ref) return E_INVALIDARG;
  const TypeInfoData& t = Data();
  // Index -1 on a dispatch view asks for the interface half of the dual, and GetRefTypeInfo
  // recognises this special reference. Elsewhere -1 is a huge unsigned index and fails the range
  // check below.
  if (dispatchView_ && index == static_cast<UINT>(-1)) {
    *ref = kInterfaceViewRef;
    return S_OK;
  }
  if (index >= t.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
  *ref = t.impls[index].ref;
  return S_OK;
}

HRESULT TypeInfoObject::GetImplTypeFlags(UINT index, INT* flags) {
  if (!flags) return E_INVALIDARG;
  const TypeInfoData& t = Data();
  if (index >= t.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
  *flags = t.impls[index].flags;
  return S_OK;
}

HRESULT TypeInfoObject::GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) {
  return GuardAllocation([&]() -> HRESULT {
    return DispGetIDsOfNames(this, names, count, ids);
  });
}

HRESULT TypeInfoObject::Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* excepInfo, UINT* argErr) {
  return GuardAllocation([&]() -> HRESULT {
    return DispInvoke(instance, this, memid, flags, params, result, excepInfo, argErr);
  });
}

HRESULT TypeInfoObject::GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext,
                                         BSTR* helpFile) {
  return GuardAllocation([&]() -> HRESULT {
    const std::string* memberName = nullptr;
    const std::string* memberDoc = nullptr;
    uint32_t context = 0;
    const TypeInfoData& t = Data();
    if (memid == MEMBERID_NIL) {
      memberName = &t.name;
      memberDoc = &t.doc;
      context = t.helpContext;
    } else {
      // The first match is kept. The functions of one property share an id, so the text comes from
      // whichever stands first in the list.
      for (const Function& f : t.functions)
        if (f.memid == memid && !memberName) {
          memberName = &f.name;
          memberDoc = &f.doc;
          context = f.helpContext;
        }
      for (const Variable& v : t.variables)
        if (v.memid == memid && !memberName) {
          memberName = &v.name;
          memberDoc = &v.doc;
          context = v.helpContext;
        }
      if (!memberName) {
        // Members of the bases, as far as a sound chain goes.
        TypeInfoObject* t = Base();
        // The name and doc pointers may now lead into an imported library. They stay valid,
        // because imports_ keeps that library loaded.
        for (int depth = 0; t && depth < 64 && !memberName; t = t->Base(), ++depth)
          for (const Function& f : t->Data().functions)
            if (f.memid == memid && !memberName) {
              memberName = &f.name;
              memberDoc = &f.doc;
              context = f.helpContext;
            }
        if (!memberName) return TYPE_E_ELEMENTNOTFOUND;
      }
    }
    if (name) *name = AllocBstr(*memberName);
    if (doc) *doc = memberDoc->empty() ? nullptr : AllocBstr(*memberDoc);
    if (helpContext) *helpContext = context;
    // Taken from this type's library even when the member came from an imported base.
    if (helpFile) *helpFile = lib_->Data().helpFile.empty() ? nullptr : AllocBstr(lib_->Data().helpFile);
    return S_OK;
  });
}

HRESULT TypeInfoObject::GetDllEntry(MEMBERID, INVOKEKIND, BSTR* dll, BSTR* name, WORD* ordinal) {
  if (dll) *dll = nullptr;
  if (name) *name = nullptr;
  if (ordinal) *ordinal = 0;
  return TYPE_E_BADMODULEKIND;  // no module types here
}

// Turns an index into Library::refs into a type info. The result is borrowed, with no reference
// added; callers that hand it out add one.
HRESULT TypeInfoObject::Resolve(uint32_t ref, TypeInfoObject** out) {
  *out = nullptr;
  const Library& lib = lib_->Data();
  if (ref >= lib.refs.size()) return TYPE_E_ELEMENTNOTFOUND;
  const TypeRef& r = lib.refs[ref];
  if (r.IsLocal()) {
    if (static_cast<size_t>(r.local) >= lib.types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *out = lib_->Info(static_cast<uint32_t>(r.local));
    return S_OK;
  }
  TypeLibObject* imported = nullptr;
  HRESULT hr = lib_->Import(r.import, &imported);
  if (FAILED(hr)) return hr;
  const Library& other = imported->Data();
  for (uint32_t i = 0; i < other.types.size(); ++i) {
    const TypeInfoData& t = other.types[i];
    // Three ways to match, the strongest first: by GUID when the reference has one, else by exact
    // name, else by position. A reference with neither GUID nor name and importedIndex 4 takes the
    // fifth type.
    bool match = !IsEqualGUID(r.guid, GUID_NULL) ? IsEqualGUID(t.guid, r.guid)
                 : r.name.empty()                  ? static_cast<int32_t>(i) == r.importedIndex
                                                   : t.name == r.name;
    if (match) {
      *out = imported->Info(i);
      return S_OK;
    }
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

// Follows the first implemented type only, and only for interfaces and dispinterfaces; for a
// coclass that entry isn't a base. A reference that can't be resolved ends the chain like a
// missing base. The interface view is returned, so a walk continues along the declared derivation.
TypeInfoObject* TypeInfoObject::Base() {
  const TypeInfoData& t = Data();
  if ((t.kind != TKIND_INTERFACE && t.kind != TKIND_DISPATCH) || t.impls.empty()) return nullptr;
  TypeInfoObject* base = nullptr;
  return SUCCEEDED(Resolve(t.impls[0].ref, &base)) ? base->InterfaceView() : nullptr;
}

HRESULT TypeInfoObject::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) {
  return GuardAllocation([&]() -> HRESULT {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    TypeInfoObject* target = nullptr;
    // The comma expression sets the target and yields S_OK. The special reference counts only on a
    // dispatch view; on another type info it goes to Resolve like any index.
    HRESULT hr = ref == kInterfaceViewRef && dispatchView_ ? (target = InterfaceView(), S_OK) : Resolve(ref, &target);
    if (FAILED(hr)) return hr;
    // Raises the count of the library that owns the target, which may be an imported one.
    target->AddRef();
    *info = target;
    return S_OK;
  });
}

HRESULT TypeInfoObject::AddressOfMember(MEMBERID, INVOKEKIND, void** address) {
  if (address) *address = nullptr;
  return TYPE_E_BADMODULEKIND;
}

HRESULT TypeInfoObject::CreateInstance(IUnknown* outer, REFIID riid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  const TypeInfoData& t = Data();
  // Only a coclass can be created; its GUID serves as the class id for an in-process server.
  if (t.kind != TKIND_COCLASS) return TYPE_E_BADMODULEKIND;
  return CoCreateInstance(t.guid, outer, CLSCTX_INPROC_SERVER, riid, out);
}

// Answers success with a null string, meaning the member has no marshalling text.
HRESULT TypeInfoObject::GetMops(MEMBERID, BSTR* mops) {
  if (mops) *mops = nullptr;
  return S_OK;
}

// Either output may be null. The index is the same for both views of a dual interface.
HRESULT TypeInfoObject::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
  return GuardAllocation([&]() -> HRESULT {
    if (lib) {
      lib_->AddRef();
      *lib = lib_;
    }
    if (index) *index = index_;
    return S_OK;
  });
}

// The three release methods pass back the address given out earlier, which is the key of its
// block, so the record and everything it points at go at once. The pointer must come from this
// same library.
void TypeInfoObject::ReleaseTypeAttr(TYPEATTR* attr) { lib_->Drop(attr); }
void TypeInfoObject::ReleaseFuncDesc(FUNCDESC* desc) { lib_->Drop(desc); }
void TypeInfoObject::ReleaseVarDesc(VARDESC* desc) { lib_->Drop(desc); }

}  // namespace vantrel::typelib
