// A small in-process server for the archive tests: notes that persist their
// text through IPersistStorage, reached through the interface that archived
// interface references ask for. It calls nothing of the platform runtime.
#pragma once

#include "platform/com/objidl.h"
#include "storage/archive_base.h"

// {5B0C2E71-8D44-4F1A-B6E3-0A9C7D21E4F5}
inline constexpr CLSID CLSID_ArchivedNote = {
    0x5B0C2E71, 0x8D44, 0x4F1A, {0xB6, 0xE3, 0x0A, 0x9C, 0x7D, 0x21, 0xE4, 0xF5}};

// Answered for IID_ArchivedInterface.
struct IArchivedNote : IUnknown {
  // The text with its terminator into buffer; E_INVALIDARG when it does not fit.
  virtual HRESULT GetText(char16_t* buffer, ULONG capacity) = 0;
  virtual HRESULT SetText(const char16_t* text) = 0;

 protected:
  ~IArchivedNote() = default;
};

// The stream of a note's storage that holds its text (UTF-16, no terminator).
inline constexpr char16_t kArchivedNoteStream[] = u"Note";
