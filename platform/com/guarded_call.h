// GuardAllocation: runs the body of a COM method or exported function and
// answers E_OUTOFMEMORY when an allocation in it fails. The body answers an
// HRESULT, or nothing for S_OK. Only std::bad_alloc is turned into a result:
// any other exception is a fault of the code and ends the process here
// (the function is noexcept), instead of being reported as a failure.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/hresult.h"

// The body's HRESULT, or S_OK for a body that answers nothing.
template <class Body>
HRESULT ResultOf(Body& body) {
  if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
    body();
    return S_OK;
  } else {
    return body();
  }
}

template <class Body>
HRESULT GuardAllocation(Body&& body) noexcept {
  try {
    return ResultOf(body);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
