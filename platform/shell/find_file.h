// Folder search: FindFirstFileW, FindNextFileW, FindClose.
//
// The pattern is a folder path (looked up as os_path.h describes) and a last
// component that may hold wildcards (wildcard.h). The folder is read once,
// when the search starts; entries come in the order the original file system
// lists them: "." and ".." first (except at the root), then by upper-cased
// name.
#pragma once

#include "platform/com/types.h"

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAW) == 592);

// INVALID_HANDLE_VALUE on failure: ERROR_FILE_NOT_FOUND when nothing
// matches, ERROR_PATH_NOT_FOUND when the folder does not exist,
// ERROR_INVALID_NAME for wildcards outside the last component.
PLATFORM_API HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
// FALSE with ERROR_NO_MORE_FILES once every entry was delivered.
PLATFORM_API BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data);
PLATFORM_API BOOL FindClose(HANDLE search);
