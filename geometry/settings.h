// Settings of the geometry read from the registry.
#pragma once

#include <cstdint>

// A 32-bit setting under "Software\Corvane\Palvio 2.0\<subKey>". The user's
// value (HKEY_CURRENT_USER, whose key is created when missing) wins; without
// one, the machine default under HKEY_USERS\.Default applies unless it is 0 or
// missing, in which case defaultValue is the result. Only REG_DWORD values
// count. Never fails: any registry error falls back the same way.
uint32_t ReadSettingDword(const char16_t* subKey, const char16_t* valueName, uint32_t defaultValue);

// The "Global\CombineTriangles" setting (default 1): whether Build merges
// triangle pairs when asked to. Read once per process, on the first call;
// fixed from then on. Safe to call during static initialisation.
bool CombineTrianglesSetting();
