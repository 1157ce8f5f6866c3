// Code pages: conversion between multi-byte text and UTF-16.
//
// The ANSI code page (CP_ACP, CP_THREAD_ACP) is a setting: the environment
// variable VANTREL_ANSI_CODEPAGE holds its number, default 1252
// (Windows-1252); it is read once, at the first use. Numbered code pages
// convert through iconv; CP_UTF8 converts directly.
//
// Buffer sizes follow the Win32 rules: a destination size of 0 asks for the
// size needed; a destination that is too small fails with
// ERROR_INSUFFICIENT_BUFFER and receives nothing; a source length of -1
// converts through the terminating zero, which is counted. Failures answer 0
// and set the thread's last error.
#pragma once

#include "platform/com/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_MACCP = 2;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF7 = 65000;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x01;
constexpr DWORD MB_COMPOSITE = 0x02;
constexpr DWORD MB_USEGLYPHCHARS = 0x04;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;

constexpr DWORD WC_COMPOSITECHECK = 0x200;
constexpr DWORD WC_DISCARDNS = 0x10;
constexpr DWORD WC_SEPCHARS = 0x20;
constexpr DWORD WC_DEFAULTCHAR = 0x40;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

PLATFORM_API UINT GetACP();
PLATFORM_API UINT GetOEMCP();
PLATFORM_API BOOL IsValidCodePage(UINT codePage);

// Bytes that the code page does not define become U+0080..U+009F when they
// lie in 0x80..0x9F (as the original does for Windows-1252), else U+FFFD;
// with MB_ERR_INVALID_CHARS they fail with ERROR_NO_UNICODE_TRANSLATION.
PLATFORM_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int textBytes, LPWSTR out,
                                     int outUnits);

// Characters the code page cannot hold become the default character (the
// first one or two bytes of defaultChar, else '?') and set *usedDefault.
// For CP_UTF8 both must be null; lone surrogates become U+FFFD, or fail with
// WC_ERR_INVALID_CHARS.
PLATFORM_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int textUnits, LPSTR out,
                                     int outBytes, LPCSTR defaultChar, BOOL* usedDefault);

// The code page a value of VANTREL_ANSI_CODEPAGE names: 1252 when it is
// absent, not a number, or names no code page this platform converts.
UINT AnsiCodePageFromSetting(const char* value);
