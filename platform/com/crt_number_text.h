// Number text as the platform's C runtime writes and reads it, for formats
// whose texts were written by that runtime: printf's "%.Nf" and wcstod.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// printf("%.*f", decimals, value) of the platform: the exact value rounded
// to `decimals` places, an exact half away from zero (-20.0625 with three
// decimals is -20.063); an infinity or NaN as its "1.#INF" / "1.#IND" /
// "1.#QNAN" / "1.#SNAN" word, cut to the decimals with the last character
// rounded the same way ("1.#IO", "1.$").
std::string FormatFixedAsCrt(double value, int decimals);

// wcstod of the platform: leading white space (the Unicode spaces included),
// a sign, digits with one decimal point, an exponent introduced by e, E, d or
// D; no "nan", "inf" or hexadecimal. Returns 0.0 when there is no number;
// `used`, when given, receives the number of characters read (0 then).
// Correctly rounded; past DBL_MAX it is an infinity.
double ReadDoubleAsCrt(std::u16string_view text, size_t* used = nullptr);
