/*
 * Turns bytes into Base64 text and back, taking three bytes or four digits at a time and treating
 * a shorter tail after the loop. Both directions rest on the same digit order: kAlphabet gives the
 * character for a value, and DigitValue must stay its exact inverse.
 */
#include "platform/xml/base64.h"

namespace vantrel::xml {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string EncodeBase64(const uint8_t* data, size_t size) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte fills two digits, the second padded with zero bits: "f" (0x66) gives 25 and 32, so
  // "Zg==".
  if (size - i == 1) {
    uint32_t v = uint32_t(data[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// After a false return, out may still hold the groups decoded before the fault.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>* out) {
  out->clear();
  out->reserve(text.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int digits = 0;
  bool padding = false;
  for (char c : text) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      // Padding may only complete a group of two or three digits.
      if (!padding && digits < 2) return false;
      padding = true;
      continue;
    }
    if (padding) return false;
    int v = DigitValue(c);
    if (v < 0) return false;
    bits = bits << 6 | uint32_t(v);
    if (++digits == 4) {
      out->push_back(uint8_t(bits >> 16));
      out->push_back(uint8_t(bits >> 8));
      out->push_back(uint8_t(bits));
      bits = 0;
      digits = 0;
    }
  }
  if (digits == 1) return false;
  // Two digits carry 12 bits, of which the low 4 are filler: "Zg" gives 1632, and 1632 >> 4 is
  // 102, "f".
  if (digits == 2) out->push_back(uint8_t(bits >> 4));
  if (digits == 3) {
    out->push_back(uint8_t(bits >> 10));
    out->push_back(uint8_t(bits >> 2));
  }
  return true;
}

}  // namespace vantrel::xml
