// The member read and write patterns of the documents.
#pragma once

#include "model/medium_failure.h"
#include "model/storage_walk.h"

// ReadMember opens a named stream and hands it to the caller's body. ReadPart builds on it,
// filling a new part and installing it only after a complete read, so an absent or tolerated
// damaged member leaves the target as it was. WriteMember is the saving side.
template <class Body>
HRESULT CModel3DDescrBase::ReadMember(IStorage* storage, const char16_t* name, const Body& body) {
  ComPtr<IStream> stream;
  HRESULT hr = OpenOptionalStream(storage, name, stream.put());
  if (hr != S_OK) return hr;
  hr = StreamTransfer(stream.get(), ArchiveMode::Load, body);
  stream.reset();
  if (SUCCEEDED(hr)) return S_OK;
  // NoteOrEnd settles whether damage ends the load; S_FALSE makes ReadPart drop its part.
  hr = NoteOrEnd(&issues_, name, hr);
  return FAILED(hr) ? hr : S_FALSE;
}

template <class Part, class Body>
HRESULT CModel3DDescrBase::ReadPart(IStorage* storage, const char16_t* name, std::unique_ptr<Part>* member,
                                    const Body& body) {
  auto part = std::make_unique<Part>();
  HRESULT hr = ReadMember(storage, name, [&](CArchiveBase& a) { body(a, *part); });
  if (hr == S_OK) *member = std::move(part);
  return FAILED(hr) ? hr : S_OK;
}

template <class Body>
HRESULT CModel3DDescrBase::WriteMember(IStorage* storage, const char16_t* name, const Body& body) {
  const HRESULT hr = WriteMemberStream(storage, name, body);
  return FAILED(hr) ? hr : S_OK;
}
