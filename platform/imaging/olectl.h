// OLE picture objects: IPicture, IPictureDisp, and the calls that make them.
//
// A picture keeps the bytes it was loaded from and their format (BMP, JPEG,
// GIF) and its decoded pixels, transparency included: a transparent pixel is
// not drawn. SaveAsFile writes the source bytes unchanged; a picture made from
// a bitmap saves as a BMP file. IPersistStream::Save writes the persistent
// form: the four bytes 6C 74 00 00, the byte count as u32, then the file form.
// Sizes are HIMETRIC (0.01 mm) at the screen resolution setting
// (GetScreenPixelsPerInch, wingdi.h).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/objidl.h"
#include "platform/com/oleauto.h"
#include "platform/imaging/wingdi.h"
// The standard OLE library's declarations, generated from its description:
// IPictureDisp, OLE_HANDLE, OLE_COLOR and the HIMETRIC position and size types.
#include "stdole2.h"

using LPSTREAM = IStream*;

constexpr SHORT PICTYPE_UNINITIALIZED = -1;
constexpr SHORT PICTYPE_NONE = 0;
constexpr SHORT PICTYPE_BITMAP = 1;
constexpr SHORT PICTYPE_METAFILE = 2;
constexpr SHORT PICTYPE_ICON = 3;
constexpr SHORT PICTYPE_ENHMETAFILE = 4;

// get_Attributes flags.
constexpr DWORD PICTURE_SCALABLE = 0x1;
constexpr DWORD PICTURE_TRANSPARENT = 0x2;

// CTL_E_INVALIDPICTURE (hresult.h): the bytes are no picture this loader reads.
// A drawing size or source extent of 0.
constexpr HRESULT CTL_E_INVALIDPROPERTYVALUE = MakeHResult(0x800A017C);

struct PICTDESC {
  UINT cbSizeofstruct;
  UINT picType;
  union {
    struct {
      HBITMAP hbitmap;
      HPALETTE hpal;
    } bmp;
    struct {
      HANDLE hmeta;
      int xExt;
      int yExt;
    } wmf;
    struct {
      HANDLE hicon;
    } icon;
    struct {
      HANDLE hemf;
    } emf;
  };
};
using LPPICTDESC = PICTDESC*;

inline constexpr IID IID_IPicture = {0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
inline constexpr CLSID CLSID_StdPicture = {0x0BE35204, 0x8F91, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

struct IPicture : IUnknown {
  // The picture's bitmap; the picture keeps owning it.
  virtual HRESULT get_Handle(OLE_HANDLE* handle) = 0;
  virtual HRESULT get_hPal(OLE_HANDLE* palette) = 0;
  virtual HRESULT get_Type(SHORT* type) = 0;
  virtual HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) = 0;
  virtual HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) = 0;
  // Draws the source rectangle (HIMETRIC, y measured upward from the bottom:
  // (0, height) with extent (width, -height) is the whole picture upright)
  // into the destination rectangle (pixels) with area averaging.
  virtual HRESULT Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                         OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT bounds) = 0;
  virtual HRESULT set_hPal(OLE_HANDLE palette) = 0;
  virtual HRESULT get_CurDC(HDC* dc) = 0;
  virtual HRESULT SelectPicture(HDC dcIn, HDC* dcOut, OLE_HANDLE* bitmapOut) = 0;
  virtual HRESULT get_KeepOriginalFormat(BOOL* keep) = 0;
  virtual HRESULT put_KeepOriginalFormat(BOOL keep) = 0;
  virtual HRESULT PictureChanged() = 0;
  // Writes the picture's own file form; *size receives its byte count.
  virtual HRESULT SaveAsFile(LPSTREAM stream, BOOL saveMemCopy, LONG* size) = 0;
  virtual HRESULT get_Attributes(DWORD* attributes) = 0;

 protected:
  ~IPicture() = default;
};

// This runtime's own interface on its picture objects, for a caller that
// alone holds a picture and keeps its file bytes (a texture that loaded its
// picture itself): the bytes move out instead of being copied, so that a
// large picture's bytes are held once.
inline constexpr IID IID_IPictureFileBytes = {
    0x3C25D87E, 0x4170, 0x42BC, {0xB1, 0x0D, 0x97, 0xAD, 0x27, 0x0B, 0x66, 0x94}};

struct IPictureFileBytes : IUnknown {
  // Moves the bytes the picture was loaded from (the file form SaveAsFile
  // writes) into *bytes and answers S_OK. The picture keeps its pixels, size
  // and transparency; from then on it saves its pixels as a BMP file, as a
  // picture made from a bitmap does. S_FALSE, and nothing moved, when the
  // picture holds no such bytes (made from a bitmap, KeepOriginalFormat off).
  virtual HRESULT TakeFileBytes(std::vector<uint8_t>* bytes) = 0;

 protected:
  ~IPictureFileBytes() = default;
};

// IPictureDisp (stdole2.h) is the automation face of a picture: its
// properties Handle, hPal, Type, Width and Height are reached through IDispatch.

// Decodes a picture from the stream's current position: a bare BMP, JPEG or
// GIF file image, or the persistent form. size limits the bytes read (0: to
// the end of the stream). runMode is accepted and has no effect.
PLATFORM_API HRESULT OleLoadPicture(LPSTREAM stream, LONG size, BOOL runMode, REFIID riid, void** out);
// OleLoadPictureEx flags; colour depth is always 32 bits here.
constexpr DWORD LP_DEFAULT = 0x00;
constexpr DWORD LP_MONOCHROME = 0x01;
constexpr DWORD LP_VGACOLOR = 0x02;
constexpr DWORD LP_COLOR = 0x04;

// As OleLoadPicture, for a caller that draws the picture no larger than
// xSizeDesired x ySizeDesired pixels (0: any size): the picture may then keep
// fewer pixels than its source has (a JPEG is decoded at 1/2, 1/4 or 1/8
// scale when that still gives at least the desired size each way), which is
// much cheaper for a thumbnail. Its reported size, rendering and file form
// are those of the whole picture; only its bitmap is smaller.
PLATFORM_API HRESULT OleLoadPictureEx(LPSTREAM stream, LONG size, BOOL runMode, REFIID riid, DWORD xSizeDesired,
                                      DWORD ySizeDesired, DWORD flags, void** out);
// Loads a picture file (a path, optionally a file: URL). caller and the two
// reserved arguments are not used.
PLATFORM_API HRESULT OleLoadPicturePath(LPOLESTR path, IUnknown* caller, DWORD reserved, OLE_COLOR reservedColor,
                                        REFIID riid, void** out);
// Wraps a bitmap as a picture (PICTYPE_BITMAP; PICTYPE_NONE or a null
// description gives an empty picture). With own the picture deletes the
// bitmap when it is released; otherwise the caller keeps it alive.
PLATFORM_API HRESULT OleCreatePictureIndirect(LPPICTDESC desc, REFIID riid, BOOL own, void** out);
