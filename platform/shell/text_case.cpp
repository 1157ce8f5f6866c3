/*
 * Maps single UTF-16 units between cases by range arithmetic, and compares names through the
 * upper-case mapping. Both comparisons fold units with UpcaseUnit, so they agree on which names
 * are equal. DowncaseUnit also consults it for Latin Extended-A, so a change there reaches all
 * three.
 */
#include "platform/shell/text_case.h"

#include <algorithm>

namespace {

// Latin Extended-A pairs upper/lower by parity; the runs where the lower
// unit is even are listed here.
bool LatinExtendedUpperIsOdd(char16_t unit) {
  return (unit >= 0x139 && unit <= 0x148) || (unit >= 0x179 && unit <= 0x17E);
}

}  // namespace

char16_t UpcaseUnit(char16_t unit) {
  if (unit < 0x80) return (unit >= u'a' && unit <= u'z') ? unit - 0x20 : unit;
  if (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7) return unit - 0x20;
  if (unit == 0xFF) return 0x178;
  if (unit >= 0x100 && unit <= 0x17F) {
    // Parity gives these no valid partner; without the test, 0x131 would become 0x130 and 0x149
    // would become 0x148.
    if (unit == 0x131 || unit == 0x138 || unit == 0x149 || unit == 0x17F) return unit;
    const bool odd = unit & 1;
    if (LatinExtendedUpperIsOdd(unit)) return odd ? unit : unit - 1;
    return odd ? unit - 1 : unit;
  }
  if (unit >= 0x3B1 && unit <= 0x3C9 && unit != 0x3C2) return unit - 0x20;
  // Final sigma shares the capital 0x3A3 with 0x3C3; subtracting 0x20 would give 0x3A2, which is
  // no letter.
  if (unit == 0x3C2) return 0x3A3;
  if (unit >= 0x430 && unit <= 0x44F) return unit - 0x20;
  if (unit >= 0x450 && unit <= 0x45F) return unit - 0x50;
  if (unit >= 0xFF41 && unit <= 0xFF5A) return unit - 0x20;
  return unit;
}

char16_t DowncaseUnit(char16_t unit) {
  if (unit < 0x80) return (unit >= u'A' && unit <= u'Z') ? unit + 0x20 : unit;
  if (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7) return unit + 0x20;
  if (unit == 0x178) return 0xFF;
  if (unit >= 0x100 && unit <= 0x17F) {
    if (unit == 0x130 || unit == 0x138 || unit == 0x149 || unit == 0x17F) return unit;
    const char16_t lower = unit + 1;
    // Accepts the next unit only if it maps back: 0x139 gives 0x13A, while 0x13A stays, since
    // 0x13B upcases to itself.
    return UpcaseUnit(lower) == unit && lower <= 0x17F ? lower : unit;
  }
  if (unit >= 0x391 && unit <= 0x3A9 && unit != 0x3A2) return unit + 0x20;
  if (unit >= 0x410 && unit <= 0x42F) return unit + 0x20;
  if (unit >= 0x400 && unit <= 0x40F) return unit + 0x50;
  if (unit >= 0xFF21 && unit <= 0xFF3A) return unit + 0x20;
  return unit;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  // The sizes must be compared first, because std::equal reads as many units from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return UpcaseUnit(x) == UpcaseUnit(y); });
}

bool LessIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return UpcaseUnit(x) < UpcaseUnit(y); });
}
