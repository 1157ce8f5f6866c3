/*
 * Checks names that callers pass in, orders names for the sibling trees, and fills the inline name
 * of an entry. The comparison decides both where an entry is linked and whether it is found, so
 * changing it would put existing trees out of order.
 */
#include "platform/cfb/element_name.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "platform/cfb/format.h"
#include "platform/com/hresult.h"

namespace vantrel::cfb {

namespace {

// Simple (one-to-one) upper-case mapping of the Unicode character data, as
// the C library's UTF-8 locale carries it; ASCII alone when that locale is
// missing. Surrogates map to themselves.
char16_t UpperCaseBeyondAscii(char16_t unit) {
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  // Made once, on first use, and kept for the life of the process, as every later comparison
  // shares it.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!utf8) return unit;
  wint_t upper = towupper_l(static_cast<wint_t>(unit), utf8);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

inline char16_t UpperCase(char16_t unit) {
  // ASCII is mapped without touching the locale, so it works the same when that is missing.
  if (unit < 0x80) return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 0x20) : unit;
  return UpperCaseBeyondAscii(unit);
}

}  // namespace

int32_t CheckElementName(const OLECHAR* name, std::u16string* out) {
  if (!name) return STG_E_INVALIDPOINTER;
  std::u16string text;
  for (const OLECHAR* p = name; *p; ++p) {
    // Tested before the append, so the 31st unit is accepted and a 32nd refused without reading
    // further.
    if (text.size() == kMaxNameUnits) return STG_E_INVALIDNAME;
    if (*p == u'/' || *p == u'\\' || *p == u':' || *p == u'!') return STG_E_INVALIDNAME;
    text.push_back(*p);
  }
  if (text.empty()) return STG_E_INVALIDNAME;
  // Set on success only; a caller that wants just the check may pass null.
  if (out) *out = std::move(text);
  return S_OK;
}

int CompareElementNames(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    // Equal units need no case mapping, which spares the locale call for most matching letters.
    if (a[i] == b[i]) continue;
    const char16_t x = UpperCase(a[i]);
    const char16_t y = UpperCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

EntryName& EntryName::operator=(std::u16string_view text) {
  length_ = static_cast<uint8_t>(std::min(text.size(), kCapacity));
  std::copy_n(text.data(), length_, units_);
  return *this;
}

bool EntryName::push_back(char16_t unit) {
  if (length_ == kCapacity) return false;
  units_[length_++] = unit;
  return true;
}

}  // namespace vantrel::cfb
