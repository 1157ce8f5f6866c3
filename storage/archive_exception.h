// The one exception type of the archives: it carries the HRESULT of the
// failure and is thrown and caught by value.
#pragma once

#include "platform/com/hresult.h"

class CArchiveBaseException {
 public:
  explicit CArchiveBaseException(HRESULT code) : hr(code) {}

  HRESULT hr;
};

// Throws CArchiveBaseException(hr); kept out of line so that the hot paths of
// the archives stay small.
[[noreturn]] void ThrowArchiveError(HRESULT hr);
