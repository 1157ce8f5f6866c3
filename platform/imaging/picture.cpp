// The OLE picture object and the calls that create it.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/guarded_call.h"
#include "platform/com/utf.h"
#include "platform/imaging/canvas.h"
#include "platform/imaging/olectl.h"
#include "platform/shell/os_file.h"
#include "platform/shell/os_path.h"
#include "platform/typelib/typelib.h"

namespace vantrel::imaging {
namespace {

// Turns BMP, JPEG and GIF bytes, or an existing bitmap, into reference-counted picture objects
// that can be drawn, queried through IDispatch and written back to a stream. The exported calls
// gather bytes from a stream or file, or take a bitmap handle, then fill a new Picture and pass it
// on through Hand, which leaves the caller's interface as the only reference. Loading decodes the
// pixels into a registered bitmap and keeps the source bytes beside it. Saving prefers those bytes
// and encodes the pixels as a BMP only when they are gone or switched off. Drawing looks the
// bitmap up by handle each time, since a borrowed one may have been deleted.
constexpr uint8_t kPersistentTag[4] = {0x6C, 0x74, 0x00, 0x00};
constexpr ULONG kChunk = 64 * 1024;

// Writes all bytes or answers the failure.
HRESULT WriteAll(IStream* stream, const uint8_t* data, size_t size) {
  while (size > 0) {
    // ULONG holds 32 bits, so a larger buffer goes out in pieces of at most 1 GiB.
    ULONG count = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
    ULONG written = 0;
    HRESULT hr = stream->Write(data, count, &written);
    if (FAILED(hr)) return hr;
    // A write that succeeds with no progress would otherwise repeat forever.
    if (written == 0) return STG_E_MEDIUMFULL;
    data += written;
    size -= written;
  }
  return S_OK;
}

// The bytes a stream holds after its position, when it tells.
bool BytesLeft(IStream* stream, uint64_t* left) {
  // Seeking by zero from the current position only reports it, so the stream stays where it was. A
  // position past the end gives 0 bytes left; with 100 bytes and position 30 the answer is 70.
  STATSTG stat{};
  LARGE_INTEGER zero{};
  ULARGE_INTEGER position{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &position)))
    return false;
  *left = stat.cbSize.QuadPart > position.QuadPart ? stat.cbSize.QuadPart - position.QuadPart : 0;
  return true;
}

// Reads up to limit bytes (all that remain for limit 0) and appends them.
// Memory grows with what arrives, never with what a header claims. A stream
// that tells its size is asked for what it holds (a chunk at most), and its
// end is confirmed with a one-byte read: a small picture is not read into a
// chunk cleared for it first. Like every helper below, it leaves allocation
// failures to the guarded COM method or exported function that calls it.
HRESULT ReadUpTo(IStream* stream, uint64_t limit, std::vector<uint8_t>* out) {
  // With limit 0 and a stream of 10 bytes, one read takes all 10, then the one-byte probe finds
  // the end. With limit 8 the loop stops after 8 bytes and never probes, so the position is left
  // just behind them for the next read.
  uint64_t wanted = limit ? limit : UINT64_MAX;
  uint64_t left = 0;
  bool sized = BytesLeft(stream, &left);
  while (wanted > 0) {
    ULONG read = 0;
    if (sized && left == 0) {
      uint8_t beyond = 0;
      HRESULT hr = stream->Read(&beyond, 1, &read);
      if (FAILED(hr)) return hr;
      if (read == 0) break;
      // More than the stream said it held: read on in chunks.
      out->push_back(beyond);
      // The reported size has proved too small, so from here only an empty read or the limit ends
      // the loop.
      sized = false;
      --wanted;
      continue;
    }
    const ULONG count = static_cast<ULONG>(std::min<uint64_t>(std::min<uint64_t>(wanted, kChunk), sized ? left : kChunk));
    size_t at = out->size();
    out->resize(at + count);
    HRESULT hr = stream->Read(out->data() + at, count, &read);
    // The buffer was grown for the whole request, so it is cut back to what arrived. A failed read
    // keeps nothing of its own chunk, but earlier chunks stay in the vector.
    out->resize(at + (FAILED(hr) ? 0 : read));
    if (FAILED(hr)) return hr;
    if (read == 0) break;
    wanted -= read;
    if (sized) left -= std::min<uint64_t>(left, read);
    // The persistent form stores its byte count in 32 bits, and this bound keeps a stream without
    // a limit from growing past that.
    if (out->size() > 0xFFFFFFFFu) return CTL_E_INVALIDPICTURE;
  }
  return S_OK;
}

// Reduces decoder failures to the one code callers expect for bad data, but lets a memory shortage
// through, because that says nothing about the bytes.
HRESULT InvalidSource(HRESULT hr) { return hr == E_OUTOFMEMORY ? hr : CTL_E_INVALIDPICTURE; }

// IPictureDisp of the standard OLE library, loaded once and kept.
ITypeInfo* PictureDispTypeInfo() {
  // The initializer runs once, even with several threads calling. The reference obtained here is
  // held for the life of the process, and a failed load is remembered as null too, so it is not
  // tried again.
  static ITypeInfo* const info = [] {
    ITypeLib* lib = nullptr;
    ITypeInfo* found = nullptr;
    if (SUCCEEDED(LoadTypeLib(u"stdole2.tlb", &lib))) {
      lib->GetTypeInfoOfGuid(IID_IPictureDisp, &found);
      lib->Release();
    }
    return found;
  }();
  return info;
}

// One object answers for the drawing, automation, persistence and byte-moving interfaces, all
// working on the same fields. type_ decides what the others mean: with PICTYPE_NONE there is no
// bitmap, no source and a size of 0. LoadFromBytes and FromBitmap replace the whole state through
// Clear, and only once nothing more can be refused, so a failed load leaves the previous picture
// intact.
class Picture final
    : public ComObjectOf<Answers<IPicture, IID_IPicture>, Answers<IPictureDisp, IID_IPictureDisp, IID_IDispatch>,
                         Answers<IPersistStream, IID_IPersistStream, IID_IPersist>,
                         Answers<IPictureFileBytes, IID_IPictureFileBytes>> {
 public:
  // IPicture
  HRESULT get_Handle(OLE_HANDLE* handle) override {
    if (!handle) return E_POINTER;
    *handle = static_cast<OLE_HANDLE>(reinterpret_cast<uintptr_t>(bitmap_));
    return S_OK;
  }
  HRESULT get_hPal(OLE_HANDLE* palette) override {
    if (!palette) return E_POINTER;
    *palette = 0;
    return S_OK;
  }
  HRESULT get_Type(SHORT* type) override {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }
  HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override {
    if (!width) return E_POINTER;
    *width = himetricWidth_;
    return S_OK;
  }
  HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override {
    if (!height) return E_POINTER;
    *height = himetricHeight_;
    return S_OK;
  }
  HRESULT Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                 OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT) override {
    return GuardAllocation([&]() -> HRESULT {
      bool ok = false;
      std::shared_ptr<CanvasBitmap> target = DeviceContextTarget(dc, &ok);
      if (!ok) return E_INVALIDARG;
      // Checked before the empty-picture case, so zero extents are refused even when there is
      // nothing to draw.
      if (cx == 0 || cy == 0 || cxSrc == 0 || cySrc == 0) return CTL_E_INVALIDPROPERTYVALUE;
      if (type_ == PICTYPE_NONE) return S_OK;
      std::shared_ptr<CanvasBitmap> source = LookupBitmap(bitmap_);
      if (!source) return E_FAIL;  // a borrowed bitmap deleted under the picture
      // No bitmap behind the device context means nothing to draw on. The size check also protects
      // the divisions by the HIMETRIC size below.
      if (!target || himetricWidth_ <= 0 || himetricHeight_ <= 0) return S_OK;

      PixelBuffer copy;
      DrawSource from;
      from.width = source->width;
      from.height = source->height;
      from.pixels = source->Row(0);
      // The stride counts pixels from one row to the next one down. A bottom-up bitmap stores its
      // first visible row last in memory, so the step is negative from Row(0).
      from.stride = source->topDown ? source->width : -static_cast<ptrdiff_t>(source->width);
      if (source == target) {
        // Drawing a picture onto its own bitmap: draw from a copy.
        size_t count = static_cast<size_t>(source->width) * source->height;
        copy = AllocatePixels(count, false);
        if (!copy) return E_OUTOFMEMORY;
        // Copying through Row puts the rows in top-down order whatever the bitmap's layout, which
        // is why the stride becomes positive afterwards.
        for (int row = 0; row < source->height; ++row)
          std::memcpy(copy.get() + static_cast<size_t>(row) * source->width, source->Row(row),
                      static_cast<size_t>(source->width) * 4);
        from.pixels = copy.get();
        from.stride = source->width;
      }
      // The mask is used only while it has exactly one entry per bitmap pixel; otherwise
      // DrawScaled would index it wrongly. The product is taken in 64 bits because two int sizes
      // can overflow.
      if (!opacity_.empty() && static_cast<int64_t>(opacity_.size()) ==
                                   static_cast<int64_t>(source->width) * source->height) {
        from.opacity = opacity_.data();
        from.opacityStride = source->width;
      }
      // HIMETRIC source coordinates run upward from the picture's bottom edge.
      double scaleX = static_cast<double>(source->width) / himetricWidth_;
      // The scale comes from the bitmap's real size, so a JPEG kept at reduced resolution still
      // maps its full HIMETRIC size onto the fewer pixels.
      double scaleY = static_cast<double>(source->height) / himetricHeight_;
      double sx0 = xSrc * scaleX, sx1 = (static_cast<double>(xSrc) + cxSrc) * scaleX;
      // For a bitmap 96 pixels high and 2540 HIMETRIC tall, ySrc 2540 with cySrc -2540 gives sy0 =
      // 0 and sy1 = 2540 * 96 / 2540 = 96, the whole picture from top to bottom. Working in double
      // also keeps the LONG sums from overflowing.
      double sy0 = (static_cast<double>(himetricHeight_) - ySrc) * scaleY;
      double sy1 = (static_cast<double>(himetricHeight_) - ySrc - cySrc) * scaleY;
      DrawScaled(from, sx0, sy0, sx1, sy1, *target, x, y, cx, cy);
      return S_OK;
    });
  }
  HRESULT set_hPal(OLE_HANDLE) override { return E_NOTIMPL; }  // 32-bit canvas: no palettes
  HRESULT get_CurDC(HDC* dc) override {
    if (!dc) return E_POINTER;
    *dc = currentDc_;
    return S_OK;
  }
  HRESULT SelectPicture(HDC dcIn, HDC* dcOut, OLE_HANDLE* bitmapOut) override {
    if (type_ != PICTYPE_BITMAP) return E_FAIL;
    if (!SelectObject(dcIn, bitmap_)) return E_FAIL;
    // The caller receives the previously selected context, so this must come before currentDc_ is
    // overwritten.
    if (dcOut) *dcOut = currentDc_;
    if (bitmapOut) *bitmapOut = static_cast<OLE_HANDLE>(reinterpret_cast<uintptr_t>(bitmap_));
    currentDc_ = dcIn;
    return S_OK;
  }
  HRESULT get_KeepOriginalFormat(BOOL* keep) override {
    if (!keep) return E_POINTER;
    *keep = keepOriginalFormat_;
    return S_OK;
  }
  HRESULT put_KeepOriginalFormat(BOOL keep) override {
    // Any nonzero value is stored as TRUE. The source bytes are not dropped when this is turned
    // off, so turning it on again makes saves use them once more.
    keepOriginalFormat_ = keep ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT PictureChanged() override {
    // The pixels may have been drawn on: the source bytes no longer describe them.
    source_.clear();
    // Stays set until Save is called with clearDirty or new bytes are loaded; SaveAsFile does not
    // reset it.
    dirty_ = true;
    return S_OK;
  }
  HRESULT SaveAsFile(LPSTREAM stream, BOOL, LONG* size) override {
    return GuardAllocation([&]() -> HRESULT {
      if (!stream) return E_POINTER;
      std::vector<uint8_t> encoded;
      const std::vector<uint8_t>* bytes = nullptr;
      // bytes ends up pointing either at source_ or at encoded, so encoded has to live until the
      // write is done.
      HRESULT hr = FileForm(&encoded, &bytes);
      if (FAILED(hr)) return hr;
      hr = WriteAll(stream, bytes->data(), bytes->size());
      if (FAILED(hr)) return hr;
      // The count is reported only after every byte has been written.
      if (size) *size = static_cast<LONG>(bytes->size());
      return S_OK;
    });
  }
  HRESULT get_Attributes(DWORD* attributes) override {
    if (!attributes) return E_POINTER;
    *attributes = opacity_.empty() ? 0 : PICTURE_TRANSPARENT;
    return S_OK;
  }

  // IPictureFileBytes
  HRESULT TakeFileBytes(std::vector<uint8_t>* bytes) override {
    if (!bytes) return E_POINTER;
    if (type_ == PICTYPE_NONE || source_.empty() || !keepOriginalFormat_) return S_FALSE;
    *bytes = std::move(source_);
    // A vector that was moved from by assignment has no guaranteed contents. FileForm takes an
    // empty source_ as the sign to encode a BMP, so it is emptied explicitly.
    source_ = {};
    return S_OK;
  }

  // IDispatch: the properties Handle (0), hPal (2), Type (3), Width (4),
  // Height (5), described by the standard OLE library's IPictureDisp.
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    return GuardAllocation([&]() -> HRESULT {
      if (!info) return E_POINTER;
      *info = nullptr;
      if (index != 0) return DISP_E_BADINDEX;
      ITypeInfo* shared = PictureDispTypeInfo();
      if (!shared) return TYPE_E_ELEMENTNOTFOUND;
      // The type information is shared by all pictures, so the caller gets a reference of its own
      // to release.
      shared->AddRef();
      *info = shared;
      return S_OK;
    });
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return GuardAllocation([&]() -> HRESULT {
      ITypeInfo* info = PictureDispTypeInfo();
      if (!info) return TYPE_E_ELEMENTNOTFOUND;
      return DispGetIDsOfNames(info, names, count, ids);
    });
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    // The properties are read-only here. Flags that combine a method call with a property read are
    // accepted, as some callers send both.
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    if (params && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
    VARIANT value;
    std::memset(&value, 0, sizeof value);
    switch (id) {
      case 0:
      // Handle and hPal share a case: only id 0 fills in the handle, so hPal reads as 0, the same
      // answer get_hPal gives.
      case 2: {
        OLE_HANDLE handle = 0;
        if (id == 0) get_Handle(&handle);
        value.vt = VT_I4;
        value.lVal = static_cast<LONG>(handle);
        break;
      }
      case 3:
        value.vt = VT_I2;
        value.iVal = type_;
        break;
      case 4:
        value.vt = VT_I4;
        value.lVal = himetricWidth_;
        break;
      case 5:
        value.vt = VT_I4;
        value.lVal = himetricHeight_;
        break;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
    if (result) *result = value;
    return S_OK;
  }

  // IPersistStream
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_StdPicture;
    return S_OK;
  }
  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT Load(IStream* stream) override {
    return GuardAllocation([&]() -> HRESULT {
      if (!stream) return E_POINTER;
      std::vector<uint8_t> bytes;
      bool persistent = false;
      HRESULT hr = ReadPictureBytes(stream, 0, &bytes, &persistent);
      if (FAILED(hr)) return hr;
      // A persistent form with a byte count of 0 stands for an empty picture. A bare stream with
      // no bytes does not, and goes on to LoadFromBytes.
      if (persistent && bytes.empty()) {
        Clear();
        return S_OK;
      }
      return LoadFromBytes(std::move(bytes));
    });
  }
  HRESULT Save(IStream* stream, BOOL clearDirty) override {
    return GuardAllocation([&]() -> HRESULT {
      if (!stream) return E_POINTER;
      std::vector<uint8_t> encoded;
      const std::vector<uint8_t>* bytes = nullptr;
      HRESULT hr = PersistedFileForm(&encoded, &bytes);
      if (FAILED(hr)) return hr;
      uint8_t header[8];
      std::memcpy(header, kPersistentTag, 4);
      uint32_t count = static_cast<uint32_t>(bytes->size());
      // The count is written low byte first on any machine: 300 bytes (0x12C) become 2C 01 00 00.
      for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<uint8_t>(count >> (8 * i));
      hr = WriteAll(stream, header, sizeof header);
      if (SUCCEEDED(hr)) hr = WriteAll(stream, bytes->data(), bytes->size());
      if (FAILED(hr)) return hr;
      // Reached only when both header and body were written, so a failed save leaves the picture
      // marked as changed.
      if (clearDirty) dirty_ = false;
      return S_OK;
    });
  }
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override {
    return GuardAllocation([&]() -> HRESULT {
      if (!size) return E_POINTER;
      std::vector<uint8_t> encoded;
      const std::vector<uint8_t>* bytes = nullptr;
      // The size is exact rather than an estimate, at the price of a full BMP encoding when there
      // are no source bytes to use. An empty picture needs just the 8-byte header.
      HRESULT hr = PersistedFileForm(&encoded, &bytes);
      if (FAILED(hr)) return hr;
      size->QuadPart = 8 + bytes->size();
      return S_OK;
    });
  }

  // Creation.
  // minWidth and minHeight (0: all) let a JPEG keep fewer pixels than it
  // has, at least that many each way; its size stays that of the whole image.
  HRESULT LoadFromBytes(std::vector<uint8_t> bytes, uint32_t minWidth = 0, uint32_t minHeight = 0) {
    ImageFormat format = SniffFormat(bytes);
    // The sniffer also knows formats such as PCX; a picture object accepts only these three.
    if (format != ImageFormat::Bmp && format != ImageFormat::Jpeg && format != ImageFormat::Gif)
      return CTL_E_INVALIDPICTURE;
    Image image;
    uint32_t fullWidth = 0, fullHeight = 0;
    HRESULT hr = format == ImageFormat::Bmp    ? DecodeBmp(bytes, &image)
                 : format == ImageFormat::Jpeg ? DecodeJpegReduced(bytes, minWidth, minHeight, &image, &fullWidth, &fullHeight)
                                               : DecodeGif(bytes, &image);
    if (FAILED(hr)) return InvalidSource(hr);
    // Only the JPEG decoder can return fewer pixels than the file has and reports the full size
    // itself; for the others the decoded size is the full one.
    if (format != ImageFormat::Jpeg) fullWidth = image.width, fullHeight = image.height;
    std::vector<uint8_t> opacity;
    // A BMP's alpha is not drawn by the platform (it blits the colours); a
    // GIF's transparent colour is.
    if (image.hasAlpha && format == ImageFormat::Gif) {
      opacity.resize(image.PixelCount());
      // Alpha is reduced to drawn or not drawn: 0x80 and above gives 1, 0x7F and below gives 0.
      for (size_t i = 0; i < opacity.size(); ++i) opacity[i] = (image.pixels[i] >> 24) >= 0x80 ? 1 : 0;
    }
    auto bitmap = std::make_shared<CanvasBitmap>();
    bitmap->width = static_cast<int>(image.width);
    bitmap->height = static_cast<int>(image.height);
    bitmap->topDown = true;
    bitmap->storage = std::move(image.pixels);  // the fourth byte is not read
    HBITMAP handle = RegisterBitmap(bitmap);
    // Up to here the old picture is untouched. Calling Clear earlier would lose it when
    // registration fails.
    if (!handle) return E_OUTOFMEMORY;
    Clear();
    type_ = PICTYPE_BITMAP;
    bitmap_ = handle;
    ownsBitmap_ = true;
    source_ = std::move(bytes);
    opacity_ = std::move(opacity);
    // Uses the full size, not the bitmap's, so a reduced JPEG reports the dimensions of the whole
    // image.
    SetSize(static_cast<int>(fullWidth), static_cast<int>(fullHeight));
    dirty_ = false;
    return S_OK;
  }

  HRESULT FromBitmap(HBITMAP bitmap, bool own) {
    std::shared_ptr<CanvasBitmap> pixels = LookupBitmap(bitmap);
    // The lookup only proves the handle and supplies the size; the pixels are not held. On failure
    // ownership has not been taken, so the caller still has to delete the bitmap.
    if (!pixels) return E_INVALIDARG;
    Clear();
    type_ = PICTYPE_BITMAP;
    bitmap_ = bitmap;
    ownsBitmap_ = own;
    SetSize(pixels->width, pixels->height);
    return S_OK;
  }

  // Reads a picture's bytes from a stream: the persistent form's file bytes,
  // or a bare file image. limit bounds the bytes read (0: to the end).
  static HRESULT ReadPictureBytes(IStream* stream, uint64_t limit, std::vector<uint8_t>* bytes,
                                  bool* persistent) {
    *persistent = false;
    // Eight bytes are just enough for the tag and count of the persistent form. A shorter stream
    // is treated as a bare image.
    HRESULT hr = ReadUpTo(stream, limit ? std::min<uint64_t>(limit, 8) : 8, bytes);
    if (FAILED(hr)) return hr;
    if (bytes->size() == 8 && std::memcmp(bytes->data(), kPersistentTag, 4) == 0) {
      uint32_t count = (*bytes)[4] | ((*bytes)[5] << 8) | ((*bytes)[6] << 16) | (static_cast<uint32_t>((*bytes)[7]) << 24);
      *persistent = true;
      bytes->clear();
      // Must return before the next read, because ReadUpTo takes a limit of 0 as everything that
      // remains.
      if (count == 0) return S_OK;
      hr = ReadUpTo(stream, count, bytes);
      if (FAILED(hr)) return hr;
      // Fewer bytes than the header promised means a truncated picture.
      return bytes->size() == count ? S_OK : CTL_E_INVALIDPICTURE;
    }
    // For a bare image the first bytes are already part of the file, and the rest is appended to
    // them. With limit 8 the remainder would be 8 - 8 = 0, which ReadUpTo would read as no limit
    // at all, hence the early return.
    if (limit && bytes->size() >= limit) return S_OK;
    return ReadUpTo(stream, limit ? limit - bytes->size() : 0, bytes);
  }

 private:
  ~Picture() override { Clear(); }

  void Clear() {
    // A borrowed bitmap is only forgotten, never deleted. keepOriginalFormat_ is a setting of the
    // object rather than of its contents, and survives.
    if (ownsBitmap_ && bitmap_) DeleteObject(bitmap_);
    bitmap_ = nullptr;
    ownsBitmap_ = false;
    type_ = PICTYPE_NONE;
    source_.clear();
    opacity_.clear();
    himetricWidth_ = himetricHeight_ = 0;
  }

  void SetSize(int width, int height) {
    int dpi = GetScreenPixelsPerInch();
    // An inch is 2540 HIMETRIC units, so 96 pixels at 96 per inch give 2540. MulDiv keeps a 64-bit
    // product and rounds: 100 pixels give 2645.83, stored as 2646. The result is fixed here and
    // does not follow a later change of the resolution setting.
    himetricWidth_ = MulDiv(width, 2540, dpi);
    himetricHeight_ = MulDiv(height, 2540, dpi);
  }

  // The picture's own file form: its source bytes (not copied), or a BMP
  // file of its pixels encoded into `encoded`.
  HRESULT FileForm(std::vector<uint8_t>* encoded, const std::vector<uint8_t>** form) {
    // An empty picture has no file form, so SaveAsFile fails on it, while the persistent form
    // handles that case before calling here.
    if (type_ == PICTYPE_NONE) return E_FAIL;
    if (!source_.empty() && keepOriginalFormat_) {
      *form = &source_;
      return S_OK;
    }
    *form = encoded;
    std::shared_ptr<CanvasBitmap> pixels = LookupBitmap(bitmap_);
    if (!pixels) return E_FAIL;
    Image image;
    HRESULT hr = image.Allocate(pixels->width, pixels->height);
    if (FAILED(hr)) return hr == E_OUTOFMEMORY ? hr : E_FAIL;
    for (int y = 0; y < pixels->height; ++y) {
      const uint32_t* in = pixels->Row(y);
      uint32_t* out = image.Row(y);
      // The fourth byte of a canvas pixel carries no meaning, so it is forced to opaque. A GIF
      // saved this way loses its transparency.
      for (int x = 0; x < pixels->width; ++x) out[x] = in[x] | 0xFF000000u;
    }
    return EncodeBmp(image, encoded);
  }

  // The file form inside the persistent form: none for an empty picture.
  HRESULT PersistedFileForm(std::vector<uint8_t>* encoded, const std::vector<uint8_t>** form) {
    *form = encoded;
    // An empty picture succeeds with form pointing at the still empty encoded buffer, which Save
    // writes as a count of 0.
    return type_ == PICTYPE_NONE ? S_OK : FileForm(encoded, form);
  }

  SHORT type_ = PICTYPE_NONE;
  HBITMAP bitmap_ = nullptr;
  // Decides whether Clear deletes bitmap_: true for loaded pictures, the caller's choice for
  // wrapped ones.
  bool ownsBitmap_ = false;
  // The file image as loaded. Empty for a wrapped bitmap, after PictureChanged and after
  // TakeFileBytes.
  std::vector<uint8_t> source_;
  std::vector<uint8_t> opacity_;  // one byte per pixel, 0 transparent; empty when opaque
  // Size of the whole image in 0.01 mm, which can stand for more pixels than the bitmap holds.
  LONG himetricWidth_ = 0;
  LONG himetricHeight_ = 0;
  BOOL keepOriginalFormat_ = TRUE;
  bool dirty_ = false;
  // The context last passed to SelectPicture; it is remembered but not owned.
  HDC currentDc_ = nullptr;
};

// Consumes the creation reference. On success the caller's interface keeps the picture alive; if
// riid is not supported, Release destroys it.
HRESULT Hand(Picture* picture, REFIID riid, void** out) {
  HRESULT hr = picture->QueryInterface(riid, out);
  picture->Release();
  return hr;
}

}  // namespace
}  // namespace vantrel::imaging

using vantrel::imaging::Picture;

HRESULT OleLoadPicture(LPSTREAM stream, LONG size, BOOL runMode, REFIID riid, void** out) {
  return OleLoadPictureEx(stream, size, runMode, riid, 0, 0, LP_DEFAULT, out);
}

HRESULT OleLoadPictureEx(LPSTREAM stream, LONG size, BOOL, REFIID riid, DWORD xSizeDesired, DWORD ySizeDesired, DWORD,
                         void** out) {
  return GuardAllocation([&]() -> HRESULT {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!stream) return E_POINTER;
    std::vector<uint8_t> bytes;
    bool persistent = false;
    // Zero and negative sizes both mean reading to the end of the stream.
    HRESULT hr = Picture::ReadPictureBytes(stream, size > 0 ? static_cast<uint64_t>(size) : 0, &bytes, &persistent);
    if (FAILED(hr)) return hr;
    auto* picture = new (std::nothrow) Picture;
    if (!picture) return E_OUTOFMEMORY;
    // A new Picture already is the empty picture, so an empty persistent form needs no loading.
    if (!(persistent && bytes.empty())) {
      // The inner guard turns an allocation failure into an HRESULT here, while picture is still
      // at hand. Left to the outer guard, it would skip the Release below and leak the object.
      hr = GuardAllocation([&] { return picture->LoadFromBytes(std::move(bytes), xSizeDesired, ySizeDesired); });
      if (FAILED(hr)) {
        picture->Release();
        return hr;
      }
    }
    return vantrel::imaging::Hand(picture, riid, out);
  });
}

HRESULT OleLoadPicturePath(LPOLESTR path, IUnknown*, DWORD, OLE_COLOR, REFIID riid, void** out) {
  return GuardAllocation([&]() -> HRESULT {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!path || !*path) return E_INVALIDARG;
    std::u16string_view text(path);
    // A file URL names the same file.
    constexpr std::u16string_view kFileUrl = u"file://";
    if (text.size() > kFileUrl.size() &&
        std::equal(kFileUrl.begin(), kFileUrl.end(), text.begin(),
                   [](char16_t a, char16_t b) { return a == b || (a >= u'A' && a <= u'Z' && a + 32 == b); }))
      text.remove_prefix(kFileUrl.size());
    std::string osPath = ResolvePathForOs(text);
    // Successful calls do not reset errno, so an old value could be mistaken for the reason this
    // open failed.
    errno = 0;
    std::ifstream file(osPath, std::ios::binary);
    if (!file) {
      // Why the file did not open: missing, not readable, a folder, ...
      if (errno != 0) return HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno, osPath));
      // Without an errno the cause is narrowed down by the parent folder: if it exists, or the
      // path has none, the file is missing, otherwise the path is.
      std::error_code error;
      auto parent = std::filesystem::path(osPath).parent_path();
      bool folder = parent.empty() || std::filesystem::is_directory(parent, error);
      return HRESULT_FROM_WIN32(folder ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    }
    std::vector<uint8_t> bytes;
    file.seekg(0, std::ios::end);
    std::streamoff length = file.tellg();
    // tellg answers -1 when the position cannot be told.
    if (length < 0) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    if (static_cast<uint64_t>(length) > 0xFFFFFFFFu) return CTL_E_INVALIDPICTURE;
    bytes.resize(static_cast<size_t>(length));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), length);
    if (!file) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    auto* picture = new (std::nothrow) Picture;
    if (!picture) return E_OUTOFMEMORY;
    // Guarded separately so that the picture is released when memory runs out during decoding.
    HRESULT hr = GuardAllocation([&] { return picture->LoadFromBytes(std::move(bytes)); });
    if (FAILED(hr)) {
      picture->Release();
      return hr;
    }
    return vantrel::imaging::Hand(picture, riid, out);
  });
}

HRESULT OleCreatePictureIndirect(LPPICTDESC desc, REFIID riid, BOOL own, void** out) {
  return GuardAllocation([&]() -> HRESULT {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The description must reach through the bitmap members, whichever type it names, before any
    // of them is read. A null description skips the check and gives an empty picture.
    if (desc && desc->cbSizeofstruct < offsetof(PICTDESC, bmp) + sizeof(desc->bmp)) return E_INVALIDARG;
    auto* picture = new (std::nothrow) Picture;
    if (!picture) return E_OUTOFMEMORY;
    // picType is unsigned, so the -1 of PICTYPE_UNINITIALIZED is compared as 0xFFFFFFFF. It is
    // treated like PICTYPE_NONE.
    if (desc && desc->picType != static_cast<UINT>(PICTYPE_NONE) &&
        desc->picType != static_cast<UINT>(PICTYPE_UNINITIALIZED)) {
      HRESULT hr = desc->picType == static_cast<UINT>(PICTYPE_BITMAP) ? picture->FromBitmap(desc->bmp.hbitmap, own)
                                                                      : E_NOTIMPL;  // icons and metafiles
      if (FAILED(hr)) {
        picture->Release();
        return hr;
      }
    }
    return vantrel::imaging::Hand(picture, riid, out);
  });
}
