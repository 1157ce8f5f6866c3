// Global memory blocks: fixed or movable, with lock counts.
#pragma once

#include "platform/com/types.h"

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_NOCOMPACT = 0x0010;
constexpr UINT GMEM_NODISCARD = 0x0020;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_MODIFY = 0x0080;
constexpr UINT GMEM_DISCARDABLE = 0x0100;
constexpr UINT GMEM_SHARE = 0x2000;
constexpr UINT GMEM_DDESHARE = 0x2000;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// GlobalFlags: the low byte is the lock count.
constexpr UINT GMEM_LOCKCOUNT = 0x00FF;
constexpr UINT GMEM_DISCARDED = 0x4000;
constexpr UINT GMEM_INVALID_HANDLE = 0x8000;

// Null on failure. A movable block of size 0 exists but cannot be locked.
PLATFORM_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
PLATFORM_API HGLOBAL GlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags);
// Null for a block of size 0 (the platform's "discarded" state).
PLATFORM_API void* GlobalLock(HGLOBAL block);
// TRUE while the block stays locked; FALSE once the count reaches 0.
PLATFORM_API BOOL GlobalUnlock(HGLOBAL block);
PLATFORM_API SIZE_T GlobalSize(HGLOBAL block);
PLATFORM_API UINT GlobalFlags(HGLOBAL block);
// Null on success, the handle on failure.
PLATFORM_API HGLOBAL GlobalFree(HGLOBAL block);
PLATFORM_API HGLOBAL GlobalHandle(const void* memory);
