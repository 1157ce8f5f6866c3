// GuardArchive: GuardAllocation for the operation that creates an archive.
// An archive error answers the HRESULT it carries, a failed allocation
// E_OUTOFMEMORY; any other exception is a fault and ends the process. With
// beyondLimit, it tells whether the failure was an archive's E_OUTOFMEMORY
// for a count no buffer could hold rather than memory that ran out.
#pragma once

#include "platform/com/guarded_call.h"
#include "storage/archive_exception.h"

template <class Body>
HRESULT GuardArchive(Body&& body, bool* beyondLimit = nullptr) noexcept {
  if (beyondLimit) *beyondLimit = false;
  return GuardAllocation([&]() -> HRESULT {
    try {
      return ResultOf(body);
    } catch (const CArchiveBaseException& e) {
      if (beyondLimit) *beyondLimit = e.beyondLimit;
      return e.hr;
    }
  });
}
