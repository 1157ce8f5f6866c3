// Helpers the headers generated from IDL use for their layout checks.
#pragma once

#include <cstddef>
#include <type_traits>

#include "platform/com/guid.h"

namespace vantrel::idl {

constexpr bool SameGuid(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

}  // namespace vantrel::idl
