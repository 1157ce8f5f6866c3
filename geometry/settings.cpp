/*
 * Resolves a 32-bit setting from two registry places, machine default first and user value second,
 * and caches one such setting for the process. The machine lookup merely opens its key, while the
 * user lookup creates a missing one. A failed step falls through to the next source instead of
 * reporting an error.
 */
#include "geometry/settings.h"

#include <string>

#include "platform/registry/registry.h"

namespace {

constexpr char16_t kProductKey[] = u"Software\\Corvane\\Palvio 2.0";

std::u16string JoinKey(std::u16string path, const char16_t* subKey) {
  if (path.empty() || path.back() != u'\\') path += u'\\';
  return path + subKey;
}

// The REG_DWORD value of an open key, if there is one.
bool QueryDword(HKEY key, const char16_t* valueName, uint32_t* value) {
  DWORD type = REG_NONE, data = 0, size = sizeof(data);
  // size enters as the capacity of data, so a longer value such as a REG_QWORD fails the query
  // instead of overrunning it.
  if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS)
    return false;
  if (type != REG_DWORD || size != sizeof(data)) return false;
  *value = data;
  return true;
}

}  // namespace

uint32_t ReadSettingDword(const char16_t* subKey, const char16_t* valueName, uint32_t defaultValue) {
  uint32_t machineDefault = 0;
  HKEY key = nullptr;
  const std::u16string machinePath = JoinKey(std::u16string(u".Default\\") + kProductKey, subKey);
  if (RegOpenKeyExW(HKEY_USERS, machinePath.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    if (!QueryDword(key, valueName, &machineDefault)) machineDefault = 0;
    RegCloseKey(key);
  }
  const uint32_t fallback = machineDefault != 0 ? machineDefault : defaultValue;

  const std::u16string userPath = JoinKey(kProductKey, subKey);
  key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, userPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return fallback;
  uint32_t userValue = 0;
  // Presence is tracked apart from the value, so a stored user 0 wins, whereas a machine 0 was
  // replaced by defaultValue above.
  const bool haveUserValue = QueryDword(key, valueName, &userValue);
  RegCloseKey(key);
  return haveUserValue ? userValue : fallback;
}

bool CombineTrianglesSetting() {
  // A function-local static is initialised on first use, whatever the order
  // in which the static objects of the library are constructed.
  static const bool combine = ReadSettingDword(u"Global", u"CombineTriangles", 1) != 0;
  return combine;
}
