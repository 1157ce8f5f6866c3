// Case-insensitive comparison of UTF-16 names, the way the original file
// system compares them: unit by unit through an upper-case table.
#pragma once

#include <string_view>

// Simple upper-case mapping of one UTF-16 unit (Latin, Greek, Cyrillic,
// full-width Latin); other units map to themselves.
char16_t UpcaseUnit(char16_t unit);

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);

// Order of names by their upper-cased units: the order the original file
// system lists a folder in.
bool LessIgnoringCase(std::u16string_view a, std::u16string_view b);

// Simple lower-case mapping, the inverse of UpcaseUnit where one exists.
char16_t DowncaseUnit(char16_t unit);
