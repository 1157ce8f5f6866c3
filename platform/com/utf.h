// UTF-8 <-> UTF-16 conversion for the platform's own use (paths, diagnostics).
// Malformed input never fails: each ill-formed sequence becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

// Lone surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);

// Truncated, overlong or out-of-range sequences, encoded surrogates and stray
// continuation bytes each become one U+FFFD per maximal ill-formed prefix.
std::u16string FromUtf8(std::string_view text);
