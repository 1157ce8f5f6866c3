// Element names: what a name may hold, how a directory entry keeps one, and
// the order the directory keeps siblings in (shorter names first, then the
// upper-cased names unit by unit; names differing only in case are equal).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/types.h"

namespace vantrel::cfb {

// S_OK, STG_E_INVALIDPOINTER for a null name, STG_E_INVALIDNAME for an empty
// name, one longer than 31 units, or one holding / \ : or !.
int32_t CheckElementName(const OLECHAR* name, std::u16string* out);

// <0, 0, >0 as a sorts before, equal to or after b in directory order. The
// upper-case forms are made unit by unit as the comparison goes, so no
// second copy of a name is kept for it.
int CompareElementNames(std::u16string_view a, std::u16string_view b);
inline bool SameElementName(std::u16string_view a, std::u16string_view b) { return CompareElementNames(a, b) == 0; }

// A name kept inline, as many units as the stored field holds (32, as a file
// may fill the field without a terminator); longer text is cut there. No
// terminator is kept.
class EntryName {
 public:
  static constexpr size_t kCapacity = 32;

  EntryName() = default;
  EntryName(std::u16string_view text) { *this = text; }
  EntryName& operator=(std::u16string_view text);

  size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  const char16_t* data() const { return units_; }
  std::u16string_view view() const { return {units_, length_}; }
  operator std::u16string_view() const { return view(); }
  void clear() { length_ = 0; }
  // Appends a unit while there is room; answers whether there was.
  bool push_back(char16_t unit);

  friend bool operator==(const EntryName& a, const EntryName& b) { return a.view() == b.view(); }
  friend bool operator==(const EntryName& a, std::u16string_view b) { return a.view() == b; }

 private:
  char16_t units_[kCapacity] = {};
  uint8_t length_ = 0;
};

}  // namespace vantrel::cfb
