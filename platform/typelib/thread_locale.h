// Locales of the calling thread, as automation calls name them (LCID). The
// thread locale starts as the user default locale; it only travels with
// calls that take a locale (type-information loading, conversions).
#pragma once

#include "platform/com/types.h"

constexpr LCID LOCALE_EN_US = 0x0409;

// The user and system default locales of this platform: en-US.
PLATFORM_API LCID GetUserDefaultLCID();
PLATFORM_API LCID GetSystemDefaultLCID();
PLATFORM_API LCID GetThreadLocale();
// LOCALE_SYSTEM_DEFAULT and LOCALE_USER_DEFAULT stand for those locales and
// are stored as them; 0 is refused (FALSE).
PLATFORM_API BOOL SetThreadLocale(LCID locale);
