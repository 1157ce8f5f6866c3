// The optional-member read and write patterns of the documents.
#pragma once

#include "model/storage_walk.h"

template <class Body>
bool CModel3DDescrBase::ReadMember(IStorage* storage, const char16_t* name, const Body& body) {
  IStream* stream = nullptr;
  if (FAILED(OpenMemberStream(storage, name, &stream))) return false;
  HRESULT hr = StreamTransfer(stream, ArchiveMode::Load, body);
  stream->Release();
  if (FAILED(hr)) {
    NoteIssue(name, hr);
    return false;
  }
  return true;
}

template <class Body>
void CModel3DDescrBase::WriteMember(IStorage* storage, const char16_t* name, const Body& body) {
  IStream* stream = nullptr;
  if (FAILED(storage->CreateStream(name, kCreateMode, 0, 0, &stream))) return;
  HRESULT hr = StreamTransfer(stream, ArchiveMode::Store, body);
  stream->Release();
  if (FAILED(hr)) storage->DestroyElement(name);
}
