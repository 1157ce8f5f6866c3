// Text forms of numbers in the XML form of a document.
#pragma once

#include <string>

// "%.*f" with the given decimals as the platform's C runtime writes it (an
// exact half away from zero, a NaN as "-1.#IO" and the like); a magnitude
// below 1e-30 or above 1e30 is written as 0 with those decimals.
std::u16string FormatXmlDouble(double value, int decimals);
// As the platform's wcstod reads it: leading white space, the longest number
// prefix (a 'd' exponent too; no nan, inf or hexadecimal), 0.0 when there is
// none.
double ParseXmlDouble(const std::u16string& text);
// A decimal integer with optional sign and leading white space; reading
// stops at the first other character; values beyond 32 bits saturate.
int32_t ParseXmlInt(const std::u16string& text);
