// Element names: what a name may hold, and the order the directory keeps
// siblings in (shorter names first, then the upper-cased names unit by unit).
#pragma once

#include <string>
#include <string_view>

#include "platform/com/types.h"

namespace vantrel::cfb {

// S_OK, STG_E_INVALIDPOINTER for a null name, STG_E_INVALIDNAME for an empty
// name, one longer than 31 units, or one holding / \ : or !.
int32_t CheckElementName(const OLECHAR* name, std::u16string* out);

// The name in the form siblings are ordered and matched by.
std::u16string ElementKey(std::u16string_view name);

// <0, 0, >0 as a sorts before, equal to or after b in directory order.
int CompareKeys(std::u16string_view a, std::u16string_view b);

}  // namespace vantrel::cfb
