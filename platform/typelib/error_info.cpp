/*
 * Keeps one error object per thread, so that the details of a failed call can travel beside its
 * HRESULT. A failing member creates an object, fills it through the Set methods and hands it to
 * SetErrorInfo; the reader then takes it out with GetErrorInfo. The thread's slot owns one
 * reference, which moves in and out with the object.
 */
#include "platform/typelib/error_info.h"

#include <string>

#include "platform/com/com_object.h"

namespace {

class ErrorObject final
    : public ComObjectOf<Answers<IErrorInfo, IID_IErrorInfo>, Answers<ICreateErrorInfo, IID_ICreateErrorInfo>> {
 public:
  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) override { return Copy(source_, source); }
  HRESULT GetDescription(BSTR* description) override { return Copy(description_, description); }
  HRESULT GetHelpFile(BSTR* helpFile) override { return Copy(helpFile_, helpFile); }
  HRESULT GetHelpContext(DWORD* helpContext) override {
    if (!helpContext) return E_INVALIDARG;
    *helpContext = helpContext_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR source) override { return Set(source, &source_); }
  HRESULT SetDescription(LPOLESTR description) override { return Set(description, &description_); }
  HRESULT SetHelpFile(LPOLESTR helpFile) override { return Set(helpFile, &helpFile_); }
  HRESULT SetHelpContext(DWORD helpContext) override {
    helpContext_ = helpContext;
    return S_OK;
  }

 private:
  ~ErrorObject() override = default;

  // An empty string comes back as a null BSTR with S_OK, so only E_OUTOFMEMORY tells of a failed
  // allocation. The caller frees the copy.
  static HRESULT Copy(const std::u16string& from, BSTR* to) {
    if (!to) return E_INVALIDARG;
    *to = from.empty() ? nullptr : SysAllocStringLen(from.data(), static_cast<UINT>(from.size()));
    return from.empty() || *to ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT Set(LPOLESTR from, std::u16string* to) {
    *to = from ? std::u16string(from) : std::u16string();
    return S_OK;
  }

  GUID guid_ = GUID_NULL;
  std::u16string source_, description_, helpFile_;
  DWORD helpContext_ = 0;
};

thread_local IErrorInfo* threadError = nullptr;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
  if (!out) return E_INVALIDARG;
  *out = new ErrorObject;
  return S_OK;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
  // AddRef comes before the old object's Release, so setting the object that is already in the
  // slot cannot destroy it.
  if (info) info->AddRef();
  IErrorInfo* old = threadError;
  threadError = info;
  if (old) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = threadError;
  // The slot's reference passes to the caller, hence no AddRef; a second call in a row gets
  // S_FALSE.
  threadError = nullptr;
  return *info ? S_OK : S_FALSE;
}
