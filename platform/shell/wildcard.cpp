/*
 * Matches a name against a pattern in a forward scan that backs up to the latest star on a
 * mismatch, with a second try for patterns ending in ".*".
 */
#include "platform/shell/wildcard.h"

#include "platform/shell/text_case.h"

namespace {

// Greedy matching with backtracking to the last star: linear space, and time
// bounded by the product of the two lengths.
bool MatchPlain(std::u16string_view name, std::u16string_view pattern) {
  size_t n = 0;
  size_t p = 0;
  size_t star = std::u16string_view::npos;
  size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && (pattern[p] == u'?' || UpcaseUnit(pattern[p]) == UpcaseUnit(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::u16string_view::npos) {
      // Lets the star take one more unit and retries: for "aab" and "*ab", the mismatch at the
      // second a restarts from name index 1.
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesWildcard(std::u16string_view name, std::u16string_view pattern) {
  if (MatchPlain(name, pattern)) return true;
  // The size test keeps the subtraction from wrapping for patterns under two units.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*") {
    return MatchPlain(name, pattern.substr(0, pattern.size() - 2));
  }
  return false;
}

bool HasWildcard(std::u16string_view text) { return text.find_first_of(u"*?") != std::u16string_view::npos; }
