/*
 * Keeps one locale per thread and turns the default-locale constants into real locales before
 * storing them.
 */
#include "platform/typelib/thread_locale.h"

#include "platform/com/oleauto.h"

namespace {
thread_local LCID threadLocale = 0;  // 0: not set, the user default
}  // namespace

LCID GetUserDefaultLCID() { return LOCALE_EN_US; }
LCID GetSystemDefaultLCID() { return LOCALE_EN_US; }

LCID GetThreadLocale() { return threadLocale ? threadLocale : GetUserDefaultLCID(); }

BOOL SetThreadLocale(LCID locale) {
  // Zero marks an unset locale in threadLocale, so it cannot be stored as a choice.
  if (locale == 0) return FALSE;
  if (locale == LOCALE_SYSTEM_DEFAULT) locale = GetSystemDefaultLCID();
  if (locale == LOCALE_USER_DEFAULT) locale = GetUserDefaultLCID();
  threadLocale = locale;
  return TRUE;
}
