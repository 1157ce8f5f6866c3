// Shell wildcards: `*` stands for any run of characters, `?` for exactly one;
// everything else matches itself ignoring case. A pattern that ends in ".*"
// also matches when nothing follows its stem ("x.*" matches "x", "*.*"
// matches every name), as the original's folder search does.
#pragma once

#include <string_view>

bool MatchesWildcard(std::u16string_view name, std::u16string_view pattern);

bool HasWildcard(std::u16string_view text);
