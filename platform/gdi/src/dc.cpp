// Device contexts: the display, memory and window-surface contexts, their
// attributes, coordinates and clipping; the display lists.
#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "gdi_internal.h"
#include "win32/settings.h"
#include "win32/strings.h"
#include "win32/sync.h"

namespace qvgdi {
namespace {

constexpr size_t kMaxWindowRecords = 20000;
constexpr size_t kMaxBitmapRecords = 4096;
constexpr size_t kMaxSources = 64;

std::unordered_map<HWND, std::deque<QvDrawRecord>>& WindowLists() {
  static auto* lists = new std::unordered_map<HWND, std::deque<QvDrawRecord>>;
  return *lists;
}

std::shared_ptr<Dc> NewDc(DcKind kind) {
  auto d = std::make_shared<Dc>();
  d->dcKind = kind;
  DcState& s = d->state;
  s.fontHandle = StockHandle(SYSTEM_FONT);
  s.font = Find<FontObject>(s.fontHandle, Kind::kFont);
  s.penHandle = StockHandle(BLACK_PEN);
  s.pen = Find<Pen>(s.penHandle, Kind::kPen);
  s.brushHandle = StockHandle(WHITE_BRUSH);
  s.brush = Find<Brush>(s.brushHandle, Kind::kBrush);
  s.paletteHandle = StockHandle(DEFAULT_PALETTE);
  s.palette = Find<Palette>(s.paletteHandle, Kind::kPalette);
  if (kind == DcKind::kMemory) {
    s.bitmapHandle = StockHandle(21);
    s.bitmap = Find<Bitmap>(s.bitmapHandle, Kind::kBitmap);
  }
  return d;
}

}  // namespace

Dc::~Dc() {
  if (state.bitmap && state.bitmap->selectedIn == this) state.bitmap->selectedIn = nullptr;
  for (DcState& s : saved)
    if (s.bitmap && s.bitmap->selectedIn == this) s.bitmap->selectedIn = nullptr;
}

std::shared_ptr<Dc> FindDc(HDC dc) {
  auto d = Find<Dc>(dc, Kind::kDc);
  if (!d) SetLastError(ERROR_INVALID_HANDLE);
  return d;
}

std::shared_ptr<Bitmap> DesktopBitmap() {
  static std::shared_ptr<Bitmap>* desktop = new std::shared_ptr<Bitmap>;
  SIZE s = QvScreenSize();
  if (!*desktop || (*desktop)->width != s.cx || (*desktop)->height != s.cy) {
    *desktop = NewBitmap(s.cx, s.cy, 32);
    std::fill((*desktop)->pixels.begin(), (*desktop)->pixels.end(), ToPixel(SystemColor(COLOR_DESKTOP)));
  }
  return *desktop;
}

std::shared_ptr<FontObject> CurrentFont(Dc& dc) {
  if (!dc.state.font) dc.state.font = StockFont(SYSTEM_FONT);
  return dc.state.font;
}

POINT ToDevice(const Dc& dc, int x, int y) {
  return POINT{x - dc.state.windowOrg.x + dc.state.viewportOrg.x, y - dc.state.windowOrg.y + dc.state.viewportOrg.y};
}

RECT ToDevice(const Dc& dc, const RECT& r) {
  POINT a = ToDevice(dc, r.left, r.top), b = ToDevice(dc, r.right, r.bottom);
  return RECT{a.x, a.y, b.x, b.y};
}

Canvas Begin(Dc& dc, bool pull) {
  Canvas c;
  c.dc = &dc;
  POINT origin{0, 0};
  std::shared_ptr<Bitmap> target;
  switch (dc.dcKind) {
    case DcKind::kMemory: target = dc.state.bitmap; break;
    case DcKind::kSurface:
      target = dc.surface;
      origin = dc.origin;
      break;
    case DcKind::kDisplay: target = DesktopBitmap(); break;
  }
  if (!target) return c;
  c.bitmap = target.get();
  RECT all{0, 0, target->width, target->height};
  if (dc.dcKind == DcKind::kSurface) {
    c.clip = dc.system;
    c.clip.Intersect(all);
  } else {
    c.clip.SetRect(all);
  }
  if (dc.state.hasClip) {
    Region r = dc.state.clip;
    r.Offset(origin.x, origin.y);
    c.clip.Intersect(r);
  }
  c.offset = POINT{origin.x + dc.state.viewportOrg.x - dc.state.windowOrg.x,
                   origin.y + dc.state.viewportOrg.y - dc.state.windowOrg.y};
  if (pull && target->dib && !c.clip.Empty()) {
    RECT box = c.clip.Box();
    target->Pull(box.top, box.bottom);
  }
  return c;
}

void Finish(Canvas& canvas) {
  if (canvas.bitmap && canvas.bitmap->dib && !RectEmpty(canvas.touched)) canvas.bitmap->Push(canvas.touched);
}

void Canvas::Touch(const RECT& r) {
  if (RectEmpty(r)) return;
  if (RectEmpty(touched)) {
    touched = r;
    return;
  }
  touched.left = std::min(touched.left, r.left);
  touched.top = std::min(touched.top, r.top);
  touched.right = std::max(touched.right, r.right);
  touched.bottom = std::max(touched.bottom, r.bottom);
}

QvDrawRecord NewRecord(Dc& dc, const char* call) {
  QvDrawRecord r;
  r.call = call;
  r.window = dc.window;
  r.color = dc.state.textColor;
  r.backColor = dc.state.bkColor;
  r.opaque = dc.state.bkMode == OPAQUE;
  return r;
}

void Record(Dc& dc, QvDrawRecord record) {
  switch (dc.dcKind) {
    case DcKind::kSurface: {
      auto& list = WindowLists()[dc.window];
      list.push_back(std::move(record));
      if (list.size() > kMaxWindowRecords) list.pop_front();
      break;
    }
    case DcKind::kMemory: {
      Bitmap* b = dc.state.bitmap.get();
      if (!b || b->stock) break;
      record.window = nullptr;
      b->records.push_back(std::move(record));
      if (b->records.size() > kMaxBitmapRecords) b->records.pop_front();
      break;
    }
    case DcKind::kDisplay: break;
  }
}

void NoteSources(Bitmap& dest, const Bitmap& src) {
  if (&dest == &src) return;
  auto add = [&](const QvBitmapOrigin& o) {
    if (o.name.empty() || dest.sources.size() >= kMaxSources) return;
    if (std::find(dest.sources.begin(), dest.sources.end(), o) == dest.sources.end()) dest.sources.push_back(o);
  };
  add(src.origin);
  for (const QvBitmapOrigin& o : src.sources) add(o);
}

COLORREF SetDcColor(HDC dc, COLORREF DcState::*field, COLORREF color) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return CLR_INVALID;
  COLORREF old = d->state.*field;
  d->state.*field = color & 0xFFFFFF;
  return old;
}

COLORREF GetDcColor(HDC dc, COLORREF DcState::*field) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  return d ? d->state.*field : CLR_INVALID;
}

BOOL SetDcPoint(HDC dc, POINT DcState::*field, int x, int y, LPPOINT previous) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return FALSE;
  if (previous) *previous = d->state.*field;
  d->state.*field = POINT{x, y};
  return TRUE;
}

int SetDcMode(HDC dc, int DcState::*field, int mode, int lowest, int highest) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d || mode < lowest || mode > highest) return 0;
  int old = d->state.*field;
  d->state.*field = mode;
  return old;
}

int GetDcMode(HDC dc, int DcState::*field) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  return d ? d->state.*field : 0;
}

BOOL GetDcPoint(HDC dc, POINT DcState::*field, LPPOINT point) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d || !point) return FALSE;
  *point = d->state.*field;
  return TRUE;
}

}  // namespace qvgdi

using namespace qvgdi;

SIZE QvScreenSize() {
  std::string s = QvGetSetting("QV_SCREEN");
  SIZE size{1280, 1024};
  size_t x = s.find_first_of("xX");
  if (x != std::string::npos) {
    long w = std::strtol(s.substr(0, x).c_str(), nullptr, 10), h = std::strtol(s.substr(x + 1).c_str(), nullptr, 10);
    if (w >= 320 && w <= 8192 && h >= 200 && h <= 8192) size = SIZE{static_cast<LONG>(w), static_cast<LONG>(h)};
  }
  return size;
}

int QvScreenBitsPerPixel() { return QvGetSettingInt("QV_SCREEN_BPP", 32) == 8 ? 8 : 32; }

std::vector<QvDrawRecord> QvDisplayList(HWND window) {
  Guard g(Mutex());
  auto& lists = WindowLists();
  auto it = lists.find(window);
  if (it == lists.end()) return {};
  return std::vector<QvDrawRecord>(it->second.begin(), it->second.end());
}

std::vector<QvDrawRecord> QvBitmapDisplayList(HBITMAP bitmap) {
  Guard g(Mutex());
  auto b = Find<Bitmap>(bitmap, Kind::kBitmap);
  if (!b) return {};
  return std::vector<QvDrawRecord>(b->records.begin(), b->records.end());
}

void QvClearDisplayList(HWND window) {
  Guard g(Mutex());
  WindowLists().erase(window);
}

void QvClearAllDisplayLists() {
  Guard g(Mutex());
  WindowLists().clear();
}

HDC QvCreateSurfaceDC(HBITMAP surface, HWND window, POINT origin, const std::vector<RECT>& clip) {
  Guard g(Mutex());
  auto b = Find<Bitmap>(surface, Kind::kBitmap);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto d = NewDc(DcKind::kSurface);
  d->surface = b;
  d->window = window;
  d->origin = origin;
  for (const RECT& r : clip) d->system.Union(r);
  return static_cast<HDC>(AddObject(d));
}

extern "C" {

HDC WINAPI CreateDCW(LPCWSTR driver, LPCWSTR, LPCWSTR, const DEVMODEW*) {
  if (!driver || lstrcmpiW(driver, u"DISPLAY") != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Guard g(Mutex());
  return static_cast<HDC>(AddObject(NewDc(DcKind::kDisplay)));
}

HDC WINAPI CreateCompatibleDC(HDC dc) {
  Guard g(Mutex());
  if (dc != nullptr && !FindDc(dc)) return nullptr;
  return static_cast<HDC>(AddObject(NewDc(DcKind::kMemory)));
}

BOOL WINAPI DeleteDC(HDC dc) {
  Guard g(Mutex());
  if (!Find<Dc>(dc, Kind::kDc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  PrinterDcDeleted(dc);
  RemoveObject(dc);
  return TRUE;
}

int WINAPI GetDeviceCaps(HDC dc, int index) {
  Guard g(Mutex());
  if (!FindDc(dc)) return 0;
  if (int value = 0; PrinterDeviceCaps(dc, index, &value)) return value;
  const int bpp = QvScreenBitsPerPixel();
  const SIZE s = QvScreenSize();
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case TECHNOLOGY: return DT_RASDISPLAY;
    case HORZRES: return s.cx;
    case VERTRES: return s.cy;
    case HORZSIZE: return s.cx * 254 / 960;
    case VERTSIZE: return s.cy * 254 / 960;
    case BITSPIXEL: return bpp;
    case PLANES: return 1;
    case NUMCOLORS: return bpp == 8 ? 20 : -1;
    case RASTERCAPS:
      return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB |
             (bpp == 8 ? RC_PALETTE : 0);
    case SIZEPALETTE: return bpp == 8 ? 256 : 0;
    case NUMRESERVED: return bpp == 8 ? 20 : 0;
    case COLORRES: return bpp == 8 ? 18 : 24;
    default: return 0;
  }
}

int WINAPI SaveDC(HDC dc) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return 0;
  d->saved.push_back(d->state);
  return static_cast<int>(d->saved.size());
}

BOOL WINAPI RestoreDC(HDC dc, int saved) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return FALSE;
  int n = static_cast<int>(d->saved.size());
  int level = saved < 0 ? n + saved + 1 : saved;
  if (level < 1 || level > n) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (d->state.bitmap && d->state.bitmap->selectedIn == d.get()) d->state.bitmap->selectedIn = nullptr;
  d->state = d->saved[static_cast<size_t>(level - 1)];
  d->saved.resize(static_cast<size_t>(level - 1));
  if (d->state.bitmap && !d->state.bitmap->stock) d->state.bitmap->selectedIn = d.get();
  return TRUE;
}

UINT WINAPI SetTextAlign(HDC dc, UINT align) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return static_cast<UINT>(GDI_ERROR);
  UINT old = d->state.textAlign;
  d->state.textAlign = align;
  return old;
}

UINT WINAPI GetTextAlign(HDC dc) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  return d ? d->state.textAlign : static_cast<UINT>(GDI_ERROR);
}

int WINAPI SetStretchBltMode(HDC dc, int mode) { return SetDcMode(dc, &DcState::stretchMode, mode, BLACKONWHITE, HALFTONE); }
int WINAPI GetStretchBltMode(HDC dc) { return GetDcMode(dc, &DcState::stretchMode); }
int WINAPI SetMapMode(HDC dc, int mode) { return SetDcMode(dc, &DcState::mapMode, mode, MM_TEXT, 8); }
int WINAPI GetMapMode(HDC dc) { return GetDcMode(dc, &DcState::mapMode); }

COLORREF WINAPI SetTextColor(HDC dc, COLORREF color) { return SetDcColor(dc, &DcState::textColor, color); }
COLORREF WINAPI GetTextColor(HDC dc) { return GetDcColor(dc, &DcState::textColor); }
COLORREF WINAPI SetBkColor(HDC dc, COLORREF color) { return SetDcColor(dc, &DcState::bkColor, color); }
COLORREF WINAPI GetBkColor(HDC dc) { return GetDcColor(dc, &DcState::bkColor); }

int WINAPI SetBkMode(HDC dc, int mode) { return SetDcMode(dc, &DcState::bkMode, mode, TRANSPARENT, OPAQUE); }
int WINAPI GetBkMode(HDC dc) { return GetDcMode(dc, &DcState::bkMode); }
int WINAPI SetROP2(HDC dc, int mode) { return SetDcMode(dc, &DcState::rop2, mode, R2_BLACK, R2_WHITE); }
int WINAPI GetROP2(HDC dc) { return GetDcMode(dc, &DcState::rop2); }
int WINAPI SetPolyFillMode(HDC dc, int mode) { return SetDcMode(dc, &DcState::polyFillMode, mode, ALTERNATE, WINDING); }

BOOL WINAPI SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous) {
  return SetDcPoint(dc, &DcState::viewportOrg, x, y, previous);
}

BOOL WINAPI SetWindowOrgEx(HDC dc, int x, int y, LPPOINT previous) {
  return SetDcPoint(dc, &DcState::windowOrg, x, y, previous);
}

BOOL WINAPI GetViewportOrgEx(HDC dc, LPPOINT origin) { return GetDcPoint(dc, &DcState::viewportOrg, origin); }
BOOL WINAPI GetWindowOrgEx(HDC dc, LPPOINT origin) { return GetDcPoint(dc, &DcState::windowOrg, origin); }

BOOL WINAPI OffsetViewportOrgEx(HDC dc, int dx, int dy, LPPOINT previous) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return FALSE;
  if (previous) *previous = d->state.viewportOrg;
  d->state.viewportOrg.x += dx;
  d->state.viewportOrg.y += dy;
  return TRUE;
}

BOOL WINAPI SetBrushOrgEx(HDC dc, int x, int y, LPPOINT previous) {
  return SetDcPoint(dc, &DcState::brushOrg, x, y, previous);
}

BOOL WINAPI LPtoDP(HDC dc, LPPOINT points, int count) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d || (!points && count > 0)) return FALSE;
  for (int i = 0; i < count; ++i) points[i] = ToDevice(*d, points[i].x, points[i].y);
  return TRUE;
}

BOOL WINAPI DPtoLP(HDC dc, LPPOINT points, int count) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d || (!points && count > 0)) return FALSE;
  for (int i = 0; i < count; ++i) {
    points[i].x += d->state.windowOrg.x - d->state.viewportOrg.x;
    points[i].y += d->state.windowOrg.y - d->state.viewportOrg.y;
  }
  return TRUE;
}

// ---- clipping --------------------------------------------------------------------------------
int WINAPI SelectClipRgn(HDC dc, HRGN region) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return ERROR;
  if (region == nullptr) {
    d->state.hasClip = false;
    d->state.clip.rects.clear();
  } else {
    auto r = Find<RegionObject>(region, Kind::kRegion);
    if (!r) {
      SetLastError(ERROR_INVALID_HANDLE);
      return ERROR;
    }
    d->state.hasClip = true;
    d->state.clip = r->region;
  }
  Canvas c = Begin(*d, false);
  return c.clip.Complexity();
}

int WINAPI IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return ERROR;
  RECT r = ToDevice(*d, RECT{left, top, right, bottom});
  if (!d->state.hasClip) {
    d->state.hasClip = true;
    d->state.clip.SetRect(r);
  } else {
    d->state.clip.Intersect(r);
  }
  Canvas c = Begin(*d, false);
  return c.clip.Complexity();
}

int WINAPI ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return ERROR;
  if (!d->state.hasClip) {
    // Everything the context reaches, less the rectangle.
    Canvas c = Begin(*d, false);
    Region all = c.clip;
    all.Offset(-(c.offset.x - d->state.viewportOrg.x + d->state.windowOrg.x),
               -(c.offset.y - d->state.viewportOrg.y + d->state.windowOrg.y));
    d->state.hasClip = true;
    d->state.clip = all;
  }
  d->state.clip.Subtract(ToDevice(*d, RECT{left, top, right, bottom}));
  Canvas c = Begin(*d, false);
  return c.clip.Complexity();
}

int WINAPI GetClipBox(HDC dc, LPRECT rect) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d || rect == nullptr) return ERROR;
  Canvas c = Begin(*d, false);
  RECT box = c.clip.Box();
  if (c.clip.Empty()) {
    *rect = RECT{0, 0, 0, 0};
    return NULLREGION;
  }
  *rect = RECT{box.left - c.offset.x, box.top - c.offset.y, box.right - c.offset.x, box.bottom - c.offset.y};
  return c.clip.Complexity();
}

int WINAPI GetClipRgn(HDC dc, HRGN region) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  auto r = Find<RegionObject>(region, Kind::kRegion);
  if (!d || !r) return -1;
  if (!d->state.hasClip) return 0;
  r->region = d->state.clip;
  return 1;
}

BOOL WINAPI RectVisible(HDC dc, const RECT* rect) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d || rect == nullptr) return FALSE;
  Canvas c = Begin(*d, false);
  RECT t{rect->left + c.offset.x, rect->top + c.offset.y, rect->right + c.offset.x, rect->bottom + c.offset.y};
  Region r = c.clip;
  r.Intersect(t);
  return !r.Empty();
}

BOOL WINAPI PtVisible(HDC dc, int x, int y) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return FALSE;
  Canvas c = Begin(*d, false);
  return c.clip.Contains(x + c.offset.x, y + c.offset.y);
}

}  // extern "C"
