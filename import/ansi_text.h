// Text of an imported file in the ANSI code page, as the system's UTF-16.
#pragma once

#include <string>
#include <string_view>

// Bytes the code page does not convert give an empty result; memory that
// runs out throws std::bad_alloc.
std::u16string WideFromAnsi(std::string_view text);
