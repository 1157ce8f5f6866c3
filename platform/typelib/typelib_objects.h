// The ITypeLib and ITypeInfo objects over a Library, as the loading and
// dispatch code of this folder sees them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/typelib/typelib.h"
#include "platform/typelib/typelib_model.h"

namespace vantrel::typelib {

class TypeLibObject;

// One type of a library. It has no reference count of its own: a reference
// on a type info is a reference on its library, so the library lives while
// any of its types is held.
//
// A dual interface has two: the interface view (TKIND_INTERFACE, the vtable)
// and the dispatch view (TKIND_DISPATCH, what the library hands out for it),
// whose GetRefTypeOfImplType(-1) names the interface view.
class TypeInfoObject final : public InterfaceTable<Answers<ITypeInfo, IID_ITypeInfo>> {
 public:
  // The HREFTYPE by which a dispatch view names its interface view.
  static constexpr HREFTYPE kInterfaceViewRef = 0xFFFFFFFE;

  TypeInfoObject(TypeLibObject* lib, uint32_t index) : lib_(lib), index_(index) {}
  // The dispatch view of the dual interface `interfaceView`.
  TypeInfoObject(TypeLibObject* lib, uint32_t index, TypeInfoData dispatchView)
      : lib_(lib), index_(index), dispatchView_(true), view_(std::move(dispatchView)) {}
  virtual ~TypeInfoObject() = default;

  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetTypeAttr(TYPEATTR** attr) override;
  HRESULT GetTypeComp(ITypeComp** comp) override;
  HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) override;
  HRESULT GetVarDesc(UINT index, VARDESC** desc) override;
  HRESULT GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) override;
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override;
  HRESULT GetImplTypeFlags(UINT index, INT* flags) override;
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override;
  HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;
  HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override;
  HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND kind, BSTR* dll, BSTR* name, WORD* ordinal) override;
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override;
  HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND kind, void** address) override;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) override;
  HRESULT GetMops(MEMBERID memid, BSTR* mops) override;
  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
  void ReleaseTypeAttr(TYPEATTR* attr) override;
  void ReleaseFuncDesc(FUNCDESC* desc) override;
  void ReleaseVarDesc(VARDESC* desc) override;

  const TypeInfoData& Data() const;
  TypeLibObject& Lib() const { return *lib_; }
  // The type a VT_USERDEFINED reference of this type's library names, as our
  // own object (every library here is one of ours).
  HRESULT Resolve(uint32_t ref, TypeInfoObject** out);
  // The base interface (first implemented type, its interface view), or null.
  TypeInfoObject* Base();
  // The object whose members are the vtable's: the interface view of a
  // dual interface's dispatch view, else this.
  TypeInfoObject* InterfaceView();

  // What the dispatch code works out once for this type (its members with
  // their call plans, bases included), made by `make` on first use and kept
  // while the library lives.
  const void* DispatchTable(std::shared_ptr<void> (*make)(TypeInfoObject*)) {
    std::call_once(dispatchOnce_, [&] { dispatchTable_ = make(this); });
    return dispatchTable_.get();
  }

 private:
  TypeLibObject* lib_;
  uint32_t index_;
  bool dispatchView_ = false;
  TypeInfoData view_;  // the dispatch view's description
  std::once_flag dispatchOnce_;
  std::shared_ptr<void> dispatchTable_;
};

class TypeLibObject final : public ComObject<ITypeLib, IID_ITypeLib> {
 public:
  explicit TypeLibObject(Library library);
  ~TypeLibObject() override = default;

  UINT GetTypeInfoCount() override;
  HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override;
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override;
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override;
  HRESULT GetLibAttr(TLIBATTR** attr) override;
  HRESULT GetTypeComp(ITypeComp** comp) override;
  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override;
  HRESULT IsName(LPOLESTR name, ULONG hash, BOOL* found) override;
  HRESULT FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* ids, USHORT* found) override;
  void ReleaseTLibAttr(TLIBATTR* attr) override;

  const Library& Data() const { return data_; }
  // The type the library hands out for `index` (a dual interface's
  // dispatch view), and the interface view behind it.
  TypeInfoObject* Info(uint32_t index) {
    return dispatchViews_[index] ? dispatchViews_[index].get() : infos_[index].get();
  }
  TypeInfoObject* InterfaceInfo(uint32_t index) { return infos_[index].get(); }
  // The imported library of Library::imports[index], loaded on first use.
  HRESULT Import(uint32_t index, TypeLibObject** out);

  // Descriptions handed out, kept until released.
  struct Block;
  void Keep(const void* key, std::unique_ptr<Block> block);
  void Drop(const void* key);

 private:
  Library data_;
  std::vector<std::unique_ptr<TypeInfoObject>> infos_;
  std::vector<std::unique_ptr<TypeInfoObject>> dispatchViews_;  // null unless dual
  std::mutex lock_;
  std::vector<ComPtr<ITypeLib>> imports_;
  std::unordered_map<const void*, std::unique_ptr<Block>> blocks_;

};

// A new library object with one reference.
HRESULT CreateTypeLibObject(Library library, ITypeLib** out);
// Our object behind an interface pointer, or null.
TypeInfoObject* AsTypeInfoObject(ITypeInfo* info);

// Names compare as the original does: ignoring case.
bool SameName(const std::string& utf8, const OLECHAR* name);

}  // namespace vantrel::typelib
