// BSTR layout: an 8-byte header whose last 4 bytes hold the byte length,
// then the characters, then a zero unit. The string pointer points just past
// the header, so the length sits at bstr - 4 and the text is 8-byte aligned.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/com/oleauto.h"

namespace {

constexpr size_t kHeader = 8;
// Largest byte length kept: the count must fit in 32 bits with room for the
// header and terminator, as on the original platform.
constexpr size_t kMaxBytes = 0x7FFFFFFFu - kHeader - 2;

uint32_t& ByteLength(BSTR text) { return reinterpret_cast<uint32_t*>(text)[-1]; }

void* BlockOf(BSTR text) { return reinterpret_cast<char*>(text) - kHeader; }

// A string of `bytes` bytes with two zero bytes after it (three when odd, so
// that the unit after the last whole character is zero too).
BSTR Allocate(const void* data, size_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  char* block = static_cast<char*>(std::malloc(kHeader + bytes + 3));
  if (!block) return nullptr;
  BSTR text = reinterpret_cast<BSTR>(block + kHeader);
  std::memset(block, 0, kHeader);
  ByteLength(text) = static_cast<uint32_t>(bytes);
  char* chars = block + kHeader;
  if (data)
    std::memcpy(chars, data, bytes);
  else
    std::memset(chars, 0, bytes);
  std::memset(chars + bytes, 0, 3);
  return text;
}

size_t Length(const OLECHAR* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

PLATFORM_API BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return Allocate(text, Length(text) * sizeof(OLECHAR));
}

PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  return Allocate(text, static_cast<size_t>(length) * sizeof(OLECHAR));
}

PLATFORM_API BSTR SysAllocStringByteLen(const char* bytes, UINT length) { return Allocate(bytes, length); }

PLATFORM_API void SysFreeString(BSTR text) {
  if (text) std::free(BlockOf(text));
}

PLATFORM_API UINT SysStringLen(BSTR text) { return text ? ByteLength(text) / sizeof(OLECHAR) : 0; }

PLATFORM_API UINT SysStringByteLen(BSTR text) { return text ? ByteLength(text) : 0; }

PLATFORM_API INT SysReAllocString(BSTR* text, const OLECHAR* newText) {
  if (!text) return FALSE;
  // Allocate before freeing: newText may point into the old string.
  BSTR replacement = SysAllocString(newText);
  if (newText && !replacement) return FALSE;
  SysFreeString(*text);
  *text = replacement;
  return TRUE;
}

PLATFORM_API INT SysReAllocStringLen(BSTR* text, const OLECHAR* newText, UINT length) {
  if (!text) return FALSE;
  // Without new text the old characters are kept, as far as they reach.
  const OLECHAR* source = newText;
  BSTR replacement = SysAllocStringLen(nullptr, length);
  if (!replacement) return FALSE;
  size_t keep = length;
  if (!source) {
    source = *text;
    keep = source ? std::min<size_t>(length, SysStringLen(*text)) : 0;
  }
  if (source && keep) std::memcpy(replacement, source, keep * sizeof(OLECHAR));
  SysFreeString(*text);
  *text = replacement;
  return TRUE;
}
