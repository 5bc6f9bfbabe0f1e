// The object table, stock objects, regions, pens, brushes and palettes.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "gdi_internal.h"
#include "win32/sync.h"

namespace qvgdi {
namespace {

// Maps handle values to shared objects in a single table and implements the stock, pen, brush,
// palette and region calls on top of it. The first lookup builds the stock objects at fixed values
// from kStockBase up, while created objects get values below that. Selecting stores both the
// handle and a shared pointer in the context, so a deleted object lives on while a context still
// uses it. The table helpers take no lock themselves and rely on the entry points holding the
// recursive Mutex(). Regions are lists of non-empty, non-overlapping, half-open rectangles, and
// the set operations keep them so.
constexpr uintptr_t kStockBase = 0x0C000000u;
// Lies above DC_PEN, the highest index GetStockObject accepts, so this bitmap is reached through
// StockHandle and not by a caller's index.
constexpr int kDefaultBitmap = 21;      // the 1 x 1 monochrome bitmap of a new memory context

struct Table {
  // Starts above zero, so AddObject never hands out a value equal to a null handle.
  uintptr_t next = 0x100;
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
  // Set once the stock objects are made, and also by ReleaseObjects to stop them from being made
  // again.
  bool stockMade = false;
};

Table& TheTable() {
  static Table* table = new Table;  // outlives every static destructor that may still use it
  return *table;
}

// A width below 1 is stored as 1, so a pen asked for with width 0 draws, and is reported by
// GetObjectW, as 1 wide.
std::shared_ptr<Pen> MakePen(DWORD style, int width, COLORREF color) {
  auto p = std::make_shared<Pen>();
  p->style = style;
  p->width = width < 1 ? 1 : width;
  p->color = color;
  return p;
}

std::shared_ptr<Brush> MakeBrush(UINT style, COLORREF color) {
  auto b = std::make_shared<Brush>();
  b->style = style;
  b->color = color;
  return b;
}

void MakeStock() {
  Table& t = TheTable();
  if (t.stockMade) return;
  // Set before the work starts: a FindObject call made while the stock is being built then returns
  // at the check above instead of starting over.
  t.stockMade = true;
  // Writes straight to the fixed slot, replacing whatever is there. The stock mark is what makes
  // RemoveObject and DeleteObject leave the object in place.
  auto put = [&](int index, std::shared_ptr<Object> o) {
    o->stock = true;
    t.objects[kStockBase + static_cast<uintptr_t>(index)] = std::move(o);
  };
  put(WHITE_BRUSH, MakeBrush(BS_SOLID, RGB(255, 255, 255)));
  put(LTGRAY_BRUSH, MakeBrush(BS_SOLID, RGB(192, 192, 192)));
  put(GRAY_BRUSH, MakeBrush(BS_SOLID, RGB(128, 128, 128)));
  put(DKGRAY_BRUSH, MakeBrush(BS_SOLID, RGB(64, 64, 64)));
  put(BLACK_BRUSH, MakeBrush(BS_SOLID, RGB(0, 0, 0)));
  put(NULL_BRUSH, MakeBrush(BS_NULL, 0));
  put(WHITE_PEN, MakePen(PS_SOLID, 1, RGB(255, 255, 255)));
  put(BLACK_PEN, MakePen(PS_SOLID, 1, RGB(0, 0, 0)));
  put(NULL_PEN, MakePen(PS_NULL, 1, 0));
  for (int f : {OEM_FIXED_FONT, ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT, DEVICE_DEFAULT_FONT,
                SYSTEM_FIXED_FONT, DEFAULT_GUI_FONT})
    put(f, StockFont(f));
  auto palette = std::make_shared<Palette>();
  // The 20 static colours of a palette-based display.
  const BYTE statics[20][3] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},
                               {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {192, 192, 192},
                               {192, 220, 192}, {166, 202, 240}, {255, 251, 240}, {160, 160, 164},
                               {128, 128, 128}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                               {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
  for (const auto& c : statics) palette->entries.push_back(PALETTEENTRY{c[0], c[1], c[2], 0});
  put(DEFAULT_PALETTE, palette);
  // The white given here is only the stored colour, which GetObjectW reports. The flag marks the
  // brush as taking its colour from the context's dcBrushColor; the pen below works the same way
  // with dcPenColor.
  auto dcBrush = MakeBrush(BS_SOLID, RGB(255, 255, 255));
  dcBrush->dcBrush = true;
  put(DC_BRUSH, dcBrush);
  auto dcPen = MakePen(PS_SOLID, 1, 0);
  dcPen->dcPen = true;
  put(DC_PEN, dcPen);
  put(kDefaultBitmap, NewBitmap(1, 1, 1));
}

}  // namespace

std::recursive_mutex& Mutex() {
  // Never destroyed, like the table, so code that runs during static destruction can still lock
  // it.
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

// Pure arithmetic with no lookup: index 4 gives 0x0C000004 whether or not the object exists yet.
HGDIOBJ StockHandle(int index) { return reinterpret_cast<HGDIOBJ>(kStockBase + static_cast<uintptr_t>(index)); }

// Handles run 0x100, 0x104, 0x108 and so on, and wrap to 0x100 before reaching kStockBase, so they
// can't collide with the stock range. A deleted handle's value comes up again only after such a
// wrap, and the loop skips values still in use.
HGDIOBJ AddObject(const std::shared_ptr<Object>& object) {
  Table& t = TheTable();
  uintptr_t v;
  do {
    v = t.next;
    t.next += 4;
    if (t.next >= kStockBase) t.next = 0x100;
  } while (t.objects.count(v) != 0);
  t.objects[v] = object;
  return reinterpret_cast<HGDIOBJ>(v);
}

// Does not trigger MakeStock. If the handle is one that MakeStock also fills and the stock is
// built later, that object replaces this one.
void AddStockObject(HGDIOBJ handle, const std::shared_ptr<Object>& object) {
  object->stock = true;
  TheTable().objects[reinterpret_cast<uintptr_t>(handle)] = object;
}

// Drops the table's references only; an object held elsewhere by a shared pointer lives until that
// pointer goes. Later lookups of stock handles find nothing, so GetStockObject returns null from
// then on.
void ReleaseObjects() {
  Table& t = TheTable();
  t.objects.clear();
  t.stockMade = true;  // nothing is made again after the exit
}

// The returned pointer shares ownership, so the object stays valid for the caller even if its
// handle is removed meanwhile. No error code is set here; callers or FindOrFail do that.
std::shared_ptr<Object> FindObject(HGDIOBJ handle) {
  MakeStock();
  Table& t = TheTable();
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveObject(HGDIOBJ handle) {
  Table& t = TheTable();
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return false;
  // A stock object counts as success but stays in the table.
  if (it->second->stock) return true;
  t.objects.erase(it);
  return true;
}

// ---- regions -----------------------------------------------------------------------------
bool RectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Rectangles that only touch do not overlap: {0,0,4,4} and {4,0,8,4} give left 4 and right 4,
// which is empty. An empty result is turned into all zeros, so callers never see inverted edges.
RECT RectIntersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (RectEmpty(r)) r = RECT{0, 0, 0, 0};
  return r;
}

}  // namespace qvgdi

RECT QvRegion::Box() const {
  if (rects.empty()) return RECT{0, 0, 0, 0};
  // Starts from a real rectangle, because starting from zeros would stretch the box to include the
  // origin.
  RECT b = rects[0];
  for (const RECT& r : rects) {
    b.left = std::min(b.left, r.left);
    b.top = std::min(b.top, r.top);
    b.right = std::max(b.right, r.right);
    b.bottom = std::max(b.bottom, r.bottom);
  }
  return b;
}

// An empty rectangle leaves the region empty rather than being stored.
void QvRegion::SetRect(const RECT& r) {
  rects.clear();
  if (!qvgdi::RectEmpty(r)) rects.push_back(r);
}

// Cutting each rectangle down can't make two of them overlap, so the result needs no further
// clean-up.
void QvRegion::Intersect(const RECT& c) {
  std::vector<RECT> out;
  for (const RECT& r : rects) {
    RECT i = qvgdi::RectIntersect(r, c);
    if (!qvgdi::RectEmpty(i)) out.push_back(i);
  }
  rects.swap(out);
}

// Intersects each pair. As neither list overlaps itself, no point can land in two of the results.
void QvRegion::Intersect(const QvRegion& other) {
  std::vector<RECT> out;
  for (const RECT& a : rects)
    for (const RECT& b : other.rects) {
      RECT i = qvgdi::RectIntersect(a, b);
      if (!qvgdi::RectEmpty(i)) out.push_back(i);
    }
  rects.swap(out);
}

// Replaces each rectangle that the cut meets with the parts of it outside the cut; the others are
// kept as they are. The new list is built aside and swapped in at the end, so the loop never walks
// a list it is changing.
void QvRegion::Subtract(const RECT& c) {
  if (qvgdi::RectEmpty(c)) return;
  std::vector<RECT> out;
  for (const RECT& r : rects) {
    RECT i = qvgdi::RectIntersect(r, c);
    if (qvgdi::RectEmpty(i)) {
      out.push_back(r);
      continue;
    }
    // Up to four pieces: above, below, left and right of the cut.
    if (r.top < i.top) out.push_back(RECT{r.left, r.top, r.right, i.top});
    if (i.bottom < r.bottom) out.push_back(RECT{r.left, i.bottom, r.right, r.bottom});
    // The pieces above and below take the full width, so the side pieces span only the rows of the
    // cut and nothing overlaps. Cutting {3,3,6,6} from {0,0,10,10} leaves {0,0,10,3}, {0,6,10,10},
    // {0,3,3,6} and {6,3,10,6}.
    if (r.left < i.left) out.push_back(RECT{r.left, i.top, i.left, i.bottom});
    if (i.right < r.right) out.push_back(RECT{i.right, i.top, r.right, i.bottom});
  }
  rects.swap(out);
}

// The other region must not be this one, since each step replaces the list being walked.
// CombineRgn works on a copy for this reason.
void QvRegion::Subtract(const QvRegion& other) {
  for (const RECT& r : other.rects) Subtract(r);
}

// Adds only the part of r not yet covered, which keeps the list free of overlaps. With {0,0,4,4}
// present, adding {2,0,6,4} appends {4,0,6,4}. Neighbours are not merged, so that area stays as
// two rectangles.
void QvRegion::Union(const RECT& r) {
  if (qvgdi::RectEmpty(r)) return;
  QvRegion piece;
  piece.rects.push_back(r);
  for (const RECT& existing : rects) piece.Subtract(existing);
  rects.insert(rects.end(), piece.rects.begin(), piece.rects.end());
}

// Must not be given the region itself, because the inner call can grow the list being walked.
void QvRegion::Union(const QvRegion& other) {
  for (const RECT& r : other.rects) Union(r);
}

void QvRegion::Offset(int dx, int dy) {
  for (RECT& r : rects) {
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
  }
}

// Left and top edges are inside, right and bottom are not: {0,0,4,4} holds (3,3) but not (4,3).
bool QvRegion::Contains(int x, int y) const {
  for (const RECT& r : rects)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

// Takes the region away from r and checks that nothing is left. This also works when r is covered
// only by several rectangles together. An empty r counts as covered, even by an empty region.
bool QvRegion::Covers(const RECT& r) const {
  if (qvgdi::RectEmpty(r)) return true;
  QvRegion rest;
  rest.rects.push_back(r);
  rest.Subtract(*this);
  return rest.Empty();
}

using namespace qvgdi;

namespace {

std::shared_ptr<RegionObject> FindRegion(HRGN region) { return FindOrFail<RegionObject>(region, Kind::kRegion); }

// Replaces the handle and the shared pointer as a pair and returns the old handle, which callers
// pass back later to restore the state. Cases that break out of the switch end in
// ERROR_INVALID_PARAMETER and null, with the context unchanged.
HGDIOBJ SelectInto(Dc& dc, HGDIOBJ handle, const std::shared_ptr<Object>& object) {
  DcState& s = dc.state;
  HGDIOBJ previous = nullptr;
  switch (object->kind) {
    case Kind::kFont:
      previous = s.fontHandle;
      s.fontHandle = handle;
      s.font = std::static_pointer_cast<FontObject>(object);
      return previous;
    case Kind::kPen:
      previous = s.penHandle;
      s.penHandle = handle;
      s.pen = std::static_pointer_cast<Pen>(object);
      return previous;
    case Kind::kBrush:
      previous = s.brushHandle;
      s.brushHandle = handle;
      s.brush = std::static_pointer_cast<Brush>(object);
      return previous;
    case Kind::kBitmap: {
      if (dc.dcKind != DcKind::kMemory) break;
      auto bmp = std::static_pointer_cast<Bitmap>(object);
      // A bitmap can be in one context at a time. Stock bitmaps are exempt and never get
      // selectedIn set, so many contexts can share the default one.
      if (bmp->selectedIn != nullptr && bmp->selectedIn != &dc && !bmp->stock) break;
      // A colour bitmap goes into a colour context, a monochrome one anywhere.
      if (s.bitmap && s.bitmap.get() != bmp.get() && !s.bitmap->stock) s.bitmap->selectedIn = nullptr;
      previous = s.bitmapHandle;
      s.bitmapHandle = handle;
      s.bitmap = bmp;
      if (!bmp->stock) bmp->selectedIn = &dc;
      return previous;
    }
    case Kind::kRegion: {
      auto r = std::static_pointer_cast<RegionObject>(object);
      s.hasClip = true;
      // Copies the region, so changing or deleting the handle afterwards does not alter the clip.
      // The return value is the region's complexity cast to a handle, not a previous object.
      s.clip = r->region;
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(r->region.Complexity()));
    }
    default:
      break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

}  // namespace

extern "C" {

HGDIOBJ WINAPI GetStockObject(int index) {
  Guard g(Mutex());
  // Index 9 is a gap in the stock numbering. A rejected index returns null without setting an
  // error code.
  if (index < 0 || index > DC_PEN || index == 9) return nullptr;
  // The lookup builds the stock on first use and also confirms that the object is still there,
  // which it is not after ReleaseObjects.
  return FindObject(StockHandle(index)) ? StockHandle(index) : nullptr;
}

HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return nullptr;
  std::shared_ptr<Object> o = FindObject(object);
  // Palettes are turned away here because they are selected through SelectPalette.
  if (!o || o->kind == Kind::kDc || o->kind == Kind::kPalette) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return SelectInto(*d, object, o);
}

// Removes the handle, not necessarily the object: a context that has it selected keeps drawing
// with it, and GetCurrentObject still returns the old value until something else is selected.
// Contexts are refused, and stock objects report success untouched.
BOOL WINAPI DeleteObject(HGDIOBJ object) {
  Guard g(Mutex());
  std::shared_ptr<Object> o = FindObject(object);
  if (!o || o->kind == Kind::kDc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (o->stock) return TRUE;
  RemoveObject(object);
  return TRUE;
}

HGDIOBJ WINAPI GetCurrentObject(HDC dc, UINT type) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return nullptr;
  switch (type) {
    case OBJ_PEN: return d->state.penHandle;
    case OBJ_BRUSH: return d->state.brushHandle;
    case OBJ_FONT: return d->state.fontHandle;
    case OBJ_BITMAP: return d->state.bitmapHandle;
    // Returned as stored, possibly null, whereas SelectPalette reports a null one as the default
    // palette.
    case OBJ_PAL: return d->state.paletteHandle;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

DWORD WINAPI GetObjectType(HGDIOBJ object) {
  Guard g(Mutex());
  std::shared_ptr<Object> o = FindObject(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (o->kind) {
    case Kind::kFont: return OBJ_FONT;
    case Kind::kPen: return OBJ_PEN;
    case Kind::kBrush: return OBJ_BRUSH;
    case Kind::kBitmap: return OBJ_BITMAP;
    case Kind::kPalette: return OBJ_PAL;
    case Kind::kRegion: return OBJ_REGION;
    // Only memory contexts are told apart; display and surface contexts both give OBJ_DC.
    case Kind::kDc: return static_cast<Dc&>(*o).dcKind == DcKind::kMemory ? OBJ_MEMDC : OBJ_DC;
  }
  return 0;
}

int WINAPI GetObjectW(HGDIOBJ object, int size, LPVOID buffer) {
  Guard g(Mutex());
  std::shared_ptr<Object> o = FindObject(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // With no buffer it returns the size needed; otherwise it copies as much as fits and returns
  // that count. For 16 bytes of data and a size of 10, 10 bytes are copied; a size of zero or less
  // gives 0.
  auto give = [&](const void* data, int n) {
    if (buffer == nullptr) return n;
    int c = std::min(size, n);
    if (c <= 0) return 0;
    std::memcpy(buffer, data, static_cast<size_t>(c));
    return c;
  };
  switch (o->kind) {
    case Kind::kFont: return give(&static_cast<FontObject&>(*o).request, sizeof(LOGFONTW));
    case Kind::kPen: {
      const Pen& p = static_cast<Pen&>(*o);
      // The mask strips the type and end-cap bits that an ExtCreatePen style may carry, leaving
      // the plain line style.
      LOGPEN lp{static_cast<UINT>(p.style & PS_STYLE_MASK), POINT{p.width, 0}, p.color};
      return give(&lp, sizeof lp);
    }
    case Kind::kBrush: {
      const Brush& b = static_cast<Brush&>(*o);
      // A system colour brush is resolved at the time of the call, so the answer follows the
      // current colour.
      LOGBRUSH lb{b.style, b.sysColor >= 0 ? SystemColor(b.sysColor) : b.color, static_cast<ULONG_PTR>(b.hatch)};
      return give(&lb, sizeof lb);
    }
    case Kind::kPalette: {
      // Gives only the number of entries; the entries themselves come from GetPaletteEntries.
      WORD n = static_cast<WORD>(static_cast<Palette&>(*o).entries.size());
      return give(&n, sizeof n);
    }
    case Kind::kBitmap: {
      Bitmap& b = static_cast<Bitmap&>(*o);
      BITMAP bm{};
      bm.bmWidth = b.width;
      bm.bmHeight = b.height;
      bm.bmPlanes = 1;
      bm.bmBitsPixel = static_cast<WORD>(b.bitsPixel);
      if (b.dib) {
        bm.bmWidthBytes = static_cast<LONG>(b.stride);
        // Points into the bitmap's own storage, so it is valid only as long as the bitmap exists.
        bm.bmBits = b.bits.get();
        // The longer structure is given only when the buffer can hold all of it. A smaller buffer
        // gets the BITMAP part, and a null buffer is told the size of BITMAP even for a DIB
        // section.
        if (buffer != nullptr && size >= static_cast<int>(sizeof(DIBSECTION))) {
          DIBSECTION ds{};
          ds.dsBm = bm;
          ds.dsBmih = b.header;
          std::memcpy(ds.dsBitfields, b.masks, sizeof ds.dsBitfields);
          return give(&ds, sizeof ds);
        }
      } else {
        // Rows are rounded up to whole 16-bit words: a monochrome width of 17 gives (17 + 15) / 16
        // = 2 words, or 4 bytes.
        bm.bmWidthBytes = ((b.width * b.bitsPixel + 15) / 16) * 2;
      }
      return give(&bm, sizeof bm);
    }
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
  }
}

HPEN WINAPI CreatePen(int style, int width, COLORREF color) {
  Guard g(Mutex());
  // An unknown style falls back to a solid line instead of failing.
  if (style < PS_SOLID || style > PS_INSIDEFRAME) style = PS_SOLID;
  return static_cast<HPEN>(AddObject(MakePen(static_cast<DWORD>(style), width, color)));
}

HPEN WINAPI CreatePenIndirect(const LOGPEN* pen) {
  if (pen == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Only the x part of the width point is used. CreatePen takes the lock.
  return CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor);
}

HPEN WINAPI ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD styleCount, const DWORD* styles) {
  if (brush == nullptr || (styleCount > 0 && styles == nullptr) || styleCount > 16) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Guard g(Mutex());
  // The cap is applied before the cast to int, so a huge width such as 0xFFFFFFFF becomes 1000
  // rather than negative. MakePen raises 0 to 1.
  auto p = MakePen(style, static_cast<int>(std::min<DWORD>(width, 1000)), brush->lbColor);
  // A null brush makes the pen invisible: the style bits become PS_NULL while the type and end-cap
  // bits stay.
  if (brush->lbStyle == BS_NULL) p->style = (style & ~PS_STYLE_MASK) | PS_NULL;
  // With a count of 0 the pointer may be null, and the empty range leaves no dashes.
  p->dashes.assign(styles, styles + styleCount);
  return static_cast<HPEN>(AddObject(p));
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  Guard g(Mutex());
  // The mask drops the high byte, keeping just the red, green and blue values.
  return static_cast<HBRUSH>(AddObject(MakeBrush(BS_SOLID, color & 0xFFFFFF)));
}

HBRUSH WINAPI CreateHatchBrush(int hatch, COLORREF color) {
  if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Guard g(Mutex());
  auto b = MakeBrush(BS_HATCHED, color & 0xFFFFFF);
  b->hatch = hatch;
  return static_cast<HBRUSH>(AddObject(b));
}

HBRUSH WINAPI CreatePatternBrush(HBITMAP bitmap) {
  Guard g(Mutex());
  auto bmp = Find<Bitmap>(bitmap, Kind::kBitmap);
  if (!bmp) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Brings pixels up to date with a DIB section's own bits before they are copied below; otherwise
  // the brush could miss what was written directly to those bits.
  bmp->Pull(0, bmp->height);
  auto b = MakeBrush(BS_PATTERN, 0);
  // The brush gets its own copy, so drawing on the source bitmap or deleting it later leaves the
  // pattern unchanged.
  b->pattern = NewBitmap(bmp->width, bmp->height, bmp->bitsPixel);
  b->pattern->pixels = bmp->pixels;
  return static_cast<HBRUSH>(AddObject(b));
}

HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* brush) {
  if (brush == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  switch (brush->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(brush->lbColor);
    // Returns the shared stock brush rather than a new one; passing it to DeleteObject does no
    // harm, as stock objects are kept.
    case BS_NULL: return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    case BS_HATCHED: return CreateHatchBrush(static_cast<int>(brush->lbHatch), brush->lbColor);
    // For this style lbHatch carries a bitmap handle, not a hatch number.
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(brush->lbHatch));
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

COLORREF WINAPI SetDCBrushColor(HDC dc, COLORREF color) { return SetDcColor(dc, &DcState::dcBrushColor, color); }
COLORREF WINAPI SetDCPenColor(HDC dc, COLORREF color) { return SetDcColor(dc, &DcState::dcPenColor, color); }

HPALETTE WINAPI CreatePalette(const LOGPALETTE* palette) {
  if (palette == nullptr || palette->palVersion != 0x300 || palette->palNumEntries == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Guard g(Mutex());
  auto p = std::make_shared<Palette>();
  // Reads palNumEntries items from the array at the end of the structure, so the caller must have
  // allocated that many.
  p->entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
  return static_cast<HPALETTE>(AddObject(p));
}

// The last argument is ignored. The previous handle is never null on success, since a context
// without a palette reports the default one, and it can be passed back to restore the state.
HPALETTE WINAPI SelectPalette(HDC dc, HPALETTE palette, BOOL) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return nullptr;
  auto p = Find<Palette>(palette, Kind::kPalette);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ previous = d->state.paletteHandle ? d->state.paletteHandle : StockHandle(DEFAULT_PALETTE);
  d->state.paletteHandle = palette;
  d->state.palette = p;
  QvDrawRecord r = NewRecord(*d, "SelectPalette");
  // The record's rop field carries the entry count here; the other palette calls likewise put
  // their number in it.
  r.rop = static_cast<DWORD>(p->entries.size());
  Record(*d, std::move(r));
  return static_cast<HPALETTE>(previous);
}

UINT WINAPI RealizePalette(HDC dc) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return static_cast<UINT>(GDI_ERROR);
  UINT n = d->state.palette && !d->state.palette->stock ? static_cast<UINT>(d->state.palette->entries.size()) : 0;
  // Above 8 bits per pixel no entries are mapped: a selected 256-entry palette returns 256 on an
  // 8-bit screen and 0 on a 32-bit one. The call is recorded either way.
  if (QvScreenBitsPerPixel() > 8) n = 0;
  QvDrawRecord r = NewRecord(*d, "RealizePalette");
  r.rop = n;
  Record(*d, std::move(r));
  return n;
}

UINT WINAPI GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries) {
  Guard g(Mutex());
  auto p = Find<Palette>(palette, Kind::kPalette);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Without a buffer the total is returned, whatever start and count say.
  if (entries == nullptr) return static_cast<UINT>(p->entries.size());
  UINT n = 0;
  // Stops at the end of the palette or at count, whichever is first: the 20-entry default palette
  // with start 18 and count 5 gives 2. A start past the end gives 0.
  for (UINT i = start; i < p->entries.size() && n < count; ++i) entries[n++] = p->entries[i];
  return n;
}

UINT WINAPI SetSystemPaletteUse(HDC dc, UINT use) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  // The range check relies on the SYSPAL modes being consecutive numbers. On failure the mode is
  // left alone and nothing is recorded.
  if (!d || use < SYSPAL_STATIC || use > SYSPAL_NOSTATIC256) return SYSPAL_ERROR;
  UINT old = d->systemPaletteUse;
  d->systemPaletteUse = use;
  QvDrawRecord r = NewRecord(*d, "SetSystemPaletteUse");
  r.rop = use;
  Record(*d, std::move(r));
  return old;
}

UINT WINAPI GetSystemPaletteUse(HDC dc) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  return d ? d->systemPaletteUse : SYSPAL_ERROR;
}

COLORREF WINAPI GetNearestColor(HDC dc, COLORREF color) {
  Guard g(Mutex());
  if (!FindDc(dc)) return CLR_INVALID;
  // Any colour counts as available, whatever palette is selected; only the high byte is cleared,
  // so 0x02112233 becomes 0x00112233.
  return color & 0xFFFFFF;
}

// ---- regions ------------------------------------------------------------------------------
HRGN WINAPI CreateRectRgn(int left, int top, int right, int bottom) {
  Guard g(Mutex());
  auto r = std::make_shared<RegionObject>();
  // Corners may come in any order: (10,10,0,0) becomes {0,0,10,10}, which SetRect would otherwise
  // take as empty. Equal edges still give a valid handle to an empty region.
  r->region.SetRect(RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)});
  return static_cast<HRGN>(AddObject(r));
}

HRGN WINAPI CreateRectRgnIndirect(const RECT* rect) {
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

BOOL WINAPI SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
  Guard g(Mutex());
  auto r = FindRegion(region);
  if (!r) return FALSE;
  // Changes the region behind the existing handle. A context that selected it earlier keeps its
  // own copy of the clip.
  r->region.SetRect(RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)});
  return TRUE;
}

// The destination must already exist and may also be one of the sources, because the result is
// built in a separate region and stored last. On an error the destination keeps its old contents.
// The second source is not looked up for RGN_COPY.
int WINAPI CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode) {
  Guard g(Mutex());
  auto d = FindRegion(dest);
  auto a = FindRegion(src1);
  if (!d || !a) return ERROR;
  Region result = a->region;
  if (mode != RGN_COPY) {
    auto b = FindRegion(src2);
    if (!b) return ERROR;
    switch (mode) {
      case RGN_AND: result.Intersect(b->region); break;
      case RGN_OR: result.Union(b->region); break;
      case RGN_DIFF: result.Subtract(b->region); break;
      // Joins the two one-sided differences, both taken from the unchanged sources. For {0,0,4,4}
      // and {2,0,6,4}, other becomes {4,0,6,4} and result {0,0,2,4}, leaving out the shared
      // middle.
      case RGN_XOR: {
        Region other = b->region;
        other.Subtract(a->region);
        result.Subtract(b->region);
        result.Union(other);
        break;
      }
      default: SetLastError(ERROR_INVALID_PARAMETER); return ERROR;
    }
  }
  d->region = result;
  return result.Complexity();
}

int WINAPI GetRgnBox(HRGN region, LPRECT rect) {
  Guard g(Mutex());
  auto r = FindRegion(region);
  // A null rect returns ERROR without setting an error code; an empty region is not an error and
  // gives a box of zeros.
  if (!r || rect == nullptr) return ERROR;
  *rect = r->region.Box();
  return r->region.Complexity();
}

BOOL WINAPI PtInRegion(HRGN region, int x, int y) {
  Guard g(Mutex());
  auto r = FindRegion(region);
  // An unknown handle gives FALSE just like a point outside; only the error code set by FindRegion
  // tells them apart.
  return r && r->region.Contains(x, y);
}

int WINAPI OffsetRgn(HRGN region, int x, int y) {
  Guard g(Mutex());
  auto r = FindRegion(region);
  if (!r) return ERROR;
  r->region.Offset(x, y);
  return r->region.Complexity();
}

}  // extern "C"
