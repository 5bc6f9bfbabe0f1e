// GDI's object table, contexts, bitmaps and the rasteriser, shared by the
// sources of platform/gdi.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gdi/display.h"
#include "gdi/userdraw.h"
#include "gdi/region.h"
#include "gdi/wingdi.h"
#include "win32/sync.h"

namespace qvgdi {

// Every call of GDI holds this lock (FreeType faces are not shared across
// threads; the filters measure text on pipeline threads).
std::recursive_mutex& Mutex();
using Guard = std::lock_guard<std::recursive_mutex>;

enum class Kind { kFont, kPen, kBrush, kBitmap, kPalette, kRegion, kDc };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
};

// Handles: a new one for each object; stock objects have fixed values.
HGDIOBJ AddObject(const std::shared_ptr<Object>& object);
void AddStockObject(HGDIOBJ handle, const std::shared_ptr<Object>& object);
std::shared_ptr<Object> FindObject(HGDIOBJ handle);
template <class T>
std::shared_ptr<T> Find(HGDIOBJ handle, Kind kind) {
  std::shared_ptr<Object> o = FindObject(handle);
  if (!o || o->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(o);
}
// The object of a handle and kind; null with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> FindOrFail(HGDIOBJ handle, Kind kind);
// Removes a (non-stock) handle; false for an unknown one.
bool RemoveObject(HGDIOBJ handle);
// Drops every object (at exit, before the font libraries go).
void ReleaseObjects();
// The handle value of stock object `index` (GetStockObject).
HGDIOBJ StockHandle(int index);

// ---- regions: disjoint rectangles -------------------------------------------------------
using Region = QvRegion;
bool RectEmpty(const RECT& r);
RECT RectIntersect(const RECT& a, const RECT& b);

struct RegionObject : Object {
  RegionObject() : Object(Kind::kRegion) {}
  Region region;
};

// ---- pens, brushes, palettes -----------------------------------------------------------
struct Pen : Object {
  Pen() : Object(Kind::kPen) {}
  DWORD style = PS_SOLID;  // with the type and end-cap bits
  int width = 1;
  COLORREF color = 0;
  bool dcPen = false;  // DC_PEN: the context's pen colour
  std::vector<DWORD> dashes;
};

struct Bitmap;
struct Brush : Object {
  Brush() : Object(Kind::kBrush) {}
  UINT style = BS_SOLID;
  COLORREF color = 0;
  int sysColor = -1;  // a system colour's brush: its colour as it stands
  bool dcBrush = false;
  int hatch = 0;
  std::shared_ptr<Bitmap> pattern;
};

struct Palette : Object {
  Palette() : Object(Kind::kPalette) {}
  std::vector<PALETTEENTRY> entries;
};

// ---- bitmaps -------------------------------------------------------------------------------
struct Dc;
struct Bitmap : Object {
  Bitmap() : Object(Kind::kBitmap) {}
  int width = 0, height = 0;
  int bitsPixel = 32;              // 1 for a monochrome bitmap
  std::vector<uint32_t> pixels;    // 0x00RRGGBB, top-down
  // A DIB section keeps its bits in its own format (rows of `stride` bytes).
  bool dib = false;
  BITMAPINFOHEADER header{};
  std::vector<RGBQUAD> colors;
  DWORD masks[3] = {0, 0, 0};
  std::unique_ptr<uint8_t[]> bits;
  size_t stride = 0;
  bool topDown = false;
  Dc* selectedIn = nullptr;
  QvBitmapOrigin origin;
  std::vector<QvBitmapOrigin> sources;
  std::deque<QvDrawRecord> records;
  // DIB sections: bits -> pixels (rows [top, bottom)) and back.
  void Pull(int top, int bottom);
  void Push(const RECT& r);
};
std::shared_ptr<Bitmap> NewBitmap(int width, int height, int bitsPixel);
// A DIB's colour (0x00RRGGBB) at (x, y), top-down coordinates; the reader
// holds a checked view of a packed or sectioned DIB.
struct DibView {
  const BITMAPINFOHEADER* header = nullptr;
  LONG width = 0, height = 0;  // height positive
  bool topDown = false;
  int bitCount = 0;
  DWORD compression = BI_RGB;
  std::vector<uint32_t> table;  // colour table as pixels
  DWORD masks[3] = {0, 0, 0};
  const uint8_t* bits = nullptr;
  size_t stride = 0;
  std::vector<uint8_t> decoded;  // RLE bitmaps decoded to 8 bits per pixel
  uint32_t At(LONG x, LONG y) const;
};
// Checks a BITMAPINFO and its bits (`bitsSize` bytes; SIZE_MAX when the
// caller vouches for them); false for anything inconsistent.
bool MakeDibView(const BITMAPINFO* info, size_t infoSize, const void* bits, size_t bitsSize, UINT usage,
                 DibView* view);
uint32_t ToPixel(COLORREF c);
COLORREF ToColor(uint32_t p);

// ---- fonts (fonts.cpp) -----------------------------------------------------------------------
struct Face;
struct FontObject : Object {
  FontObject() : Object(Kind::kFont) {}
  LOGFONTW request{};
  std::shared_ptr<Face> face;  // null when no installed face serves it
  bool embolden = false;       // a bold the face does not have
  bool oblique = false;        // an italic the face does not have
  LONG ppem = 0, ascent = 0, descent = 0;
};
std::shared_ptr<FontObject> NewFont(const LOGFONTW& request);
std::shared_ptr<FontObject> StockFont(int index);
// Advance of one character in whole pixels (0 when the face lacks it).
LONG CharAdvance(const FontObject& font, char32_t c);
LONG TextWidth(const FontObject& font, const char16_t* text, size_t count);
std::u16string FamilyName(const FontObject& font);
// Draws the characters as 1-bit glyphs (FreeType, the face's own outlines)
// with their pen positions at `origins` (target coordinates, baseline),
// rotated by `angle` tenths of a degree counter-clockwise.
struct Canvas;
void DrawGlyphs(const FontObject& font, Canvas& canvas, const std::vector<char32_t>& chars,
                const std::vector<POINT>& origins, LONG angle, uint32_t color);
// Underline and strike-out positions below the baseline, and the thickness.
void LineMetrics(const FontObject& font, LONG* underline, LONG* strikeout, LONG* thickness);

// ---- contexts ---------------------------------------------------------------------------------
enum class DcKind { kDisplay, kMemory, kSurface };

struct DcState {
  HGDIOBJ fontHandle = nullptr, penHandle = nullptr, brushHandle = nullptr, bitmapHandle = nullptr,
          paletteHandle = nullptr;
  std::shared_ptr<FontObject> font;
  std::shared_ptr<Pen> pen;
  std::shared_ptr<Brush> brush;
  std::shared_ptr<Bitmap> bitmap;
  std::shared_ptr<Palette> palette;
  COLORREF textColor = 0, bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
  UINT textAlign = TA_LEFT | TA_TOP;
  int rop2 = R2_COPYPEN;
  int stretchMode = BLACKONWHITE;
  int polyFillMode = ALTERNATE;
  int mapMode = MM_TEXT;
  POINT viewportOrg{}, windowOrg{}, brushOrg{}, position{};
  bool hasClip = false;
  Region clip;  // device coordinates
  COLORREF dcBrushColor = 0xFFFFFF, dcPenColor = 0;
};

struct Dc : Object {
  Dc() : Object(Kind::kDc) {}
  ~Dc() override;
  DcKind dcKind = DcKind::kDisplay;
  DcState state;
  std::vector<DcState> saved;
  std::shared_ptr<Bitmap> surface;  // surface contexts
  HWND window = nullptr;
  POINT origin{};                   // device (0, 0) in the target
  Region system;                    // target coordinates
  UINT systemPaletteUse = SYSPAL_STATIC;
};
std::shared_ptr<Dc> FindDc(HDC dc);  // sets ERROR_INVALID_HANDLE when unknown
// A context's colour or point attribute set, returning the old value
// (CLR_INVALID, FALSE for an unknown context).
COLORREF SetDcColor(HDC dc, COLORREF DcState::*field, COLORREF color);
COLORREF GetDcColor(HDC dc, COLORREF DcState::*field);
BOOL SetDcPoint(HDC dc, POINT DcState::*field, int x, int y, LPPOINT previous);
BOOL GetDcPoint(HDC dc, POINT DcState::*field, LPPOINT point);
int SetDcMode(HDC dc, int DcState::*field, int mode, int lowest, int highest);  // 0 for a mode out of range
int GetDcMode(HDC dc, int DcState::*field);
std::shared_ptr<Bitmap> DesktopBitmap();
std::shared_ptr<FontObject> CurrentFont(Dc& dc);

// ---- rasteriser --------------------------------------------------------------------------------
// What a drawing call paints on: the target bitmap, the clip (target
// coordinates) and the mapping from logical coordinates.
struct Canvas {
  Bitmap* bitmap = nullptr;
  Dc* dc = nullptr;
  Region clip;
  POINT offset{};  // target = logical - windowOrg + viewportOrg + origin
  RECT touched{0, 0, 0, 0};
  bool Valid() const { return bitmap != nullptr; }
  POINT ToTarget(int x, int y) const { return POINT{x + offset.x, y + offset.y}; }
  void Touch(const RECT& r);
  void Fill(const RECT& r, uint32_t color);                     // target coordinates, clipped
  void FillRop3(const RECT& r, const Brush* brush, uint8_t rop);  // pattern ROP3 (no source)
  void Plot(int x, int y, uint32_t color, int rop2);
  void Line(POINT a, POINT b, const Pen& pen, uint32_t color, int rop2, bool skipLast);
  uint32_t BrushPixel(const Brush& brush, int x, int y) const;
  bool HatchOn(const Brush& brush, int x, int y) const;
  POINT BrushOrigin() const;
};
// Prepares a canvas for the context (DIB sections brought up to date for
// `bounds`, target coordinates, or all of it); Finish writes DIB sections
// back and notes what changed.
Canvas Begin(Dc& dc, bool pull = true);
void Finish(Canvas& canvas);
uint32_t Rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d);
uint32_t Rop2(int code, uint32_t p, uint32_t d);
uint32_t PenColor(const Dc& dc);
bool PenVisible(const Pen& pen);
// Fills a polygon (target coordinates, pixel centres) with cairo, without
// antialiasing.
void FillPolygon(Canvas& canvas, const std::vector<POINT>& points, bool winding, const Brush& brush, int rop2);
void StrokeWide(Canvas& canvas, const std::vector<POINT>& points, bool closed, int width, uint32_t color);

// ---- recording -----------------------------------------------------------------------------------
// Appends a record for what the context drew (device coordinates).
void Record(Dc& dc, QvDrawRecord record);
// A record with the context's colours and font filled in.
QvDrawRecord NewRecord(Dc& dc, const char* call);
void NoteSources(Bitmap& dest, const Bitmap& src);
// Device coordinates of a logical point.
POINT ToDevice(const Dc& dc, int x, int y);
RECT ToDevice(const Dc& dc, const RECT& r);

template <class T>
std::shared_ptr<T> FindOrFail(HGDIOBJ handle, Kind kind) {
  std::shared_ptr<T> o = Find<T>(handle, kind);
  if (!o) SetLastError(ERROR_INVALID_HANDLE);
  return o;
}

// Printer contexts (printer_dc.cpp): a printer context's capability (false
// for any other context), and the end of a printer context's document and
// surface when the context is deleted.
bool PrinterDeviceCaps(HDC dc, int index, int* value);
void PrinterDcDeleted(HDC dc);

// System colours (screen_draw.cpp).
COLORREF SystemColor(int index);

}  // namespace qvgdi
