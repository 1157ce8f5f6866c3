/*
 * Opens, writes and walks the members of a storage, sorting each outcome into done, left out, or
 * fatal to the whole load or save. The optional opens and the member writers return S_OK, S_FALSE
 * or a failure for these three. The walker instead stops at its first failure and keeps it,
 * together with the child's name, for the caller to ask after the loop.
 */
#include "model/storage_walk.h"

#include <memory>

#include "model/medium_failure.h"
#include "model/stream_transfer.h"

HRESULT OpenMemberStream(IStorage* storage, const char16_t* name, IStream** out) {
  *out = nullptr;
  return storage->OpenStream(name, nullptr, kReadMode, 0, out);
}

HRESULT OpenMemberStorage(IStorage* storage, const char16_t* name, IStorage** out) {
  *out = nullptr;
  return storage->OpenStorage(name, nullptr, kReadMode, nullptr, 0, out);
}

namespace {

// What a written member's outcome means for the save; the member is closed
// before a failed one is destroyed.
template <class Member>
HRESULT Written(IStorage* storage, const char16_t* name, ComPtr<Member>& member, HRESULT hr) {
  member.reset();
  if (SUCCEEDED(hr)) return S_OK;
  // When the save ends, the partly written member is not removed.
  if (EndsSave(hr)) return hr;
  storage->DestroyElement(name);
  return S_FALSE;
}

// A missing member and one that cannot be opened for its own sake both become S_FALSE, so callers
// cannot tell them apart.
HRESULT Optional(HRESULT opened) {
  if (SUCCEEDED(opened)) return S_OK;
  return EndsLoad(opened) ? opened : S_FALSE;
}

}  // namespace

HRESULT OpenOptionalStream(IStorage* storage, const char16_t* name, IStream** out) {
  return Optional(OpenMemberStream(storage, name, out));
}

HRESULT OpenOptionalStorage(IStorage* storage, const char16_t* name, IStorage** out) {
  return Optional(OpenMemberStorage(storage, name, out));
}

HRESULT WriteMemberStream(IStorage* storage, const char16_t* name, const std::function<void(CArchiveBase&)>& body) {
  ComPtr<IStream> stream;
  // The create mode includes STGM_CREATE, so an element already under this name is replaced.
  const HRESULT hr = storage->CreateStream(name, kCreateMode, 0, 0, stream.put());
  if (FAILED(hr)) return EndsSave(hr) ? hr : S_FALSE;
  // The transfer runs to its end as an argument, before Written closes the stream.
  return Written(storage, name, stream, StreamTransfer(stream.get(), ArchiveMode::Store, body));
}

HRESULT WriteMemberStorage(IStorage* storage, const char16_t* name, const std::function<HRESULT(IStorage*)>& save) {
  ComPtr<IStorage> child;
  const HRESULT hr = storage->CreateStorage(name, kCreateMode, 0, 0, child.put());
  if (FAILED(hr)) return EndsSave(hr) ? hr : S_FALSE;
  return Written(storage, name, child, save(child.get()));
}

// The storage is kept as a plain pointer without a reference of its own, so the caller must keep
// it open for as long as the walker is used.
ChildWalker::ChildWalker(IStorage* storage, DWORD type) : storage_(storage), type_(type) {
  failed_ = storage_->EnumElements(0, nullptr, 0, enumerator_.put());
  if (FAILED(failed_))
    enumerator_.reset();
  else
    failed_ = S_OK;
}

// Skips children of the other type. At the end the name is left unchanged, so CurrentName still
// gives the last child reached.
bool ChildWalker::NextName(std::u16string* name) {
  if (!enumerator_) return false;
  for (;;) {
    STATSTG stat{};
    ULONG fetched = 0;
    const HRESULT hr = enumerator_->Next(1, &stat, &fetched);
    if (FAILED(hr)) failed_ = hr;  // a failed enumeration is no end
    if (hr != S_OK || fetched != 1) return false;
    // The name is freed also when its copy runs out of memory.
    const std::unique_ptr<OLECHAR, void (*)(void*)> owned(stat.pwcsName, &CoTaskMemFree);
    bool match = stat.type == type_;
    if (match && stat.pwcsName) *name = stat.pwcsName;
    if (match) return true;
  }
}

bool ChildWalker::NextStorage(IStorage** out) {
  // After a failure each further call answers false. The name is stored before the open, so a
  // child that fails to open can still be named.
  if (failed_ != S_OK || type_ != STGTY_STORAGE || !NextName(&name_)) return false;
  failed_ = OpenMemberStorage(storage_, name_.c_str(), out);
  if (SUCCEEDED(failed_)) failed_ = S_OK;
  return failed_ == S_OK;
}

bool ChildWalker::NextStream(IStream** out) {
  if (failed_ != S_OK || type_ != STGTY_STREAM || !NextName(&name_)) return false;
  failed_ = OpenMemberStream(storage_, name_.c_str(), out);
  // Other success codes are folded into S_OK, because the walker takes any other value as a
  // failure that ended the walk.
  if (SUCCEEDED(failed_)) failed_ = S_OK;
  return failed_ == S_OK;
}
