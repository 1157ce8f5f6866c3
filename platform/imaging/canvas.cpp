// The raster canvas: GDI handles, device contexts, bitmaps and brushes.
#include "platform/imaging/canvas.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "platform/com/guarded_call.h"

namespace vantrel::imaging {
namespace {

// The GDI calls answer null (or 0) for every failure, that of memory too.
template <class Result, class Body>
Result NullWithoutMemory(Body&& body) {
  Result result{};
  // The body's answer travels through `result`, because the guard itself reports only an HRESULT.
  if (FAILED(GuardAllocation([&] { result = body(); }))) return Result{};
  return result;
}

enum class Kind { DeviceContext, Bitmap, Brush };

// One record serves all three kinds, and only the fields listed under its own kind mean anything.
// Pixels are held through a shared pointer, so they can outlive the handle.
struct GdiObject {
  Kind kind = Kind::Bitmap;
  // Made once by EnsureStock; DeleteObject and DeleteDC refuse it.
  bool stock = false;
  // Bitmaps.
  std::shared_ptr<CanvasBitmap> bitmap;
  // The context holding this bitmap, or null. While set, the bitmap can be neither deleted nor
  // selected into another context. It stays null for the stock bitmap.
  HDC selectedInto = nullptr;
  // Brushes.
  COLORREF color = 0;
  bool hollow = false;
  // Device contexts.
  bool screen = false;
  HGDIOBJ selectedBitmap = nullptr;
  HGDIOBJ selectedBrush = nullptr;
};

GdiObject Make(Kind kind) {
  GdiObject object;
  object.kind = kind;
  return object;
}

// Handles are numbers that fit 32 bits; the low bits are never 0 so no
// handle looks like a small integer misused as one.
class HandleTable {
 public:
  // The methods do not lock. A caller holds this mutex from before its first call until it has
  // finished with any pointer Find returned.
  std::mutex mutex;

  HGDIOBJ Add(GdiObject object) {
    uintptr_t value;
    do {
      // Numbers advance by 4 and start over near the 31-bit limit; the loop then skips those still
      // in use.
      next_ = next_ >= 0x7FFFFFF0u ? 0x100u : next_ + 4;
      value = next_;
    } while (objects_.count(value));
    objects_.emplace(value, std::move(object));
    return reinterpret_cast<HGDIOBJ>(value);
  }
  // The pointer stays good while other objects are added, as unordered_map does not move its
  // elements, but not after Remove.
  GdiObject* Find(HGDIOBJ handle) {
    auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
    return it == objects_.end() ? nullptr : &it->second;
  }
  GdiObject* Find(HGDIOBJ handle, Kind kind) {
    GdiObject* object = Find(handle);
    return object && object->kind == kind ? object : nullptr;
  }
  void Remove(HGDIOBJ handle) { objects_.erase(reinterpret_cast<uintptr_t>(handle)); }

  HDC Screen() {
    EnsureStock();
    return screen_;
  }
  HGDIOBJ Stock(int index) {
    EnsureStock();
    return index >= 0 && index <= NULL_BRUSH ? brushes_[index] : nullptr;
  }
  HGDIOBJ DefaultBitmap() {
    EnsureStock();
    return defaultBitmap_;
  }

 private:
  void EnsureStock() {
    if (screen_) return;
    // The screen's context is set last: it marks the stock objects as made,
    // and an allocation that fails on the way leaves them to be made again.
    GdiObject screen = Make(Kind::DeviceContext);
    screen.stock = true;
    screen.screen = true;
    HDC screenContext = static_cast<HDC>(Add(screen));
    // In the order of the stock brush indexes, white to black. The last entry only fills the slot
    // of the hollow brush, whose color is not used.
    const COLORREF colors[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                               RGB(64, 64, 64), RGB(0, 0, 0), 0};
    for (int i = 0; i <= NULL_BRUSH; ++i) {
      GdiObject brush = Make(Kind::Brush);
      brush.stock = true;
      brush.color = colors[i];
      brush.hollow = i == NULL_BRUSH;
      brushes_[i] = Add(brush);
    }
    // A single pixel, which each new memory context holds until a real bitmap is selected.
    GdiObject bitmap = Make(Kind::Bitmap);
    bitmap.stock = true;
    bitmap.bitmap = std::make_shared<CanvasBitmap>();
    bitmap.bitmap->width = bitmap.bitmap->height = 1;
    bitmap.bitmap->storage = AllocatePixels(1, true);
    defaultBitmap_ = Add(bitmap);
    screen_ = screenContext;
  }

  std::unordered_map<uintptr_t, GdiObject> objects_;
  uintptr_t next_ = 0x100;
  HDC screen_ = nullptr;
  HGDIOBJ brushes_[NULL_BRUSH + 1] = {};
  HGDIOBJ defaultBitmap_ = nullptr;
};

HandleTable& Table() {
  // Initialization of a local static happens once even if threads race for it, and since no
  // destructor runs, calls made during shutdown still find the table.
  static HandleTable* table = new HandleTable;  // lives to the end of the process
  return *table;
}

// Zero means the setting has not been read yet.
std::atomic<int> screenPixelsPerInch{0};

int ReadScreenSetting() {
  const char* value = std::getenv("VANTREL_SCREEN_DPI");
  if (value) {
    char* end = nullptr;
    long number = std::strtol(value, &end, 10);
    // The whole text must be a number from 1 to 10000; "120dpi" stops at the d and falls back to
    // 96.
    if (end != value && *end == '\0' && number > 0 && number <= 10000) return static_cast<int>(number);
  }
  return 96;
}

// Answers null for an empty size, one above the pixel limit or missing storage; RegisterBitmap
// passes that null on.
std::shared_ptr<CanvasBitmap> NewBitmap(int width, int height, bool topDown, bool dibSection) {
  if (width <= 0 || height <= 0) return nullptr;
  // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass the test.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > PixelLimit()) return nullptr;
  auto bitmap = std::make_shared<CanvasBitmap>();
  bitmap->width = width;
  bitmap->height = height;
  bitmap->topDown = topDown;
  bitmap->dibSection = dibSection;
  bitmap->storage = AllocatePixels(static_cast<size_t>(width) * static_cast<size_t>(height), true);
  if (!bitmap->storage) return nullptr;
  return bitmap;
}

}  // namespace

// Takes the table's lock itself, so it must not be called with the lock held. A null bitmap gives
// a null handle, which lets callers pass NewBitmap's result straight in.
HBITMAP RegisterBitmap(std::shared_ptr<CanvasBitmap> bitmap) {
  return NullWithoutMemory<HBITMAP>([&]() -> HBITMAP {
    if (!bitmap) return nullptr;
    GdiObject object = Make(Kind::Bitmap);
    object.bitmap = std::move(bitmap);
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    return static_cast<HBITMAP>(table.Add(std::move(object)));
  });
}

// Returns a share in the bitmap, so its pixels remain valid after the lock is released, even if
// another thread deletes the handle.
std::shared_ptr<CanvasBitmap> LookupBitmap(HGDIOBJ handle) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  GdiObject* object = table.Find(handle, Kind::Bitmap);
  return object ? object->bitmap : nullptr;
}

// Null has two meanings told apart by `ok`: true for the screen, which has no pixels here, and
// false for a handle that is not a device context.
std::shared_ptr<CanvasBitmap> DeviceContextTarget(HDC dc, bool* ok) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  GdiObject* object = table.Find(dc, Kind::DeviceContext);
  *ok = object != nullptr;
  if (!object || object->screen) return nullptr;
  GdiObject* bitmap = table.Find(object->selectedBitmap, Kind::Bitmap);
  return bitmap ? bitmap->bitmap : nullptr;
}

}  // namespace vantrel::imaging

using namespace vantrel::imaging;

HDC GetDC(HWND window) {
  return NullWithoutMemory<HDC>([&]() -> HDC {
    // Only the screen as a whole is served, through one shared context; any window handle is
    // refused.
    if (window) return nullptr;
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    return table.Screen();
  });
}

int ReleaseDC(HWND window, HDC dc) {
  return NullWithoutMemory<int>([&]() -> int {
    if (window) return 0;
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    // Nothing is freed, as the screen context is shared; the answer only says whether the handle
    // was that one.
    return dc == table.Screen() ? 1 : 0;
  });
}

HDC CreateCompatibleDC(HDC dc) {
  return NullWithoutMemory<HDC>([&]() -> HDC {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    // Null asks for a context compatible with the screen; anything else must be a live context.
    if (dc && !table.Find(dc, Kind::DeviceContext)) return nullptr;
    GdiObject object = Make(Kind::DeviceContext);
    object.selectedBitmap = table.DefaultBitmap();
    object.selectedBrush = table.Stock(WHITE_BRUSH);
    return static_cast<HDC>(table.Add(object));
  });
}

BOOL DeleteDC(HDC dc) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  GdiObject* object = table.Find(dc, Kind::DeviceContext);
  if (!object || object->stock) return FALSE;
  // Letting go of the bitmap allows it to be deleted or selected elsewhere; otherwise it would
  // stay tied to a context that is gone.
  if (GdiObject* bitmap = table.Find(object->selectedBitmap, Kind::Bitmap)) bitmap->selectedInto = nullptr;
  table.Remove(dc);
  return TRUE;
}

int GetDeviceCaps(HDC dc, int index) {
  bool ok = false;
  std::shared_ptr<CanvasBitmap> target = DeviceContextTarget(dc, &ok);
  if (!ok) return 0;
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
      return GetScreenPixelsPerInch();
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    case HORZRES:
      // A memory context reports the size of its selected bitmap, the screen a fixed 1920 by 1080.
      return target ? target->width : 1920;
    case VERTRES:
      return target ? target->height : 1080;
    default:
      return 0;
  }
}

// The context is only checked for being valid; the bitmap is 32-bit and top-down whatever its
// target looks like.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  return NullWithoutMemory<HBITMAP>([&]() -> HBITMAP {
    bool ok = false;
    DeviceContextTarget(dc, &ok);
    if (!ok) return nullptr;
    // DeviceContextTarget has released the lock by now, which matters because RegisterBitmap takes
    // it again and the mutex is not recursive.
    return RegisterBitmap(NewBitmap(width, height, true, false));
  });
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  return NullWithoutMemory<HBITMAP>([&]() -> HBITMAP {
    // Cleared first, so each failure below leaves the caller with a null pointer.
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS || section) return nullptr;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 || header.biBitCount != 32 ||
        header.biCompression != BI_RGB || header.biWidth <= 0 || header.biHeight == 0 ||
        header.biHeight == INT32_MIN)
      return nullptr;
    // A negative height asks for top-down rows; the bitmap keeps the absolute value and the flag.
    bool topDown = header.biHeight < 0;
    auto bitmap = NewBitmap(header.biWidth, topDown ? -header.biHeight : header.biHeight, topDown, true);
    if (!bitmap) return nullptr;
    // Fetched before the bitmap is moved away. The memory itself does not move, so the address
    // still holds afterwards.
    void* storage = bitmap->storage.get();
    HBITMAP handle = RegisterBitmap(std::move(bitmap));
    // If registration failed, the bitmap and its storage are gone, so the address is not handed
    // out.
    if (handle && bits) *bits = storage;
    return handle;
  });
}

HBRUSH CreateSolidBrush(COLORREF color) {
  return NullWithoutMemory<HBRUSH>([&]() -> HBRUSH {
    GdiObject object = Make(Kind::Brush);
    object.color = color & 0x00FFFFFF;
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    return static_cast<HBRUSH>(table.Add(object));
  });
}

HGDIOBJ GetStockObject(int index) {
  return NullWithoutMemory<HGDIOBJ>([&]() -> HGDIOBJ {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    return table.Stock(index);
  });
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ handle) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  GdiObject* context = table.Find(dc, Kind::DeviceContext);
  GdiObject* object = table.Find(handle);
  if (!context || !object || object->kind == Kind::DeviceContext) return nullptr;
  // Brushes are not tied to one context, so one may be selected into several, the screen's
  // included.
  if (object->kind == Kind::Brush) return std::exchange(context->selectedBrush, handle);
  if (context->screen) return nullptr;
  // Selecting the current bitmap again must succeed, though the next test would take it for one in
  // use.
  if (context->selectedBitmap == handle) return handle;
  if (object->selectedInto && !object->stock) return nullptr;  // selected elsewhere
  HGDIOBJ previous = context->selectedBitmap;
  if (GdiObject* old = table.Find(previous, Kind::Bitmap)) old->selectedInto = nullptr;
  // The stock bitmap may sit in many contexts at once, so it is not marked as taken.
  if (!object->stock) object->selectedInto = dc;
  context->selectedBitmap = handle;
  // The caller selects this handle back to free its own bitmap before deleting it.
  return previous;
}

BOOL DeleteObject(HGDIOBJ handle) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  GdiObject* object = table.Find(handle);
  if (!object || object->stock || object->kind == Kind::DeviceContext) return FALSE;
  // A selected bitmap must first be replaced in its context, or the context deleted.
  if (object->kind == Kind::Bitmap && object->selectedInto) return FALSE;
  table.Remove(handle);
  return TRUE;
}

// Describes bitmaps only; brushes and contexts answer 0. A null buffer asks for the size needed.
int GetObjectW(HGDIOBJ handle, int size, void* buffer) {
  std::shared_ptr<CanvasBitmap> bitmap = LookupBitmap(handle);
  if (!bitmap) return 0;
  BITMAP bm{};
  bm.bmWidth = bitmap->width;
  bm.bmHeight = bitmap->height;
  bm.bmWidthBytes = bitmap->width * 4;
  bm.bmPlanes = 1;
  bm.bmBitsPixel = 32;
  // Only a DIB section shows where its pixels are.
  bm.bmBits = bitmap->dibSection ? bitmap->storage.get() : nullptr;
  // A buffer too small for DIBSECTION falls through and gets the plain BITMAP part if that fits.
  if (bitmap->dibSection && (!buffer || size >= static_cast<int>(sizeof(DIBSECTION)))) {
    if (!buffer) return sizeof(DIBSECTION);
    DIBSECTION ds{};
    ds.dsBm = bm;
    ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
    ds.dsBmih.biWidth = bitmap->width;
    ds.dsBmih.biHeight = bitmap->topDown ? -bitmap->height : bitmap->height;
    ds.dsBmih.biPlanes = 1;
    ds.dsBmih.biBitCount = 32;
    ds.dsBmih.biCompression = BI_RGB;
    ds.dsBmih.biSizeImage = static_cast<DWORD>(bm.bmWidthBytes) * static_cast<DWORD>(bitmap->height);
    std::memcpy(buffer, &ds, sizeof ds);
    return sizeof(DIBSECTION);
  }
  if (!buffer) return sizeof(BITMAP);
  if (size < static_cast<int>(sizeof(BITMAP))) return 0;
  std::memcpy(buffer, &bm, sizeof bm);
  return sizeof(BITMAP);
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  COLORREF color;
  {
    // The lock ends with this block, because DeviceContextTarget takes the same one.
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    GdiObject* object = table.Find(brush, Kind::Brush);
    if (!object) return 0;
    if (object->hollow) return 1;
    color = object->color;
  }
  bool ok = false;
  std::shared_ptr<CanvasBitmap> target = DeviceContextTarget(dc, &ok);
  if (!ok) return 0;
  // Filling the screen succeeds without drawing.
  if (!target) return 1;
  // Clipped to the bitmap, with right and bottom exclusive; an empty or reversed rectangle runs no
  // loop.
  int left = std::max<LONG>(rect->left, 0), right = std::min<LONG>(rect->right, target->width);
  int top = std::max<LONG>(rect->top, 0), bottom = std::min<LONG>(rect->bottom, target->height);
  // COLORREF keeps red in its low byte and the pixels keep blue there: RGB(0x12, 0x34, 0x56) is
  // 0x563412 and becomes 0x123456.
  uint32_t pixel = GetBValue(color) | (GetGValue(color) << 8) | (GetRValue(color) << 16);
  for (int y = top; y < bottom; ++y) {
    uint32_t* row = target->Row(y);
    for (int x = left; x < right; ++x) row[x] = pixel;
  }
  return 1;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  bool ok = false;
  std::shared_ptr<CanvasBitmap> target = DeviceContextTarget(dc, &ok);
  // The target is null both for the screen and for a bad handle, so both answer CLR_INVALID.
  if (!target || x < 0 || y < 0 || x >= target->width || y >= target->height) return CLR_INVALID;
  uint32_t p = target->Row(y)[x];
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  bool ok = false;
  std::shared_ptr<CanvasBitmap> target = DeviceContextTarget(dc, &ok);
  if (!target || x < 0 || y < 0 || x >= target->width || y >= target->height) return CLR_INVALID;
  target->Row(y)[x] = GetBValue(color) | (GetGValue(color) << 8) | (GetRValue(color) << 16);
  // Returned without the top byte, which the pixel did not take either.
  return color & 0x00FFFFFF;
}

int GetDIBits(HDC dc, HBITMAP handle, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
  bool ok = false;
  DeviceContextTarget(dc, &ok);
  std::shared_ptr<CanvasBitmap> bitmap = LookupBitmap(handle);
  if (!ok || !bitmap || !info || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER))
    return 0;
  BITMAPINFOHEADER& header = info->bmiHeader;
  // Without a buffer the call only fills in the header, from which a caller can size one.
  if (!bits) {
    header.biWidth = bitmap->width;
    header.biHeight = bitmap->height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(bitmap->width) * 4 * static_cast<DWORD>(bitmap->height);
    return bitmap->height;
  }
  // Rows are copied as they are, with no scaling or conversion, so format and width must match the
  // bitmap.
  if (header.biBitCount != 32 || header.biCompression != BI_RGB || header.biWidth != bitmap->width ||
      header.biHeight == 0 || header.biHeight == INT32_MIN)
    return 0;
  bool topDown = header.biHeight < 0;
  int height = std::min(topDown ? -header.biHeight : header.biHeight, bitmap->height);
  // Also keeps the subtraction in the next line from wrapping.
  if (start >= static_cast<UINT>(height)) return 0;
  UINT count = std::min<UINT>(lines, static_cast<UINT>(height) - start);
  auto* out = static_cast<uint32_t*>(bits);
  for (UINT i = 0; i < count; ++i) {
    // Scan line numbers count from the bottom for a bottom-up request.
    UINT line = start + i;
    int y = topDown ? static_cast<int>(line) : bitmap->height - 1 - static_cast<int>(line);
    std::memcpy(out + static_cast<size_t>(i) * bitmap->width, bitmap->Row(y), static_cast<size_t>(bitmap->width) * 4);
  }
  return static_cast<int>(count);
}

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  int64_t product = static_cast<int64_t>(number) * numerator;
  int64_t divisor = denominator;
  // With a positive divisor, the sign of the product alone decides which way to round.
  if (divisor < 0) {
    product = -product;
    divisor = -divisor;
  }
  // Rounds halves away from zero: 5 / 2 gives (5 + 1) / 2 = 3, and -5 / 2 gives -3.
  int64_t result = product >= 0 ? (product + divisor / 2) / divisor : (product - divisor / 2) / divisor;
  // INT32_MIN counts as overflow too. As -1 is also a valid result, a caller cannot tell the two
  // apart.
  if (result > INT32_MAX || result < -INT32_MAX) return -1;
  return static_cast<int>(result);
}

int GetScreenPixelsPerInch() {
  int value = screenPixelsPerInch.load();
  if (value == 0) {
    value = ReadScreenSetting();
    int expected = 0;
    // If another thread stored a value in the meantime, the exchange fails and `expected` holds
    // that value, so all callers agree.
    if (!screenPixelsPerInch.compare_exchange_strong(expected, value)) value = expected;
  }
  return value;
}

void SetScreenPixelsPerInch(int pixelsPerInch) {
  // Zero or a negative number drops an earlier override and reads the environment again.
  screenPixelsPerInch.store(pixelsPerInch > 0 ? pixelsPerInch : ReadScreenSetting());
}
