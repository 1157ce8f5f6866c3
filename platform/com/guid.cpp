/*
 * Converts GUIDs to and from their braced text form and creates random ones. Both parsing
 * functions share GuidFromString, which checks the whole text before storing a result and stores
 * GUID_NULL when the text is refused. Writing goes through StringFromGUID2, and the two
 * string-returning functions build on it. No mutable state is kept between calls.
 */
#include "platform/com/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <initializer_list>

#include "platform/com/hresult.h"

namespace {

// Two braces, four dashes and 32 hex digits.
constexpr int kGuidTextLength = 38;  // without the terminator
constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

int HexValue(OLECHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Reads `digits` hex digits at text[pos]; false if any is not a hex digit.
bool ReadHex(LPCOLESTR text, int pos, int digits, uint32_t* value) {
  // The first digit is the most significant: "A2" gives 0xA, then 0xA2. Eight digits fill the 32
  // bits, so more would lose the leading ones.
  uint32_t result = 0;
  for (int i = 0; i < digits; ++i) {
    const int digit = HexValue(text[pos + i]);
    if (digit < 0) return false;
    result = (result << 4) | static_cast<uint32_t>(digit);
  }
  *value = result;
  return true;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and nothing after it.
bool ParseRegistryForm(LPCOLESTR text, GUID* out) {
  // Stops at the first zero unit, so a short text is not read past its end; the fixed offsets used
  // below rely on this.
  for (int i = 0; i < kGuidTextLength; ++i)
    if (text[i] == 0) return false;
  if (text[kGuidTextLength] != 0) return false;
  if (text[0] != u'{' || text[37] != u'}') return false;
  for (int dash : {9, 14, 19, 24})
    if (text[dash] != u'-') return false;

  // Filled locally, so a bad digit near the end leaves *out untouched.
  GUID guid;
  uint32_t value;
  if (!ReadHex(text, 1, 8, &value)) return false;
  guid.Data1 = value;
  if (!ReadHex(text, 10, 4, &value)) return false;
  guid.Data2 = static_cast<uint16_t>(value);
  if (!ReadHex(text, 15, 4, &value)) return false;
  guid.Data3 = static_cast<uint16_t>(value);
  // Data4: two bytes before the last dash, six after it.
  static constexpr int kData4Offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, kData4Offsets[i], 2, &value)) return false;
    guid.Data4[i] = static_cast<uint8_t>(value);
  }
  *out = guid;
  return true;
}

HRESULT GuidFromString(LPCOLESTR text, GUID* out) {
  // Tested before the text, so a null out answers E_INVALIDARG even when the text is bad too.
  if (!out) return E_INVALIDARG;
  if (!text || !ParseRegistryForm(text, out)) {
    *out = GUID_NULL;
    return CO_E_CLASSSTRING;
  }
  return S_OK;
}

void PutHex(LPOLESTR out, uint32_t value, int digits) {
  // Works from the last digit back, which pads with zeros: 0x0A in two digits puts 'A' at out[1],
  // then '0' at out[0]. No terminator is written.
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[i] = kHexDigits[value & 0xF];
}

}  // namespace

PLATFORM_API int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax) {
  // Refuses before the first write, so a buffer that is too small keeps its contents.
  if (!buffer || cchMax < kGuidTextLength + 1) return 0;
  buffer[0] = u'{';
  PutHex(buffer + 1, guid.Data1, 8);
  buffer[9] = u'-';
  PutHex(buffer + 10, guid.Data2, 4);
  buffer[14] = u'-';
  PutHex(buffer + 15, guid.Data3, 4);
  buffer[19] = u'-';
  PutHex(buffer + 20, guid.Data4[0], 2);
  PutHex(buffer + 22, guid.Data4[1], 2);
  buffer[24] = u'-';
  // Data4[2] to Data4[7] land at offsets 25, 27 and so on up to 35, just before the closing brace.
  for (int i = 0; i < 6; ++i) PutHex(buffer + 25 + 2 * i, guid.Data4[2 + i], 2);
  buffer[37] = u'}';
  buffer[38] = 0;
  return kGuidTextLength + 1;
}

std::u16string GuidText(REFGUID guid) {
  OLECHAR text[kGuidTextLength + 1];
  StringFromGUID2(guid, text, kGuidTextLength + 1);
  return std::u16string(text, kGuidTextLength);
}

std::string GuidTextUtf8(REFGUID guid) {
  const std::u16string text = GuidText(guid);
  return std::string(text.begin(), text.end());  // braces, dashes and hex digits: ASCII
}

PLATFORM_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out) { return GuidFromString(text, out); }

PLATFORM_API HRESULT IIDFromString(LPCOLESTR text, IID* out) { return GuidFromString(text, out); }

PLATFORM_API HRESULT CoCreateGuid(GUID* out) {
  if (!out) return E_INVALIDARG;
  uint8_t bytes[sizeof(GUID)];
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from what is filled.
  while (filled < sizeof(bytes)) {
    const ssize_t got = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return E_FAIL;
    }
    filled += static_cast<size_t>(got);
  }
  // Copied only once all 16 bytes are there; on E_FAIL the caller's GUID is unchanged.
  std::memcpy(out, bytes, sizeof(GUID));
  // Replaces the top four bits: 0xABCD becomes 0x4BCD. The next line sets the top two bits of
  // Data4[0] to 10, so 0xFF becomes 0xBF.
  out->Data3 = static_cast<uint16_t>((out->Data3 & 0x0FFF) | 0x4000);  // version 4
  out->Data4[0] = static_cast<uint8_t>((out->Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return S_OK;
}
