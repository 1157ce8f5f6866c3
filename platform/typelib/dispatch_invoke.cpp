// The standard dispatch over type information: names to DISPIDs, and Invoke
// finding the member by DISPID and flags, coercing each argument to the type
// the type information gives and calling the vtable slot through libffi.
#include <ffi.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/com/guarded_call.h"
#include "platform/com/owners.h"
#include "platform/com/variant_change_type.h"
#include "platform/typelib/error_info.h"
#include "platform/typelib/typelib_objects.h"

using namespace vantrel::typelib;

namespace {

// The C type of one parameter or result, with aliases and enumerations
// looked through.
struct ValueType {
  VARTYPE vt = VT_EMPTY;  // VT_I4 for enumerations; VT_UNKNOWN/VT_DISPATCH for interfaces;
                          // VT_ARRAY | element for SAFEARRAY
  int pointers = 0;       // levels of pointer beyond the value itself
  GUID iid = GUID_NULL;   // interfaces other than IUnknown and IDispatch
  bool supported = true;
};

ValueType Classify(TypeInfoObject* owner, const TypeDesc& desc, int depth = 0) {
  ValueType t;
  const TypeDesc* d = &desc;
  while (d->vt == VT_PTR) {
    ++t.pointers;
    d = &d->Target();
  }
  if (depth > 16) {
    t.supported = false;
    return t;
  }
  switch (d->vt) {
    case VT_USERDEFINED: {
      TypeInfoObject* target = nullptr;
      if (FAILED(owner->Resolve(d->ref, &target))) {
        t.supported = false;
        return t;
      }
      const TypeInfoData& data = target->Data();
      switch (data.kind) {
        case TKIND_ALIAS: {
          ValueType inner = Classify(target, data.alias, depth + 1);
          inner.pointers += t.pointers;
          return inner;
        }
        case TKIND_ENUM:
          t.vt = VT_I4;
          return t;
        case TKIND_INTERFACE:
        case TKIND_DISPATCH:
        case TKIND_COCLASS: {
          bool dispatch = data.kind == TKIND_DISPATCH || (data.flags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE));
          t.vt = dispatch ? VT_DISPATCH : VT_UNKNOWN;
          if (data.kind != TKIND_COCLASS && !IsEqualIID(data.guid, IID_IUnknown) &&
              !IsEqualIID(data.guid, IID_IDispatch))
            t.iid = data.guid;
          if (t.pointers == 0) t.supported = false;  // an interface by value
          --t.pointers;
          return t;
        }
        default:
          t.supported = false;  // records are not passed through late binding here
          return t;
      }
    }
    case VT_SAFEARRAY: {
      ValueType element = Classify(owner, d->Target(), depth + 1);
      t.vt = static_cast<VARTYPE>(VT_ARRAY | element.vt);
      t.supported = element.supported && element.pointers == 0;
      return t;
    }
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR: case VT_BOOL:
    case VT_ERROR: case VT_VARIANT: case VT_DECIMAL: case VT_DISPATCH: case VT_UNKNOWN: case VT_HRESULT:
    case VT_VOID:
      t.vt = d->vt;
      return t;
    default:
      t.supported = false;
      return t;
  }
}

// Chains of bases longer than this are damaged (a cycle).
constexpr int kMaxBases = 64;

ffi_type* VariantFfiType() {
  static ffi_type* elements[] = {&ffi_type_uint64, &ffi_type_uint64, &ffi_type_uint64, nullptr};
  static ffi_type type = {sizeof(VARIANT), alignof(VARIANT), FFI_TYPE_STRUCT, elements};
  return &type;
}

ffi_type* DecimalFfiType() {
  static ffi_type* elements[] = {&ffi_type_uint64, &ffi_type_uint64, nullptr};
  static ffi_type type = {sizeof(DECIMAL), alignof(DECIMAL), FFI_TYPE_STRUCT, elements};
  return &type;
}

ffi_type* FfiTypeOf(const ValueType& t) {
  if (t.pointers > 0 || (t.vt & VT_ARRAY)) return &ffi_type_pointer;
  switch (t.vt) {
    case VT_I1: return &ffi_type_sint8;
    case VT_UI1: return &ffi_type_uint8;
    case VT_I2: case VT_BOOL: return &ffi_type_sint16;
    case VT_UI2: return &ffi_type_uint16;
    case VT_I4: case VT_INT: case VT_ERROR: case VT_HRESULT: return &ffi_type_sint32;
    case VT_UI4: case VT_UINT: return &ffi_type_uint32;
    case VT_I8: case VT_CY: return &ffi_type_sint64;
    case VT_UI8: return &ffi_type_uint64;
    case VT_R4: return &ffi_type_float;
    case VT_R8: case VT_DATE: return &ffi_type_double;
    case VT_VARIANT: return VariantFfiType();
    case VT_DECIMAL: return DecimalFfiType();
    case VT_VOID: return &ffi_type_void;
    default: return &ffi_type_pointer;  // BSTR, IUnknown*, IDispatch*
  }
}

enum class Role { Argument, Lcid, Retval };

struct ParamPlan {
  ValueType type;
  Role role = Role::Argument;
  uint16_t flags = 0;
  int visible = -1;  // position among the arguments a caller passes
};

struct CallPlan {
  bool ok = false;
  ffi_cif cif;
  std::vector<ffi_type*> types;  // this pointer, then the parameters
  std::vector<ParamPlan> params;
  int visibleCount = 0;
  int retval = -1;
};

std::unique_ptr<CallPlan> MakePlan(TypeInfoObject* owner, const Function& f) {
  auto plan = std::make_unique<CallPlan>();
  plan->types.push_back(&ffi_type_pointer);
  // The slot must lie inside the vtable the type describes.
  bool ok = (f.funckind == FUNC_PUREVIRTUAL || f.funckind == FUNC_VIRTUAL) && f.vtableOffset >= 0 &&
            f.vtableOffset % static_cast<int>(sizeof(void*)) == 0 && f.vtableOffset < owner->Data().vtableSize;
  for (size_t i = 0; i < f.params.size(); ++i) {
    const Param& p = f.params[i];
    ParamPlan pp;
    pp.flags = p.flags;
    pp.type = Classify(owner, p.type);
    ok = ok && pp.type.supported;
    if (p.flags & PARAMFLAG_FLCID) {
      pp.role = Role::Lcid;
    } else if ((p.flags & PARAMFLAG_FRETVAL) && i + 1 == f.params.size()) {
      pp.role = Role::Retval;
      plan->retval = static_cast<int>(i);
      // The result is written through the pointer: one level is the out slot.
      ok = ok && pp.type.pointers >= 1;
    } else {
      pp.visible = plan->visibleCount++;
    }
    plan->types.push_back(FfiTypeOf(pp.type));
    plan->params.push_back(pp);
  }
  ValueType result = Classify(owner, f.result);
  ok = ok && result.vt == VT_HRESULT && result.pointers == 0;
  if (ok)
    ok = ffi_prep_cif(&plan->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(plan->types.size()), &ffi_type_sint32,
                      plan->types.data()) == FFI_OK;
  plan->ok = ok;
  return plan;
}

// The members a type dispatches to, its bases' included, the most derived
// first, each with its call plan.
struct DispatchEntry {
  MEMBERID memid;
  WORD invkind;
  const Function* function;
  std::unique_ptr<CallPlan> plan;
};

std::shared_ptr<void> MakeDispatchTable(TypeInfoObject* info) {
  auto table = std::make_shared<std::vector<DispatchEntry>>();
  TypeInfoObject* t = info;
  for (int depth = 0; t && depth < kMaxBases; t = t->Base(), ++depth)
    for (const Function& f : t->Data().functions)
      table->push_back({f.memid, static_cast<WORD>(f.invkind), &f, MakePlan(t, f)});
  return table;
}

const DispatchEntry* FindMember(TypeInfoObject* info, MEMBERID memid, WORD flags) {
  const auto& table = *static_cast<const std::vector<DispatchEntry>*>(info->DispatchTable(MakeDispatchTable));
  for (const DispatchEntry& e : table)
    if (e.memid == memid && (e.invkind & flags)) return &e;
  return nullptr;
}

// Where the value of a coerced VARIANT stands: 8 bytes in, for every type
// but DECIMAL, which fills the whole VARIANT.
void* ValueOf(VARIANT* v) { return reinterpret_cast<uint8_t*>(v) + 8; }

const VARIANT* Deref(const VARIANT* v) {
  return v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal ? v->pvarVal : v;
}

bool IsMissing(const VARIANT* v) {
  v = Deref(v);
  return v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND;
}

void ConstantToVariant(const Constant& c, VARIANT* v) {
  VariantInit(v);
  v->vt = c.vt;
  switch (c.vt) {
    case VT_R4: v->fltVal = static_cast<float>(c.real); break;
    case VT_R8: case VT_DATE: v->dblVal = c.real; break;
    case VT_BOOL: v->boolVal = c.integer ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_BSTR: {
      std::u16string text;
      for (unsigned char ch : c.text) text += static_cast<char16_t>(ch);  // defaults are ASCII text
      v->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      break;
    }
    case VT_EMPTY: case VT_NULL: break;
    default: v->llVal = c.integer; break;
  }
}

// Everything one call holds until it returns; members with up to kInline
// parameters need no allocation.
struct CallFrame {
  static constexpr size_t kInline = 12;
  VARIANT* values;      // coerced arguments
  bool* owned;          // values[i] is to be cleared afterwards
  void** pointers;      // by-reference arguments
  void** args;          // what libffi reads: the this pointer, then one per parameter
  IUnknown* queried[kInline];
  size_t queriedCount = 0;
  size_t count;
  LCID lcid = 0;

  explicit CallFrame(size_t n) : count(n) {
    if (n > kInline) {
      heapValues_.resize(n);
      heapOwned_.reset(new bool[n]);
      heapPointers_.resize(n);
      heapArgs_.resize(n + 1);
      values = heapValues_.data();
      owned = heapOwned_.get();
      pointers = heapPointers_.data();
      args = heapArgs_.data();
    } else {
      values = inlineValues_;
      owned = inlineOwned_;
      pointers = inlinePointers_;
      args = inlineArgs_;
    }
    for (size_t i = 0; i < n; ++i) {
      values[i].vt = VT_EMPTY;
      owned[i] = false;
    }
  }
  ~CallFrame() {
    for (size_t i = 0; i < count; ++i)
      if (owned[i]) VariantClear(&values[i]);
    for (size_t i = 0; i < queriedCount; ++i) queried[i]->Release();
  }
  bool Keep(IUnknown* p) {
    if (queriedCount == kInline) return false;
    queried[queriedCount++] = p;
    return true;
  }

 private:
  VARIANT inlineValues_[kInline];
  bool inlineOwned_[kInline];
  void* inlinePointers_[kInline];
  void* inlineArgs_[kInline + 1];
  std::vector<VARIANT> heapValues_;
  std::unique_ptr<bool[]> heapOwned_;
  std::vector<void*> heapPointers_;
  std::vector<void*> heapArgs_;
};

HRESULT Coerce(const VARIANT* src, const ValueType& t, CallFrame& frame, size_t slot) {
  VARIANT& dst = frame.values[slot];
  if (t.vt == VT_VARIANT) {
    // A VARIANT by value is the caller's, passed as it is.
    std::memcpy(&dst, Deref(src), sizeof(VARIANT));
    frame.args[slot + 1] = &dst;
    return S_OK;
  }
  VARTYPE target = t.vt;
  if (src->vt == target && target != VT_DECIMAL &&
      ((target != VT_UNKNOWN && target != VT_DISPATCH) || IsEqualGUID(t.iid, GUID_NULL))) {
    // Already of the declared type: the callee reads the caller's value,
    // which it does not own ([in] arguments stay the caller's).
    frame.args[slot + 1] = ValueOf(const_cast<VARIANT*>(src));
    return S_OK;
  }
  HRESULT hr = VariantChangeType(&dst, src, 0, target);
  if (FAILED(hr)) return hr;
  frame.owned[slot] = true;
  if ((target == VT_UNKNOWN || target == VT_DISPATCH) && !IsEqualGUID(t.iid, GUID_NULL) && dst.punkVal) {
    IUnknown* typed = nullptr;
    if (FAILED(dst.punkVal->QueryInterface(t.iid, reinterpret_cast<void**>(&typed))) || !typed)
      return DISP_E_TYPEMISMATCH;
    if (!frame.Keep(typed)) {
      typed->Release();
      return E_OUTOFMEMORY;
    }
    frame.pointers[slot] = typed;
    frame.args[slot + 1] = &frame.pointers[slot];
    return S_OK;
  }
  if (target == VT_DECIMAL) {
    DECIMAL* d = &dst.decVal;
    d->wReserved = 0;
    frame.args[slot + 1] = d;
    return S_OK;
  }
  frame.args[slot + 1] = ValueOf(&dst);
  return S_OK;
}

// A pointer parameter: the caller's by-reference argument of the same type,
// or a VARIANT by reference holding a value of that type.
HRESULT ByReference(VARIANT* src, const ValueType& t, bool out, CallFrame& frame, size_t slot) {
  ValueType inner = t;
  --inner.pointers;
  VARTYPE want = inner.pointers == 0 ? inner.vt : VARTYPE(VT_EMPTY);
  if (want == VT_EMPTY) return DISP_E_TYPEMISMATCH;
  if (want == VT_VARIANT) {
    VARIANT* target = src->vt == (VT_BYREF | VT_VARIANT) ? src->pvarVal : src;
    frame.pointers[slot] = target;
  } else if (src->vt == (VT_BYREF | want)) {
    frame.pointers[slot] = src->byref;
  } else if (src->vt == (VT_BYREF | VT_VARIANT) && src->pvarVal && src->pvarVal->vt == want) {
    frame.pointers[slot] = want == VT_DECIMAL ? static_cast<void*>(&src->pvarVal->decVal) : ValueOf(src->pvarVal);
  } else if (!out && !(src->vt & VT_BYREF)) {
    // An [in] pointer given a value: pass a coerced copy.
    HRESULT hr = Coerce(src, inner, frame, slot);
    if (FAILED(hr)) return hr;
    frame.pointers[slot] = frame.args[slot + 1];
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  frame.args[slot + 1] = &frame.pointers[slot];
  return S_OK;
}

// The failure of a member as EXCEPINFO: its HRESULT, and what the object
// left as the thread's error information.
void FillException(EXCEPINFO* info, HRESULT hr) {
  IErrorInfo* error = nullptr;
  GetErrorInfo(0, &error);
  if (info) {
    std::memset(info, 0, sizeof *info);
    info->scode = hr;
    if (error) {
      error->GetSource(&info->bstrSource);
      error->GetDescription(&info->bstrDescription);
      error->GetHelpFile(&info->bstrHelpFile);
      error->GetHelpContext(&info->dwHelpContext);
    }
  }
  if (error) error->Release();
}

// Per parameter position a caller can fill: the index into rgvarg of the
// argument given for it, or -1. Members with up to kInline such parameters
// need no allocation.
class ArgumentSources {
 public:
  explicit ArgumentSources(int count) {
    data_ = inline_;
    if (static_cast<size_t>(count) > CallFrame::kInline) {
      heap_.resize(static_cast<size_t>(count));
      data_ = heap_.data();
    }
    for (int i = 0; i < count; ++i) data_[i] = -1;
  }
  ArgumentSources(const ArgumentSources&) = delete;
  ArgumentSources& operator=(const ArgumentSources&) = delete;

  int& operator[](int position) { return data_[static_cast<size_t>(position)]; }
  int operator[](int position) const { return data_[static_cast<size_t>(position)]; }

 private:
  int inline_[CallFrame::kInline];
  std::vector<int> heap_;
  int* data_;
};

// Step 1: which argument fills which parameter. Positional arguments come
// last to first in rgvarg; named arguments name parameter positions, and
// DISPID_PROPERTYPUT names the value of a property put (the last argument).
HRESULT MapArguments(const Function& f, const CallPlan& plan, const DISPPARAMS& params, ArgumentSources& sources,
                     UINT* argErr) {
  const UINT cArgs = params.cArgs, cNamed = params.cNamedArgs, cPositional = cArgs - cNamed;
  const bool put = (f.invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF)) != 0;
  if (cNamed && (plan.visibleCount == 0 || f.optionalCount < 0)) return DISP_E_NONAMEDARGS;
  if (cPositional > static_cast<UINT>(plan.visibleCount)) return DISP_E_BADPARAMCOUNT;
  for (UINT i = 0; i < cPositional; ++i) sources[static_cast<int>(i)] = static_cast<int>(cArgs - 1 - i);
  for (UINT k = 0; k < cNamed; ++k) {
    DISPID named = params.rgdispidNamedArgs[k];
    int position = named == DISPID_PROPERTYPUT && put ? plan.visibleCount - 1 : named;
    if (position < 0 || position >= plan.visibleCount || sources[position] >= 0) {
      if (argErr) *argErr = k;
      return DISP_E_PARAMNOTFOUND;
    }
    sources[position] = static_cast<int>(k);
  }
  return S_OK;
}

// The parameter's default value, converted in the frame's slot.
HRESULT BindDefault(const Function& f, const ParamPlan& pp, size_t i, CallFrame& frame) {
  VARIANT& slotValue = frame.values[i];
  ConstantToVariant(f.params[i].defaultValue, &slotValue);
  frame.owned[i] = true;
  if (pp.type.pointers == 0 && pp.type.vt == VT_VARIANT) {
    frame.args[i + 1] = &slotValue;
    return S_OK;
  }
  if (pp.type.pointers == 0) return Coerce(&slotValue, pp.type, frame, i);
  frame.pointers[i] = pp.type.vt == VT_VARIANT ? static_cast<void*>(&slotValue) : ValueOf(&slotValue);
  frame.args[i + 1] = &frame.pointers[i];
  return S_OK;
}

// Step 2: every parameter's value in the frame: the locale, the out slot of
// the result, the caller's argument coerced to the declared type, or the
// value of a parameter left out.
HRESULT BindParameters(const Function& f, const CallPlan& plan, DISPPARAMS& params, const ArgumentSources& sources,
                       CallFrame& frame, VARIANT& retval, UINT* argErr) {
  for (size_t i = 0; i < f.params.size(); ++i) {
    const ParamPlan& pp = plan.params[i];
    if (pp.role == Role::Lcid) {
      frame.values[i].vt = VT_I4;
      frame.values[i].lVal = static_cast<LONG>(frame.lcid);
      frame.args[i + 1] = ValueOf(&frame.values[i]);
      continue;
    }
    if (pp.role == Role::Retval) {
      ValueType inner = pp.type;
      --inner.pointers;
      frame.pointers[i] = inner.vt == VT_VARIANT ? static_cast<void*>(&retval)
                          : inner.vt == VT_DECIMAL ? static_cast<void*>(&retval.decVal)
                                                   : ValueOf(&retval);
      frame.args[i + 1] = &frame.pointers[i];
      continue;
    }
    int from = sources[pp.visible];
    VARIANT* arg = from >= 0 ? &params.rgvarg[from] : nullptr;
    if (!arg || IsMissing(arg)) {
      if (pp.flags & PARAMFLAG_FHASDEFAULT) {
        HRESULT hr = BindDefault(f, pp, i, frame);
        if (FAILED(hr)) return hr;
        continue;
      }
      if ((pp.flags & PARAMFLAG_FOPT) && pp.type.vt == VT_VARIANT) {
        VARIANT& v = frame.values[i];
        v.vt = VT_ERROR;
        v.scode = DISP_E_PARAMNOTFOUND;
        frame.args[i + 1] = pp.type.pointers ? static_cast<void*>(&frame.pointers[i]) : static_cast<void*>(&v);
        frame.pointers[i] = &v;
        continue;
      }
      return arg ? DISP_E_PARAMNOTOPTIONAL : DISP_E_BADPARAMCOUNT;
    }
    HRESULT hr;
    if (pp.type.pointers > 0 && pp.type.vt == VT_VARIANT && !(pp.flags & PARAMFLAG_FOUT)) {
      // [in] VARIANT*: the caller's VARIANT itself.
      frame.pointers[i] = const_cast<VARIANT*>(Deref(arg));
      frame.args[i + 1] = &frame.pointers[i];
      hr = S_OK;
    } else if (pp.type.pointers > 0) {
      hr = ByReference(arg, pp.type, (pp.flags & PARAMFLAG_FOUT) != 0, frame, i);
    } else {
      hr = Coerce(arg, pp.type, frame, i);
    }
    if (FAILED(hr)) {
      if (argErr) *argErr = static_cast<UINT>(from);
      return hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
    }
  }
  return S_OK;
}

// Step 3: the call through the member's vtable slot. A failure comes back
// as DISP_E_EXCEPTION with the member's HRESULT and error information.
HRESULT CallMember(void* instance, const Function& f, const CallPlan& plan, CallFrame& frame, EXCEPINFO* excepInfo) {
  frame.args[0] = &instance;
  void** vtable = *static_cast<void***>(instance);
  void* slot = vtable[f.vtableOffset / static_cast<int>(sizeof(void*))];
  ffi_arg rc = 0;
  // Error information left by an earlier call is not this call's.
  IErrorInfo* stale = nullptr;
  if (GetErrorInfo(0, &stale) == S_OK) stale->Release();
  ffi_call(const_cast<ffi_cif*>(&plan.cif), FFI_FN(slot), &rc, frame.args);
  HRESULT hr = static_cast<HRESULT>(static_cast<int32_t>(rc));
  if (FAILED(hr)) {
    FillException(excepInfo, hr);
    return DISP_E_EXCEPTION;
  }
  return S_OK;
}

// Step 4: the [retval] parameter's value, typed, handed to the caller (an
// empty result for a member without one).
void TakeResult(const CallPlan& plan, VARIANT& retval, VARIANT* result) {
  if (plan.retval < 0) {
    if (result) VariantInit(result);
    return;
  }
  ValueType inner = plan.params[static_cast<size_t>(plan.retval)].type;
  --inner.pointers;
  if (inner.vt != VT_VARIANT) {
    retval.vt = inner.pointers == 0 ? inner.vt : VARTYPE(VT_EMPTY);
    if (inner.vt == VT_DECIMAL) retval.decVal.wReserved = VT_DECIMAL;
  }
  if (result) {
    std::memcpy(result, &retval, sizeof(VARIANT));
    VariantInit(&retval);
  }
}

}  // namespace

HRESULT DispGetIDsOfNames(ITypeInfo* info, LPOLESTR* names, UINT count, DISPID* ids) {
  return GuardAllocation([&]() -> HRESULT {
    if (!info || !names || !ids) return E_INVALIDARG;
    if (count == 0) return S_OK;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    TypeInfoObject* ours = AsTypeInfoObject(info);
    if (!ours) return E_INVALIDARG;
    ours = ours->InterfaceView();  // a dual interface's calls go through its vtable
    TypeInfoObject* t = ours;
    for (int depth = 0; t && depth < kMaxBases; t = t->Base(), ++depth) {
      for (const Function& f : t->Data().functions) {
        if (!SameName(f.name, names[0])) continue;
        ids[0] = f.memid;
        HRESULT hr = S_OK;
        for (UINT n = 1; n < count; ++n) {
          for (size_t p = 0; p < f.params.size(); ++p)
            if (SameName(f.params[p].name, names[n])) ids[n] = static_cast<DISPID>(p);
          if (ids[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
      }
      for (const Variable& v : t->Data().variables)
        if (SameName(v.name, names[0])) {
          ids[0] = v.memid;
          return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
        }
    }
    return DISP_E_UNKNOWNNAME;
  });
}

HRESULT DispInvoke(void* instance, ITypeInfo* info, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) {
  return GuardAllocation([&]() -> HRESULT {
    if (!instance || !info || !params) return E_INVALIDARG;
    if (params->cArgs && !params->rgvarg) return E_INVALIDARG;
    if (params->cNamedArgs > params->cArgs || (params->cNamedArgs && !params->rgdispidNamedArgs)) return E_INVALIDARG;
    TypeInfoObject* ours = AsTypeInfoObject(info);
    if (!ours) return E_INVALIDARG;
    ours = ours->InterfaceView();  // a dual interface's calls go through its vtable
    flags &= DISPATCH_METHOD | DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;
    if (!flags) return E_INVALIDARG;

    const DispatchEntry* entry = FindMember(ours, id, flags);
    if (!entry) return DISP_E_MEMBERNOTFOUND;
    const Function& f = *entry->function;
    const CallPlan& plan = *entry->plan;
    if (!plan.ok) return DISP_E_BADVARTYPE;

    ArgumentSources sources(plan.visibleCount);
    HRESULT hr = MapArguments(f, plan, *params, sources, argErr);
    if (FAILED(hr)) return hr;

    CallFrame frame(f.params.size());
    frame.lcid = LOCALE_USER_DEFAULT;
    Variant retval;
    hr = BindParameters(f, plan, *params, sources, frame, *retval.get(), argErr);
    if (FAILED(hr)) return hr;
    hr = CallMember(instance, f, plan, frame, excepInfo);
    if (FAILED(hr)) return hr;
    TakeResult(plan, *retval.get(), result);
    return S_OK;
  });
}
