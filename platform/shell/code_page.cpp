#include "platform/shell/code_page.h"

#include <iconv.h>
#include <pthread.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>

#include "platform/com/guarded_call.h"
#include "platform/com/hresult.h"
#include "platform/com/utf.h"
#include "platform/shell/last_error.h"

static_assert(std::endian::native == std::endian::little, "UTF-16LE is the native order of char16_t here");

namespace {

constexpr UINT kDefaultAnsiCodePage = 1252;
constexpr UINT kOemCodePage = 437;
constexpr UINT kMacCodePage = 10000;
constexpr char16_t kReplacement = 0xFFFD;

UINT ActualCodePage(UINT code_page) {
  switch (code_page) {
    case CP_ACP:
    case CP_THREAD_ACP:
      return GetACP();
    case CP_OEMCP:
      return GetOEMCP();
    case CP_MACCP:
      return kMacCodePage;
    default:
      return code_page;
  }
}

// Code pages where one character may take more than one byte; the others
// are single-byte pages.
bool IsMultiByteCodePage(UINT code_page) {
  switch (code_page) {
    case 932: case 936: case 949: case 950: case 1361: case 20932: case 20936: case 51932: case 51936:
    case 51949: case 52936: case 54936: case 50220: case 50221: case 50222: case 50225: case 50227:
    case 50229: case CP_UTF7: case CP_UTF8:
      return true;
    default:
      return false;
  }
}

std::string IconvName(UINT code_page) {
  if (code_page >= 28591 && code_page <= 28599) return "ISO-8859-" + std::to_string(code_page - 28590);
  switch (code_page) {
    case 20127: return "ANSI_X3.4-1968";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 10000: return "MACINTOSH";
    case 1361: return "JOHAB";
    case 20932: case 51932: return "EUC-JP";
    case 51936: return "EUC-CN";
    case 51949: return "EUC-KR";
    case 52936: return "HZ";
    case 54936: return "GB18030";
    case 50220: case 50221: case 50222: return "ISO-2022-JP";
    case 50225: return "ISO-2022-KR";
    case 50227: case 50229: return "ISO-2022-CN";
    case CP_UTF7: return "UTF-7";
    default: return "CP" + std::to_string(code_page);
  }
}

// iconv descriptors are not shareable between threads: each thread keeps its
// own, one per code page and direction, for as long as it lives.
class ConverterCache {
 public:
  ~ConverterCache() {
    for (auto& [key, handle] : handles_) {
      if (handle != kNone) iconv_close(handle);
    }
  }

  // (iconv_t)-1 when the code page is not available.
  iconv_t Get(UINT code_page, bool to_wide) {
    auto [it, inserted] = handles_.try_emplace({code_page, to_wide}, kNone);
    if (inserted) {
      const std::string name = IconvName(code_page);
      errno = 0;
      it->second = to_wide ? iconv_open("UTF-16LE", name.c_str()) : iconv_open(name.c_str(), "UTF-16LE");
      if (it->second == kNone) {
        // Not kept: the C library also answers a converter it could not
        // load for want of memory as one it lacks, so the next call tries
        // again.
        const int error = errno;
        handles_.erase(it);
        if (error == ENOMEM) throw std::bad_alloc();
        return kNone;
      }
    }
    if (it->second != kNone) iconv(it->second, nullptr, nullptr, nullptr, nullptr);
    return it->second;
  }

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  std::map<std::pair<UINT, bool>, iconv_t> handles_;
};

// This thread's cache, made on first use. It lives behind a thread key
// rather than in a thread_local object: the C library ends the process when
// it cannot note a thread_local's destructor for want of memory, whereas a
// key's value that cannot be set is a plain failure (std::bad_alloc here).
ConverterCache& Converters() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    if (pthread_key_create(&made, [](void* cache) { delete static_cast<ConverterCache*>(cache); }) != 0)
      std::abort();  // keys run out only when a process made over a thousand
    return made;
  }();
  if (auto* cache = static_cast<ConverterCache*>(pthread_getspecific(key))) return *cache;
  auto* cache = new ConverterCache;
  if (pthread_setspecific(key, cache) != 0) {
    delete cache;
    throw std::bad_alloc();
  }
  return *cache;
}

bool Available(iconv_t handle) { return handle != reinterpret_cast<iconv_t>(-1); }

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Runs iconv over the whole input; `on_error` decides what an input sequence
// that does not convert becomes, and how many input bytes it covers.
template <typename OnError>
bool RunIconv(iconv_t handle, std::string_view input, std::string& output, OnError on_error) {
  char* in = const_cast<char*>(input.data());
  size_t in_left = input.size();
  char buffer[4096];
  for (;;) {
    char* out = buffer;
    size_t out_left = sizeof buffer;
    const size_t rc = iconv(handle, in_left ? &in : nullptr, in_left ? &in_left : nullptr, &out, &out_left);
    const int error = errno;
    output.append(buffer, out - buffer);
    if (rc != static_cast<size_t>(-1)) {
      if (in_left == 0) {
        // Flush the shift state of stateful encodings once the input is done.
        out = buffer;
        out_left = sizeof buffer;
        iconv(handle, nullptr, nullptr, &out, &out_left);
        output.append(buffer, out - buffer);
        return true;
      }
      continue;
    }
    if (error == E2BIG) continue;
    if (error != EILSEQ && error != EINVAL) return false;
    const size_t skipped = on_error(std::string_view(in, in_left), output);
    if (skipped == 0) return false;
    in += skipped;
    in_left -= skipped;
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
  }
}

void AppendUnit(std::string& utf16_bytes, char16_t unit) {
  utf16_bytes.append(reinterpret_cast<const char*>(&unit), sizeof unit);
}

// Whether a single byte in 0x80..0x9F is undefined in a single-byte code page
// (it then stands for the C1 control of the same value, both ways).
bool IsUndefinedC1Byte(UINT code_page, unsigned char byte) {
  if (byte < 0x80 || byte > 0x9F || IsMultiByteCodePage(code_page)) return false;
  iconv_t handle = Converters().Get(code_page, true);
  if (!Available(handle)) return false;
  char in_byte = static_cast<char>(byte);
  char* in = &in_byte;
  size_t in_left = 1;
  char out_buffer[8];
  char* out = out_buffer;
  size_t out_left = sizeof out_buffer;
  const bool undefined = iconv(handle, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1);
  iconv(handle, nullptr, nullptr, nullptr, nullptr);
  return undefined;
}

bool Decode(UINT code_page, DWORD flags, std::string_view bytes, std::u16string& result) {
  const bool strict = flags & MB_ERR_INVALID_CHARS;
  if (code_page == CP_UTF8) {
    if (flags & ~MB_ERR_INVALID_CHARS) return Fail(ERROR_INVALID_FLAGS);
    result = FromUtf8(bytes);
    // Well-formed UTF-8 survives the round trip unchanged; anything replaced does not.
    if (strict && ToUtf8(result) != bytes) return Fail(ERROR_NO_UNICODE_TRANSLATION);
    return true;
  }
  if (flags & ~(MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS)) {
    return Fail(ERROR_INVALID_FLAGS);
  }
  iconv_t handle = Converters().Get(code_page, true);
  if (!Available(handle)) return Fail(ERROR_INVALID_PARAMETER);
  const bool single_byte = !IsMultiByteCodePage(code_page);
  std::string utf16_bytes;
  const bool ran = RunIconv(handle, bytes, utf16_bytes, [&](std::string_view rest, std::string& out) -> size_t {
    if (strict) return 0;
    const auto byte = static_cast<unsigned char>(rest[0]);
    AppendUnit(out, single_byte && byte >= 0x80 && byte <= 0x9F ? char16_t(byte) : kReplacement);
    return 1;
  });
  if (!ran) return Fail(strict ? ERROR_NO_UNICODE_TRANSLATION : ERROR_INVALID_PARAMETER);
  result.assign(reinterpret_cast<const char16_t*>(utf16_bytes.data()), utf16_bytes.size() / 2);
  return true;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool Encode(UINT code_page, DWORD flags, std::u16string_view units, LPCSTR default_char, BOOL* used_default,
            std::string& result) {
  if (code_page == CP_UTF8 || code_page == CP_UTF7) {
    if (default_char || used_default) return Fail(ERROR_INVALID_PARAMETER);
  }
  if (code_page == CP_UTF8) {
    if (flags & ~WC_ERR_INVALID_CHARS) return Fail(ERROR_INVALID_FLAGS);
    result = ToUtf8(units);
    if ((flags & WC_ERR_INVALID_CHARS) && FromUtf8(result) != units) return Fail(ERROR_NO_UNICODE_TRANSLATION);
    return true;
  }
  if (flags & ~(WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS)) {
    return Fail(ERROR_INVALID_FLAGS);
  }
  iconv_t handle = Converters().Get(code_page, false);
  if (!Available(handle)) return Fail(ERROR_INVALID_PARAMETER);
  std::string replacement = "?";
  if (default_char && default_char[0]) replacement.assign(default_char, default_char[1] ? 2 : 1);
  bool defaulted = false;
  const std::string_view input(reinterpret_cast<const char*>(units.data()), units.size() * 2);
  // The C1 test below runs iconv on this thread's decoder, never on the
  // encoder that is mid-run.
  const bool ran = RunIconv(handle, input, result, [&](std::string_view rest, std::string& out) -> size_t {
    if (rest.size() < 2) return 0;
    char16_t unit;
    std::memcpy(&unit, rest.data(), 2);
    if (unit >= 0x80 && unit <= 0x9F && IsUndefinedC1Byte(code_page, static_cast<unsigned char>(unit))) {
      out += static_cast<char>(unit);
      return 2;
    }
    out += replacement;
    defaulted = true;
    char16_t next = 0;
    if (rest.size() >= 4) std::memcpy(&next, rest.data() + 2, 2);
    return IsHighSurrogate(unit) && IsLowSurrogate(next) ? 4 : 2;
  });
  if (!ran) return Fail(ERROR_INVALID_PARAMETER);
  if (used_default) *used_default = defaulted ? TRUE : FALSE;
  return true;
}

int FailWith(DWORD error) {
  SetLastError(error);
  return 0;
}

template <typename Unit, typename Text>
int Deliver(const Text& result, Unit* out, int out_size) {
  if (result.empty()) return FailWith(ERROR_NO_UNICODE_TRANSLATION);
  if (result.size() > static_cast<size_t>(INT_MAX)) return FailWith(ERROR_INSUFFICIENT_BUFFER);
  const int size = static_cast<int>(result.size());
  if (out_size == 0) return size;
  if (size > out_size) return FailWith(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out, result.data(), result.size() * sizeof(Unit));
  return size;
}

// Runs the body of a conversion: memory that runs out fails it with
// ERROR_NOT_ENOUGH_MEMORY as the last error, answering 0 (FALSE).
template <class Body>
int OrNoMemory(const Body& body) noexcept {
  int answer = 0;
  if (FAILED(GuardAllocation([&] { answer = body(); }))) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
  return answer;
}

}  // namespace

UINT AnsiCodePageFromSetting(const char* value) {
  if (!value || !*value) return kDefaultAnsiCodePage;
  char* end = nullptr;
  errno = 0;
  const unsigned long number = std::strtoul(value, &end, 10);
  if (errno || *end || value[0] < '0' || value[0] > '9' || number > 65535) return kDefaultAnsiCodePage;
  const UINT code_page = static_cast<UINT>(number);
  return IsValidCodePage(code_page) && code_page != CP_UTF7 ? code_page : kDefaultAnsiCodePage;
}

UINT GetACP() {
  static const UINT code_page = AnsiCodePageFromSetting(std::getenv("VANTREL_ANSI_CODEPAGE"));
  return code_page;
}

UINT GetOEMCP() { return kOemCodePage; }

BOOL IsValidCodePage(UINT code_page) {
  if (code_page == CP_UTF8) return TRUE;
  if (code_page <= CP_THREAD_ACP || code_page == 1200 || code_page == 1201) return FALSE;
  return OrNoMemory(
      [&] { return Available(Converters().Get(code_page, true)) && Available(Converters().Get(code_page, false)); });
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int textBytes, LPWSTR out, int outUnits) {
  if (!text || textBytes == 0 || textBytes < -1 || outUnits < 0 || (outUnits > 0 && !out)) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  const size_t length = textBytes == -1 ? std::strlen(text) + 1 : static_cast<size_t>(textBytes);
  return OrNoMemory([&] {
    std::u16string result;
    if (!Decode(ActualCodePage(codePage), flags, std::string_view(text, length), result)) return 0;
    return Deliver(result, out, outUnits);
  });
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int textUnits, LPSTR out, int outBytes,
                        LPCSTR defaultChar, BOOL* usedDefault) {
  if (!text || textUnits == 0 || textUnits < -1 || outBytes < 0 || (outBytes > 0 && !out)) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  size_t length = 0;
  if (textUnits == -1) {
    while (text[length]) ++length;
    ++length;
  } else {
    length = static_cast<size_t>(textUnits);
  }
  return OrNoMemory([&] {
    std::string result;
    if (!Encode(ActualCodePage(codePage), flags, std::u16string_view(text, length), defaultChar, usedDefault,
                result)) {
      return 0;
    }
    return Deliver(result, out, outBytes);
  });
}
