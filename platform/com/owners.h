// Owners of a BSTR and of a VARIANT, beside ComPtr for interfaces: each frees
// what it holds when it goes, and hands it over on request. Both move, never
// copy.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/com/oleauto.h"

// Owns one BSTR (or none: null).
class BStr {
 public:
  BStr() = default;
  // Takes over a string the caller owns.
  explicit BStr(BSTR owned) : text_(owned) {}
  BStr(BStr&& other) noexcept : text_(other.release()) {}
  BStr& operator=(BStr&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~BStr() { reset(); }

  // A new string with the text; holds none when memory runs out.
  static BStr Copy(std::u16string_view text) {
    return BStr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  }

  BSTR get() const { return text_; }
  explicit operator bool() const { return text_ != nullptr; }
  // The text; empty for none.
  std::u16string str() const { return text_ ? std::u16string(text_, SysStringLen(text_)) : std::u16string(); }

  // Frees the held string and gives the slot for an out parameter.
  BSTR* put() {
    reset();
    return &text_;
  }
  // Hands the string to the caller.
  BSTR release() { return std::exchange(text_, nullptr); }
  void reset(BSTR owned = nullptr) {
    if (BSTR old = std::exchange(text_, owned); old && old != owned) SysFreeString(old);
  }

 private:
  BSTR text_ = nullptr;
};

// Owns one VARIANT: initialised empty, cleared when it goes.
class Variant {
 public:
  Variant() { VariantInit(&value_); }
  Variant(Variant&& other) noexcept : Variant() { other.release(&value_); }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      reset();
      other.release(&value_);
    }
    return *this;
  }
  ~Variant() { VariantClear(&value_); }

  VARIANT* get() { return &value_; }
  const VARIANT* get() const { return &value_; }
  VARIANT* operator->() { return &value_; }
  const VARIANT* operator->() const { return &value_; }

  // Clears the held value and gives the slot for an out parameter.
  VARIANT* put() {
    reset();
    return &value_;
  }
  // Hands the value to *out, which the caller has cleared; holds VT_EMPTY after.
  void release(VARIANT* out) {
    *out = value_;
    VariantInit(&value_);
  }
  void reset() { VariantClear(&value_); }

 private:
  VARIANT value_;
};
