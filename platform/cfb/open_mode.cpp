/*
 * Checks STGM mode words: both public functions first run CheckCommon for the rules that elements
 * and roots share, then add their own, and the first rule broken ends the check with
 * STG_E_INVALIDFLAG.
 */
#include "platform/cfb/open_mode.h"

namespace vantrel::cfb {

namespace {

constexpr DWORD kKnownFlags = STGM_ACCESS_MASK | STGM_SHARE_MASK | STGM_CREATE | STGM_CONVERT | STGM_TRANSACTED |
                              STGM_PRIORITY | STGM_DELETEONRELEASE | STGM_NOSCRATCH | STGM_NOSNAPSHOT | STGM_SIMPLE |
                              STGM_DIRECT_SWMR;

HRESULT CheckCommon(DWORD mode) {
  if (mode & ~kKnownFlags) return STG_E_INVALIDFLAG;
  // STGM_READ, STGM_WRITE and STGM_READWRITE are 0, 1 and 2, so both bits set name no access.
  if ((mode & STGM_ACCESS_MASK) == STGM_ACCESS_MASK) return STG_E_INVALIDFLAG;
  // Sharing is a number, not separate bits: 0x50 to 0x70 lie above STGM_SHARE_DENY_NONE (0x40) and
  // are refused.
  if ((mode & STGM_SHARE_MASK) > STGM_SHARE_DENY_NONE) return STG_E_INVALIDFLAG;
  if (mode & (STGM_TRANSACTED | STGM_PRIORITY | STGM_NOSCRATCH | STGM_NOSNAPSHOT | STGM_DIRECT_SWMR))
    return STG_E_INVALIDFLAG;
  if ((mode & STGM_CREATE) && (mode & STGM_CONVERT)) return STG_E_INVALIDFLAG;
  return S_OK;
}

}  // namespace

HRESULT CheckElementMode(DWORD mode, bool creating) {
  HRESULT hr = CheckCommon(mode);
  if (FAILED(hr)) return hr;
  // No sharing bits at all fail as well, as 0 is not STGM_SHARE_EXCLUSIVE.
  if ((mode & STGM_SHARE_MASK) != STGM_SHARE_EXCLUSIVE) return STG_E_INVALIDFLAG;
  if (mode & (STGM_CONVERT | STGM_DELETEONRELEASE | STGM_SIMPLE)) return STG_E_INVALIDFLAG;
  if (!creating && (mode & STGM_CREATE)) return STG_E_INVALIDFLAG;
  if (creating && !CanWrite(mode)) return STG_E_INVALIDFLAG;
  return S_OK;
}

HRESULT CheckRootMode(DWORD mode, bool creating) {
  HRESULT hr = CheckCommon(mode);
  if (FAILED(hr)) return hr;
  if (creating) return CanWrite(mode) ? S_OK : STG_E_INVALIDFLAG;
  if (mode & (STGM_CREATE | STGM_CONVERT | STGM_DELETEONRELEASE)) return STG_E_INVALIDFLAG;
  return S_OK;
}

}  // namespace vantrel::cfb
