/*
 * Fetches a string value in two steps, first its size and then its bytes, and hands back text
 * without trailing terminators. REG_EXPAND_SZ text also goes through environment expansion. The
 * caller's string is assigned only once the read has succeeded.
 */
#include "platform/activation/activation_registry.h"

#include <cstdlib>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/utf.h"

namespace {

// %NAME% replaced by the environment variable; unknown names stay as written.
std::u16string ExpandEnvironment(const std::u16string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    // A percent sign with no partner is copied as an ordinary character, so "50%" stays "50%".
    size_t end = text[i] == u'%' ? text.find(u'%', i + 1) : std::u16string::npos;
    if (end == std::u16string::npos) {
      out += text[i++];
      continue;
    }
    std::string name = ToUtf8(std::u16string_view(text).substr(i + 1, end - i - 1));
    // "%%" yields an empty name, which is not looked up; both signs stay.
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value)
      out += FromUtf8(value);
    else
      out += text.substr(i, end - i + 1);
    // Resuming after the closing sign means substituted text is not itself expanded.
    i = end + 1;
  }
  return out;
}

}  // namespace

LSTATUS ReadRegistryString(HKEY root, std::u16string_view subKey, const char16_t* valueName, std::u16string* value) {
  std::u16string path(subKey);
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key);
  if (status != ERROR_SUCCESS) return static_cast<LSTATUS>(status);
  DWORD type = 0, size = 0;
  status = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
  std::vector<BYTE> data;
  // The value can grow between two queries; ERROR_MORE_DATA then leaves the new size in size, and
  // the loop retries with a larger buffer.
  while (status == ERROR_SUCCESS || status == static_cast<LSTATUS>(ERROR_MORE_DATA)) {
    data.resize(size);
    status = RegQueryValueExW(key, valueName, nullptr, &type, data.data(), &size);
    if (status == ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return static_cast<LSTATUS>(ERROR_INVALID_DATA);
  data.resize(size);
  // The division drops an odd last byte: 7 bytes give 3 characters.
  std::u16string text(reinterpret_cast<const char16_t*>(data.data()), size / sizeof(char16_t));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  *value = type == REG_EXPAND_SZ ? ExpandEnvironment(text) : text;
  return ERROR_SUCCESS;
}
