#include "model/sat_text_check.h"

#include <string_view>

namespace {

bool Contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The leading number of the first word, as atol reads it: white space
// skipped, an optional sign, the digits up to the first other character.
// Values beyond the range saturate, which keeps them above the limit.
long LeadingNumber(std::string_view word) {
  size_t i = 0;
  while (i < word.size() && IsCSpace(word[i])) ++i;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  long value = 0;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
    if (value < 100000000) value = value * 10 + (word[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

SatTextVerdict CheckSatText(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!Contains(text, "ACIS") && !Contains(text, "AutoCAD")) return {HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT), false};
  // The first word ends at the first space; a zero byte ends the text atol sees.
  std::string_view first = text.substr(0, text.find(' '));
  first = first.substr(0, first.find('\0'));
  long format = LeadingNumber(first);
  if (format == 0 || format > kSatHighestFormat) return {STG_E_OLDDLL, false};
  return {S_OK, !Contains(text, std::string_view(kSatEndMarker, kSatEndMarkerSize))};
}
