// Cursors, icons and bitmaps from modules (and the stock ones), the cursor
// shown, carets, and the process clipboard.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <memory>

#include "gdi/display.h"
#include "readers.h"
#include "win32/files.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/strings.h"
#include "win32/sync.h"
#include "wm.h"

// Cursor and icon handles point at these records.
struct HICON__ {
  int stockId = 0;
  // Part of the lookup key, because cursor and icon ids overlap: 32513 is the I-beam as a cursor
  // and the cross sign as an icon.
  bool icon = false;
  HMODULE module = nullptr;
  // In the form NameKey gives; empty for stock images.
  std::u16string name;
  qvuser::CursorImage image;
  bool shared = true;
};

namespace qvuser {
namespace {

// Records are added but not removed, so a handle once given out stays valid for the rest of the
// process.
struct Images {
  std::list<HICON__> cursors;  // stable addresses
  HCURSOR current = nullptr;
  int showCount = 0;
};

Images& I() {
  static Images* i = new Images;
  return *i;
}

// Brings the ways of naming a resource to one key: the number 101 and the string "#101" both give
// "#101", and "arrow" gives "ARROW". Without this the same image would be cached twice.
std::u16string NameKey(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) return u"#" + QvUtf8ToUtf16(std::to_string(reinterpret_cast<ULONG_PTR>(name)));
  std::u16string k(name);
  if (!k.empty() && k[0] == u'#') return k;
  for (auto& c : k)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return k;
}

// Pixel art of the stock cursors and icons, 32 x 32, drawn once.
CursorImage StockImage(int id, bool icon) {
  CursorImage img;
  img.width = img.height = 32;
  img.argb.assign(32 * 32, 0);
  // Drops points outside the image and sets full alpha, which is what tells a black pixel (colour
  // 0) from an untouched, transparent one.
  auto put = [&](int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < 32 && y < 32) img.argb[static_cast<size_t>(y) * 32 + x] = 0xFF000000u | c;
  };
  if (icon) {
    // A disc with a sign: red for errors, yellow for warnings, blue otherwise.
    uint32_t fill = id == 32513 ? 0xD00000 : id == 32515 ? 0xF0C000 : 0x2050C0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        // The centre lies between pixels 15 and 16, which keeps the disc symmetric in an
        // even-sized image.
        double dx = x - 15.5, dy = y - 15.5;
        if (dx * dx + dy * dy <= 15 * 15) put(x, y, fill);
      }
    // Twelve steps give strokes from row 10 to 21 for the cross, each two pixels wide, or a bar
    // twelve rows high.
    for (int k = 0; k < 12; ++k) {
      if (id == 32513) {  // a cross
        put(10 + k, 10 + k, 0xFFFFFF);
        put(11 + k, 10 + k, 0xFFFFFF);
        put(21 - k, 10 + k, 0xFFFFFF);
        put(22 - k, 10 + k, 0xFFFFFF);
      } else {  // a bar and a dot: "!" or "i"
        for (int t = 14; t < 18; ++t) put(t, (id == 32516 || id == 32514) ? 13 + k : 7 + k, 0xFFFFFF);
      }
    }
    // The dot takes rows 8 to 10, above a bar that starts at row 13 ("i"), or rows 22 to 24, below
    // a bar that ends at row 18 ("!").
    for (int t = 14; t < 18; ++t)
      for (int u = 0; u < 3; ++u) put(t, (id == 32516 || id == 32514) ? 8 + u : 22 + u, 0xFFFFFF);
    return img;
  }
  switch (id) {
    case 32513:  // I-beam
      img.hotspot = POINT{8, 8};
      for (int y = 1; y < 16; ++y) put(8, y, 0);
      for (int x = 6; x < 11; ++x) {
        put(x, 0, 0);
        put(x, 16, 0);
      }
      break;
    case 32515:  // cross
      img.hotspot = POINT{8, 8};
      for (int k = 0; k < 17; ++k) {
        put(k, 8, 0);
        put(8, k, 0);
      }
      break;
    case 32514:  // hourglass
      img.hotspot = POINT{8, 10};
      for (int y = 0; y < 20; ++y) {
        // Half the width of the row: 8 at the top, 1 at row 9, 0 at row 10 and 7 at row 19. The
        // neck therefore falls on the hotspot.
        int half = y < 10 ? 8 - y * 8 / 10 : (y - 10) * 8 / 10;
        for (int x = 8 - half; x <= 8 + half; ++x) put(x, y, (x == 8 - half || x == 8 + half || y == 0 || y == 19) ? 0 : 0xFFFFFF);
      }
      break;
    case 32649:  // hand
      img.hotspot = POINT{5, 0};
      for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 14; ++x) {
          // Finger and palm overlap in row 7. That row is drawn as the palm's dark upper edge
          // except where the finger joins it.
          bool finger = x >= 4 && x <= 6 && y < 8, palm = y >= 7 && y < 18 && x >= 1 && x <= 12;
          if (finger || palm) put(x, y, (x == 4 || x == 6 || x == 1 || x == 12 || y == 17 || (y == 7 && !finger)) ? 0 : 0xFFFFFF);
        }
      break;
    default:  // the arrow, for every other stock cursor too
      // Row y holds y + 1 pixels up to a width of 12, which makes a triangle with an upright left
      // side.
      for (int y = 0; y < 17; ++y)
        for (int x = 0; x <= y && x < 12; ++x) put(x, y, (x == 0 || x == y || y == 16) ? 0 : 0xFFFFFF);
      break;
  }
  return img;
}

// Draws an image on the first request only; later requests for the same id and kind return the
// same handle, so handles can be compared.
HICON__* Stock(int id, bool icon) {
  for (HICON__& c : I().cursors)
    if (c.stockId == id && c.icon == icon && !c.module) return &c;
  HICON__ c;
  c.stockId = id;
  c.icon = icon;
  c.image = StockImage(id, icon);
  I().cursors.push_back(std::move(c));
  // The handle is the address of the record in the list, not of the local one, and later
  // insertions do not move it.
  return &I().cursors.back();
}

// A cursor or icon resource of a module: its group directory, then the
// image closest to 32 x 32.
HICON__* FromModule(HMODULE module, LPCWSTR name, bool icon) {
  std::u16string key = NameKey(name);
  // A hit avoids reading the resources again. Failed loads are not stored, so they are tried
  // afresh next time.
  for (HICON__& c : I().cursors)
    if (c.module == module && c.name == key && c.icon == icon) return &c;
  HRSRC group = FindResourceW(module, name, icon ? MAKEINTRESOURCEW(14) : MAKEINTRESOURCEW(12));
  if (!group) return nullptr;
  std::vector<GroupEntry> entries;
  if (!ReadGroupDirectory(LockResource(LoadResource(module, group)), SizeofResource(module, group), !icon, &entries)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // Relies on ReadGroupDirectory succeeding only with at least one entry.
  const GroupEntry* best = &entries[0];
  // Only widths are compared, and a tie keeps the earlier entry: of 16 and 48, both 16 away from
  // 32, the one listed first wins.
  for (const GroupEntry& e : entries)
    if (std::abs(e.width - 32) < std::abs(best->width - 32)) best = &e;
  HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(best->id), icon ? RT_ICON : RT_CURSOR);
  if (!image) return nullptr;
  HICON__ c;
  if (!ReadCursorImage(LockResource(LoadResource(module, image)), SizeofResource(module, image), !icon, &c.image)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  c.module = module;
  c.name = key;
  c.icon = icon;
  I().cursors.push_back(std::move(c));
  return &I().cursors.back();
}

// Compares addresses without reading through h, so it can test a value that is not one of our
// handles. Callers use it before they touch the record.
bool Known(HICON h) {
  for (HICON__& c : I().cursors)
    if (&c == h) return true;
  return false;
}

HANDLE LoadImageFile(LPCWSTR path, UINT type, UINT flags) {
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return nullptr;
  DWORD size = GetFileSize(f, nullptr);
  // A file of unknown size or above 64 MiB gets an empty buffer, which makes ok false below
  // without a read.
  std::vector<uint8_t> bytes(size == INVALID_FILE_SIZE || size > (64u << 20) ? 0 : size);
  DWORD got = 0;
  bool ok = !bytes.empty() && ReadFile(f, bytes.data(), size, &got, nullptr) && got == size;
  CloseHandle(f);
  // Only bitmaps are loaded from files. The size is checked before the signature, and all of these
  // failures report the same error.
  if (!ok || type != IMAGE_BITMAP || size < sizeof(BITMAPFILEHEADER) || bytes[0] != 'B' || bytes[1] != 'M') {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  BITMAPFILEHEADER fh;
  std::memcpy(&fh, bytes.data(), sizeof fh);
  // What follows the file header has the layout of a bitmap resource, so the same decoder serves
  // both.
  const size_t at = sizeof fh;
  HBITMAP b = QvBitmapFromPackedDib(bytes.data() + at, bytes.size() - at, (flags & LR_CREATEDIBSECTION) != 0);
  if (b) QvSetBitmapOrigin(b, QvBitmapOrigin{nullptr, path});
  return b;
}

// Handles stored here belong to the clipboard and are released with GlobalFree. The data outlasts
// closing; the open flag only controls access.
struct Clipboard {
  bool open = false;
  std::map<UINT, HANDLE> data;
};

Clipboard& C() {
  static Clipboard* c = new Clipboard;
  return *c;
}

}  // namespace

HCURSOR CurrentCursor() { return I().current; }

// The cursor list is left alone, so handles that callers still hold remain known after a reset.
void ResetImages() {
  I().current = nullptr;
  for (auto& [format, h] : C().data) GlobalFree(h);
  C().data.clear();
  C().open = false;
}

}  // namespace qvuser

using namespace qvuser;

QvCursorInfo QvUiCursor() {
  QvCursorInfo info;
  HCURSOR h = I().current;
  info.handle = h;
  // SetCursor stores whatever it is given, so the record is read only for a known handle. Any
  // other is still reported, with the remaining fields at their defaults.
  if (h && Known(h)) {
    info.stockId = h->stockId;
    info.module = h->module;
    info.name = h->name;
  }
  return info;
}

// The pixels of a cursor for the presenter.
const CursorImage* QvCursorPixels(HCURSOR h) { return h && Known(h) ? &h->image : nullptr; }

extern "C" {

HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
  if (!lpCursorName) return nullptr;
  if (!hInstance) {
    if (!IS_INTRESOURCE(lpCursorName)) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(lpCursorName));
    // Every id inside the range succeeds; those without a drawing of their own get the arrow's
    // picture under their own id.
    if (id < 32512 || id > 32651) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    return Stock(id, false);
  }
  return FromModule(hInstance, lpCursorName, false);
}

HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  if (!lpIconName) return nullptr;
  // Without a module only the stock icons remain, and those are named by number.
  if (!hInstance) {
    if (!IS_INTRESOURCE(lpIconName)) return nullptr;
    int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(lpIconName));
    if (id < 32512 || id > 32518) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    return Stock(id, true);
  }
  return FromModule(hInstance, lpIconName, true);
}

// Unlike cursors, bitmaps are not looked up among earlier loads: each call decodes the resource
// again and notes the module and name it came from.
HBITMAP WINAPI LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName) {
  if (!lpBitmapName) return nullptr;
  HRSRC r = FindResourceW(hInstance, lpBitmapName, RT_BITMAP);
  if (!r) return nullptr;
  HBITMAP b = QvBitmapFromPackedDib(LockResource(LoadResource(hInstance, r)), SizeofResource(hInstance, r), false);
  if (b) QvSetBitmapOrigin(b, QvBitmapOrigin{hInstance, NameKey(lpBitmapName)});
  return b;
}

// The requested width and height are ignored, so the image keeps its stored size.
HANDLE WINAPI LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int, int, UINT fuLoad) {
  if (!name) return nullptr;
  // Tested first, because name is then a path and not a resource name.
  if (fuLoad & LR_LOADFROMFILE) return LoadImageFile(name, type, fuLoad);
  switch (type) {
    case IMAGE_BITMAP: {
      HRSRC r = FindResourceW(hInst, name, RT_BITMAP);
      if (!r) return nullptr;
      HBITMAP b = QvBitmapFromPackedDib(LockResource(LoadResource(hInst, r)), SizeofResource(hInst, r),
                                        (fuLoad & LR_CREATEDIBSECTION) != 0);
      if (b) QvSetBitmapOrigin(b, QvBitmapOrigin{hInst, NameKey(name)});
      return b;
    }
    // Goes through the cached loader, so repeated loads give the same handle.
    case IMAGE_CURSOR: return LoadCursorW(hInst, name);
    case IMAGE_ICON: return LoadIconW(hInst, name);
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

// Null is accepted and leaves no current cursor. The previous handle is returned so that a caller
// can put it back.
HCURSOR WINAPI SetCursor(HCURSOR hCursor) {
  HCURSOR old = I().current;
  I().current = hCursor;
  return old;
}

HCURSOR WINAPI GetCursor() { return I().current; }

// Returns the new count, which starts at 0, so a first hide gives -1. The current cursor handle is
// not affected.
int WINAPI ShowCursor(BOOL bShow) { return bShow ? ++I().showCount : --I().showCount; }

// Frees nothing, since a later load may return the same record; the result only says whether the
// handle is known. DestroyIcon does the same.
BOOL WINAPI DestroyCursor(HCURSOR hCursor) { return Known(hCursor); }
BOOL WINAPI DestroyIcon(HICON hIcon) { return Known(hIcon); }

BOOL WINAPI DrawIconEx(HDC hdc, int x, int y, HICON hIcon, int cx, int cy, UINT, HBRUSH, UINT) {
  if (!hIcon || !Known(hIcon)) return FALSE;
  const CursorImage& img = hIcon->image;
  // Zero or negative means the image's own size, which DrawIcon relies on.
  if (cx <= 0) cx = img.width;
  if (cy <= 0) cy = img.height;
  // Through a mask and a colour image, as the platform draws icons.
  HDC mem = CreateCompatibleDC(hdc);
  HBITMAP mask = CreateBitmap(img.width, img.height, 1, 1, nullptr);
  HBITMAP color = CreateCompatibleBitmap(hdc, img.width, img.height);
  HGDIOBJ old = SelectObject(mem, mask);
  // The mask is black where the icon covers and white where it is transparent. Any alpha above
  // zero counts as fully covering; there is no blending.
  for (int j = 0; j < img.height; ++j)
    for (int i = 0; i < img.width; ++i)
      SetPixelV(mem, i, j, (img.argb[static_cast<size_t>(j) * img.width + i] >> 24) ? RGB(0, 0, 0) : RGB(255, 255, 255));
  // A one-bit source takes its colours from the target's text and background colours. They must be
  // black and white here, or the caller's colours would tint the mask.
  COLORREF text = SetTextColor(hdc, RGB(0, 0, 0)), back = SetBkColor(hdc, RGB(255, 255, 255));
  // AND with white keeps the target and AND with black clears it, leaving a black hole in the
  // icon's shape.
  StretchBlt(hdc, x, y, cx, cy, mem, 0, 0, img.width, img.height, SRCAND);
  SelectObject(mem, color);
  for (int j = 0; j < img.height; ++j)
    for (int i = 0; i < img.width; ++i) {
      uint32_t p = img.argb[static_cast<size_t>(j) * img.width + i];
      SetPixelV(mem, i, j, (p >> 24) ? RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF) : RGB(0, 0, 0));
    }
  // OR puts the colours into that hole. Transparent pixels were made black in the colour image, so
  // the target around the icon is unchanged.
  StretchBlt(hdc, x, y, cx, cy, mem, 0, 0, img.width, img.height, SRCPAINT);
  SetTextColor(hdc, text);
  SetBkColor(hdc, back);
  // The bitmaps must be out of the DC before they are deleted, since a selected one cannot be.
  SelectObject(mem, old);
  DeleteObject(mask);
  DeleteObject(color);
  DeleteDC(mem);
  return TRUE;
}

BOOL WINAPI DrawIcon(HDC hDC, int X, int Y, HICON hIcon) { return DrawIconEx(hDC, X, Y, hIcon, 0, 0, 0, nullptr, DI_NORMAL); }

BOOL WINAPI GetIconInfo(HICON hIcon, ICONINFO* info) {
  if (!hIcon || !Known(hIcon) || !info) return FALSE;
  info->fIcon = hIcon->icon;
  info->xHotspot = static_cast<DWORD>(hIcon->image.hotspot.x);
  info->yHotspot = static_cast<DWORD>(hIcon->image.hotspot.y);
  // Both bitmaps are created anew for each call and are the caller's to delete.
  info->hbmMask = CreateBitmap(hIcon->image.width, hIcon->image.height, 1, 1, nullptr);
  HDC screen = GetDC(nullptr);
  info->hbmColor = CreateCompatibleBitmap(screen, hIcon->image.width, hIcon->image.height);
  ReleaseDC(nullptr, screen);
  return TRUE;
}

// Carets: the edit controls draw their own; these keep the position only.
static POINT g_caret{};
// Creating, destroying, showing and hiding report success without changing any state, not even the
// position.
BOOL WINAPI CreateCaret(HWND, HBITMAP, int, int) { return TRUE; }
BOOL WINAPI DestroyCaret() { return TRUE; }
BOOL WINAPI ShowCaret(HWND) { return TRUE; }
BOOL WINAPI HideCaret(HWND) { return TRUE; }
BOOL WINAPI SetCaretPos(int X, int Y) {
  g_caret = POINT{X, Y};
  return TRUE;
}
// Gives the position last set, or (0, 0) before the first SetCaretPos.
BOOL WINAPI GetCaretPos(LPPOINT lpPoint) {
  if (!lpPoint) return FALSE;
  *lpPoint = g_caret;
  return TRUE;
}

BOOL WINAPI OpenClipboard(HWND) {
  // There is a single open state and no nesting: a second open fails, even from the same window,
  // until CloseClipboard.
  if (C().open) return FALSE;
  C().open = true;
  return TRUE;
}

BOOL WINAPI CloseClipboard() {
  // Closing a clipboard that is not open returns FALSE.
  bool was = C().open;
  C().open = false;
  return was;
}

BOOL WINAPI EmptyClipboard() {
  if (!C().open) return FALSE;
  // The handles are freed before the map is cleared, because it holds the clipboard's only record
  // of them.
  for (auto& [format, h] : C().data) GlobalFree(h);
  C().data.clear();
  return TRUE;
}

// On success the clipboard takes over hMem, and the caller must not free it afterwards.
HANDLE WINAPI SetClipboardData(UINT uFormat, HANDLE hMem) {
  if (!C().open) return nullptr;
  auto it = C().data.find(uFormat);
  // Setting the same handle again must not free it, or the map would go on holding released
  // memory.
  if (it != C().data.end() && it->second != hMem) GlobalFree(it->second);
  C().data[uFormat] = hMem;
  return hMem;
}

// The handle stays the clipboard's: the caller may read it but not free it, and it ends when the
// format is replaced or emptied.
HANDLE WINAPI GetClipboardData(UINT uFormat) {
  if (!C().open) return nullptr;
  auto it = C().data.find(uFormat);
  return it == C().data.end() ? nullptr : it->second;
}

// Works without opening the clipboard, unlike the calls that read or change the data.
BOOL WINAPI IsClipboardFormatAvailable(UINT format) { return C().data.count(format) != 0; }

}  // extern "C"
