/*
 * Turns a directory entry into the STATSTG handed to COM callers, and converts times between one
 * 64-bit value and the two halves of a FILETIME.
 */
#include "platform/cfb/element_stat.h"

namespace vantrel::cfb {

FILETIME ToFileTime(uint64_t value) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(value);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return time;
}

uint64_t FromFileTime(const FILETIME& time) {
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// The result is cleared first, so pwcsName is null when no name is asked for or its allocation
// fails. Otherwise the caller owns the name and frees it with CoTaskMemFree.
HRESULT FillElementStat(const DirEntry& entry, DWORD flags, STATSTG* stat) {
  *stat = STATSTG{};
  if (!(flags & STATFLAG_NONAME)) {
    size_t bytes = (entry.name.size() + 1) * sizeof(OLECHAR);
    auto* name = static_cast<OLECHAR*>(CoTaskMemAlloc(bytes));
    if (!name) return STG_E_INSUFFICIENTMEMORY;
    std::char_traits<char16_t>::copy(name, entry.name.data(), entry.name.size());
    name[entry.name.size()] = 0;
    stat->pwcsName = name;
  }
  // Anything but a stream, the root included, is reported as a storage of size 0.
  stat->type = entry.type == EntryType::kStream ? STGTY_STREAM : STGTY_STORAGE;
  stat->cbSize.QuadPart = entry.type == EntryType::kStream ? entry.size : 0;
  stat->mtime = ToFileTime(entry.modifiedTime);
  stat->ctime = ToFileTime(entry.createdTime);
  stat->clsid = entry.clsid;
  stat->grfStateBits = entry.stateBits;
  return S_OK;
}

}  // namespace vantrel::cfb
