// GuardArchive: GuardAllocation for the operation that creates an archive.
// An archive error answers the HRESULT it carries, a failed allocation
// E_OUTOFMEMORY; any other exception is a fault and ends the process.
#pragma once

#include "platform/com/guarded_call.h"
#include "storage/archive_exception.h"

template <class Body>
HRESULT GuardArchive(Body&& body) noexcept {
  return GuardAllocation([&]() -> HRESULT {
    try {
      return ResultOf(body);
    } catch (const CArchiveBaseException& e) {
      return e.hr;
    }
  });
}
