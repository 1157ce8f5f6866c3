// The raster canvas: the small part of GDI the system draws with. Device
// contexts, 32-bit bitmaps (compatible bitmaps and DIB sections), solid
// brushes, and the device capabilities of a screen.
//
// Every bitmap of this canvas holds 32 bits per pixel: blue, green, red and a
// fourth byte that drawing sets to 0. GDI handles are small numbers kept in a
// process-wide table, so they fit an OLE_HANDLE (32 bits) and a stale or
// foreign handle is refused instead of followed.
//
// The screen's resolution is a setting: VANTREL_SCREEN_DPI (pixels per
// logical inch, both directions, default 96), read at first use, or
// SetScreenPixelsPerInch.
#pragma once

#include "platform/com/types.h"

struct HDC__;
struct HBITMAP__;
struct HBRUSH__;
struct HPALETTE__;
struct HWND__;
using HDC = HDC__*;
using HBITMAP = HBITMAP__*;
using HBRUSH = HBRUSH__*;
using HPALETTE = HPALETTE__*;
using HWND = HWND__*;
using HGDIOBJ = void*;
using COLORREF = DWORD;  // 0x00BBGGRR

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return r | (g << 8) | (static_cast<DWORD>(b) << 16); }
constexpr BYTE GetRValue(COLORREF c) { return c & 0xFF; }
constexpr BYTE GetGValue(COLORREF c) { return (c >> 8) & 0xFF; }
constexpr BYTE GetBValue(COLORREF c) { return (c >> 16) & 0xFF; }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

struct POINT {
  LONG x;
  LONG y;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: bottom-up rows; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
  WORD bfType;  // "BM"
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;
constexpr DWORD BI_JPEG = 4;
constexpr DWORD BI_PNG = 5;
constexpr DWORD BI_ALPHABITFIELDS = 6;

constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;  // DIB sections only
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

// GetDeviceCaps indices.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

// GetStockObject indices.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;

// The screen's device context (window must be null: this canvas has no
// windows). Drawing on it is accepted and has no effect.
PLATFORM_API HDC GetDC(HWND window);
PLATFORM_API int ReleaseDC(HWND window, HDC dc);
// A memory device context; it starts with a 1 x 1 bitmap selected.
PLATFORM_API HDC CreateCompatibleDC(HDC dc);
PLATFORM_API BOOL DeleteDC(HDC dc);
PLATFORM_API int GetDeviceCaps(HDC dc, int index);

// A 32-bit bitmap, zero-filled. Null when the size is not positive or too large.
PLATFORM_API HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// A DIB section: 32 bits per pixel, BI_RGB, one plane (the only form this
// canvas makes); its zeroed bits are given through bits. Rows run bottom-up
// for a positive height, top-down for a negative one.
PLATFORM_API HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                      DWORD offset);
PLATFORM_API HBRUSH CreateSolidBrush(COLORREF color);
PLATFORM_API HGDIOBJ GetStockObject(int index);
// Selects a bitmap or brush into a memory device context; answers what was
// selected before, or null on failure. A bitmap is selected into one device
// context at a time.
PLATFORM_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Refuses stock objects, unknown handles and objects still selected.
PLATFORM_API BOOL DeleteObject(HGDIOBJ object);
// BITMAP (or DIBSECTION for a DIB section) of a bitmap. With a null buffer
// answers the size needed.
PLATFORM_API int GetObjectW(HGDIOBJ object, int size, void* buffer);

PLATFORM_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
PLATFORM_API COLORREF GetPixel(HDC dc, int x, int y);
PLATFORM_API COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
// Copies rows of a bitmap (not selected anywhere or selected: both work) as
// 32-bit BI_RGB rows into bits; with null bits fills in the header only.
// Answers the number of rows copied.
PLATFORM_API int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info,
                           UINT usage);

// number * numerator / denominator through 64 bits, rounded half away from
// zero; -1 when denominator is 0 or the result does not fit.
PLATFORM_API int MulDiv(int number, int numerator, int denominator);

// The screen resolution setting (pixels per logical inch).
PLATFORM_API int GetScreenPixelsPerInch();
PLATFORM_API void SetScreenPixelsPerInch(int pixelsPerInch);
