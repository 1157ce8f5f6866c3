// The one exception type of the archives: it carries the HRESULT of the
// failure and is thrown and caught by value.
#pragma once

#include "platform/com/hresult.h"

class CArchiveBaseException {
 public:
  explicit CArchiveBaseException(HRESULT code, bool limit = false) : hr(code), beyondLimit(limit) {}

  HRESULT hr;
  // The E_OUTOFMEMORY the format answers for a count or size that no buffer
  // could hold: damage of the data (or a value too large to store), not a
  // lack of memory.
  bool beyondLimit;
};

// Throws CArchiveBaseException(hr); kept out of line so that the hot paths of
// the archives stay small.
[[noreturn]] void ThrowArchiveError(HRESULT hr);
// Throws CArchiveBaseException(E_OUTOFMEMORY) marked beyondLimit.
[[noreturn]] void ThrowBeyondLimit();
