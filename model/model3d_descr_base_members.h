// The optional-member read and write patterns of the documents.
#pragma once

#include "model/save_failure.h"
#include "model/storage_walk.h"

template <class Body>
bool CModel3DDescrBase::ReadMember(IStorage* storage, const char16_t* name, const Body& body) {
  ComPtr<IStream> stream;
  HRESULT hr = OpenMemberStream(storage, name, stream.put());
  if (FAILED(hr)) {
    if (IsMemoryFailure(hr)) NoteIssue(name, hr);
    return false;
  }
  hr = StreamTransfer(stream.get(), ArchiveMode::Load, body);
  stream.reset();
  if (FAILED(hr)) {
    NoteIssue(name, hr);
    return false;
  }
  return true;
}

template <class Body>
HRESULT CModel3DDescrBase::WriteMember(IStorage* storage, const char16_t* name, const Body& body) {
  ComPtr<IStream> stream;
  HRESULT hr = storage->CreateStream(name, kCreateMode, 0, 0, stream.put());
  if (FAILED(hr)) return EndsSave(hr) ? hr : S_OK;
  hr = StreamTransfer(stream.get(), ArchiveMode::Store, body);
  stream.reset();  // closed before a failed stream is destroyed
  if (FAILED(hr) && EndsSave(hr)) return hr;
  if (FAILED(hr)) storage->DestroyElement(name);
  return S_OK;
}
