// GuardArchive: GuardAllocation for the operation that creates an archive.
// An archive error answers the HRESULT it carries, a failed allocation
// E_OUTOFMEMORY; any other exception is a fault and ends the process.
#pragma once

#include <type_traits>

#include "platform/com/guarded_call.h"
#include "storage/archive_exception.h"

template <class Body>
HRESULT GuardArchive(Body&& body) noexcept {
  return GuardAllocation([&]() -> HRESULT {
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
        body();
        return S_OK;
      } else {
        return body();
      }
    } catch (const CArchiveBaseException& e) {
      return e.hr;
    }
  });
}
