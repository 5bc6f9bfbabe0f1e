// The rasteriser: fills, lines, shapes (cairo, without antialiasing), pixels
// and blits, each also recorded in the display list.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "gdi_internal.h"
#include "win32/sync.h"

namespace qvgdi {
namespace {

// Serves as the colour white and, in Rop3 and Rop2, as the mask that keeps the 24 colour bits
// after a complement has set the upper byte.
constexpr uint32_t kWhite = 0xFFFFFF;

// Hatch patterns, one byte per row, bit 7 the leftmost pixel.
const uint8_t kHatches[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00},  // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // backward diagonal
    {0x08, 0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08},  // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // diagonal cross
};

// Dash patterns of the cosmetic styles (on, off, ...), in pixels.
std::vector<int> DashPattern(const Pen& pen) {
  // Entries at even indexes are drawn and those at odd indexes are gaps. An empty result means a
  // solid line.
  switch (pen.style & PS_STYLE_MASK) {
    case PS_DASH: return {18, 6};
    case PS_DOT: return {3, 3};
    case PS_DASHDOT: return {9, 6, 3, 6};
    case PS_DASHDOTDOT: return {9, 3, 3, 3, 3, 3};
    case PS_ALTERNATE: return {1, 1};
    default: break;
  }
  if ((pen.style & PS_STYLE_MASK) == 7 /* PS_USERSTYLE */ && !pen.dashes.empty()) {
    std::vector<int> p;
    // A zero length is raised to 1, because Line counts down and tests for exactly 0, so a zero
    // entry would not end.
    for (DWORD d : pen.dashes) p.push_back(static_cast<int>(std::max<DWORD>(d, 1)));
    // An even count keeps drawn and gap entries on their own indexes when the pattern wraps: {5,
    // 2, 3} becomes {5, 2, 3, 3}.
    if (p.size() % 2) p.push_back(p.back());
    return p;
  }
  return {};
}

// Coverage of a cairo path over `box` (target coordinates): one byte per
// pixel, non-zero where covered.
std::vector<uint8_t> CairoMask(const RECT& box, const std::function<void(cairo_t*)>& draw) {
  const int w = box.right - box.left, h = box.bottom - box.top;
  std::vector<uint8_t> mask;
  // An empty mask is also the result when cairo cannot make the surface; ApplyMask takes it as
  // nothing to paint.
  if (w <= 0 || h <= 0) return mask;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return mask;
  }
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // Moves the box's corner to the surface's origin, so draw callbacks can use target coordinates
  // as they are.
  cairo_translate(cr, -box.left, -box.top);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  draw(cr);
  cairo_destroy(cr);
  // Cairo needs the flush before its pixels are read directly.
  cairo_surface_flush(s);
  const uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  mask.resize(static_cast<size_t>(w) * h);
  // Cairo may pad its rows, so they are copied one by one into a mask whose rows are exactly w
  // bytes long.
  for (int y = 0; y < h; ++y) std::memcpy(mask.data() + static_cast<size_t>(y) * w, data + stride * y, static_cast<size_t>(w));
  cairo_surface_destroy(s);
  return mask;
}

// Runs pixel over the covered pixels that lie in the clip. The mask must have been made for this
// same box. The clip rectangles must not overlap, or an operation such as XOR would hit a pixel
// twice and undo itself.
void ApplyMask(Canvas& c, const RECT& box, const std::vector<uint8_t>& mask,
               const std::function<uint32_t(int, int, uint32_t)>& pixel) {
  if (mask.empty()) return;
  const int w = box.right - box.left;
  for (const RECT& cr : c.clip.rects) {
    RECT r = RectIntersect(cr, box);
    if (RectEmpty(r)) continue;
    for (int y = r.top; y < r.bottom; ++y) {
      uint32_t* row = c.bitmap->pixels.data() + static_cast<size_t>(y) * c.bitmap->width;
      // Shifted by box.left so that m can be indexed with the target x. For a box 20 wide starting
      // at x 10, x 13 in the third row reads mask byte 2 * 20 + 13 - 10 = 43.
      const uint8_t* m = mask.data() + static_cast<size_t>(y - box.top) * w - box.left;
      for (int x = r.left; x < r.right; ++x)
        if (m[x]) row[x] = pixel(x, y, row[x]) & 0xFFFFFF;
    }
    c.Touch(r);
  }
}

// Needs at least one point. Right and bottom are exclusive, hence the extra 1: points (2,3) and
// (8,5) with grow 0 give {2, 3, 9, 6}.
RECT BoundsOf(const std::vector<POINT>& points, int grow) {
  RECT b{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const POINT& p : points) {
    b.left = std::min(b.left, p.x);
    b.top = std::min(b.top, p.y);
    b.right = std::max(b.right, p.x);
    b.bottom = std::max(b.bottom, p.y);
  }
  return RECT{b.left - grow, b.top - grow, b.right + grow + 1, b.bottom + grow + 1};
}

// Accepts negative extents: x 10 with w -4 covers 6 up to, but not including, 10.
RECT Normalized(int x, int y, int w, int h) {
  return RECT{std::min(x, x + w), std::min(y, y + h), std::max(x, x + w), std::max(y, y + h)};
}

// Exact white stays white and any other colour turns black, so a monochrome bitmap holds just
// these two values.
uint32_t BinarizeForMono(uint32_t p) { return (p & 0xFFFFFF) == kWhite ? kWhite : 0; }

bool Brushes(const Dc& dc) { return dc.state.brush && dc.state.brush->style != BS_NULL; }

}  // namespace

// The code is a truth table: bit i tells the result where pattern, source and destination have the
// bits of i, from high to low. The four cases at the top are shortcuts for common codes.
uint32_t Rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
  switch (code) {
    case 0xCC: return s;
    case 0xF0: return p;
    case 0x00: return 0;
    case 0xFF: return kWhite;
    default: break;
  }
  uint32_t r = 0;
  // Collects the input combinations whose bit is set, for all colour bits at once. 0x5A has bits
  // 1, 3, 4 and 6, where pattern and destination differ whatever the source is, so it works out as
  // pattern XOR destination.
  for (int i = 0; i < 8; ++i)
    if ((code >> i) & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r & kWhite;
}

uint32_t Rop2(int code, uint32_t p, uint32_t d) {
  if (code == R2_COPYPEN) return p;
  // The R2 codes count from 1, so code - 1 is a four-entry truth table over pen and destination.
  // R2_XORPEN is 7, giving 6: bits 1 and 2, the cases where the two differ.
  int table = code - 1;
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i)
    if ((table >> i) & 1) r |= ((i & 2) ? p : ~p) & ((i & 1) ? d : ~d);
  return r & kWhite;
}

// The stock DC pen takes its colour from the context at the time of drawing, not from the pen. A
// pen must be selected.
uint32_t PenColor(const Dc& dc) {
  const Pen& p = *dc.state.pen;
  return ToPixel(p.dcPen ? dc.state.dcPenColor : p.color);
}

bool PenVisible(const Pen& pen) { return (pen.style & PS_STYLE_MASK) != PS_NULL; }

// Target position where brush patterns start. HatchOn and BrushPixel both measure from it, so a
// hatch and a bitmap pattern line up in the same way.
POINT Canvas::BrushOrigin() const {
  return POINT{dc->state.brushOrg.x + offset.x - dc->state.viewportOrg.x + dc->state.windowOrg.x,
               dc->state.brushOrg.y + offset.y - dc->state.viewportOrg.y + dc->state.windowOrg.y};
}

bool Canvas::HatchOn(const Brush& brush, int x, int y) const {
  POINT org = BrushOrigin();
  // C++ remainders keep the sign, so 8 is added and the remainder taken again: 3 pixels left of
  // the origin gives -3, then 5, the right column of the cell before.
  int px = ((x - org.x) % 8 + 8) % 8, py = ((y - org.y) % 8 + 8) % 8;
  return (kHatches[brush.hatch][py] >> (7 - px)) & 1;
}

// Position matters for hatches and patterns alone; for other styles callers pass 0, 0 and reuse
// the result.
uint32_t Canvas::BrushPixel(const Brush& brush, int x, int y) const {
  if (brush.style == BS_HATCHED || brush.style == BS_PATTERN) {
    POINT org = BrushOrigin();
    if (brush.style == BS_HATCHED) return HatchOn(brush, x, y) ? ToPixel(brush.color) : ToPixel(dc->state.bkColor);
    const Bitmap& pat = *brush.pattern;
    int px = ((x - org.x) % pat.width + pat.width) % pat.width;
    int py = ((y - org.y) % pat.height + pat.height) % pat.height;
    uint32_t v = pat.pixels[static_cast<size_t>(py) * pat.width + px];
    // A monochrome pattern carries no colours of its own: white becomes the context's background
    // colour and black its text colour.
    if (pat.bitsPixel == 1) return v == kWhite ? ToPixel(dc->state.bkColor) : ToPixel(dc->state.textColor);
    return v;
  }
  // A system colour is looked up first, then the DC brush's colour, and the brush's own colour is
  // the last choice.
  if (brush.sysColor >= 0) return ToPixel(SystemColor(brush.sysColor));
  if (brush.dcBrush) return ToPixel(dc->state.dcBrushColor);
  return ToPixel(brush.color);
}

// Stores color as it is, with no raster operation. Parts of r outside the clip are dropped, so r
// may reach beyond the bitmap.
void Canvas::Fill(const RECT& r, uint32_t color) {
  for (const RECT& cr : clip.rects) {
    RECT i = RectIntersect(cr, r);
    if (RectEmpty(i)) continue;
    for (int y = i.top; y < i.bottom; ++y) {
      uint32_t* row = bitmap->pixels.data() + static_cast<size_t>(y) * bitmap->width;
      std::fill(row + i.left, row + i.right, color);
    }
    Touch(i);
  }
}

// Combines brush and destination; a null brush counts as 0. The source operand is fixed at 0, so
// PatBlt and DoStretch check with RopUsesSource before they come here.
void Canvas::FillRop3(const RECT& r, const Brush* brush, uint8_t rop) {
  const bool solid = brush == nullptr || brush->style == BS_SOLID;
  const bool transparentHatch = brush && brush->style == BS_HATCHED && dc->state.bkMode == TRANSPARENT;
  // 0xF0 copies the pattern, so a solid brush needs no reading of the destination and goes through
  // the row fill.
  if (solid && rop == 0xF0 && brush) {
    Fill(r, BrushPixel(*brush, 0, 0));
    return;
  }
  for (const RECT& cr : clip.rects) {
    RECT i = RectIntersect(cr, r);
    if (RectEmpty(i)) continue;
    for (int y = i.top; y < i.bottom; ++y) {
      uint32_t* row = bitmap->pixels.data() + static_cast<size_t>(y) * bitmap->width;
      for (int x = i.left; x < i.right; ++x) {
        // The gaps of a hatch keep the destination in transparent mode.
        if (transparentHatch && !HatchOn(*brush, x, y)) continue;
        uint32_t p = brush ? BrushPixel(*brush, x, y) : 0;
        uint32_t v = Rop3(rop, p, 0, row[x]);
        row[x] = bitmap->bitsPixel == 1 ? BinarizeForMono(v) : v;
      }
    }
    Touch(i);
  }
}

// The clip test comes before the pixel is addressed, so Line may step through points outside the
// bitmap.
void Canvas::Plot(int x, int y, uint32_t color, int rop2) {
  if (!clip.Contains(x, y)) return;
  uint32_t& px = bitmap->pixels[static_cast<size_t>(y) * bitmap->width + x];
  px = Rop2(rop2, color, px);
  if (bitmap->bitsPixel == 1) px = BinarizeForMono(px);
  Touch(RECT{x, y, x + 1, y + 1});
}

// Steps from a to b in target coordinates, one pixel per round, by Bresenham's method; pens wider
// than 1 go to StrokeWide. With skipLast the end point is left out, so that joined segments paint
// their shared point once, which matters for operations such as R2_XORPEN.
void Canvas::Line(POINT a, POINT b, const Pen& pen, uint32_t color, int rop2, bool skipLast) {
  if (!PenVisible(pen)) return;
  if (pen.width > 1) {
    StrokeWide(*this, {a, b}, false, pen.width, color);
    return;
  }
  std::vector<int> dashes = DashPattern(pen);
  // In opaque mode the gaps of a dashed line are painted in the background colour; in transparent
  // mode they are left alone.
  const bool opaqueGaps = !dashes.empty() && dc->state.bkMode == OPAQUE;
  const uint32_t gap = ToPixel(dc->state.bkColor);
  int x = a.x, y = a.y;
  const int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
  const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
  // err weighs the step in x against the step in y, and both can happen in one round. From (0,0)
  // to (4,2) it starts at 4 - 2 = 2 and the pixels are (0,0), (1,1), (2,1), (3,2), (4,2).
  int err = dx + dy;
  size_t dash = 0;
  int left = dashes.empty() ? 0 : dashes[0];
  for (;;) {
    const bool last = x == b.x && y == b.y;
    if (last && skipLast) break;
    bool on = dashes.empty() || dash % 2 == 0;
    if (on)
      Plot(x, y, color, rop2);
    else if (opaqueGaps)
      Plot(x, y, gap, rop2);
    // Counts pixels stepped over, not pixels painted, so clipping part of a line does not shift
    // its dashes.
    if (!dashes.empty() && --left == 0) {
      dash = (dash + 1) % dashes.size();
      left = dashes[dash];
    }
    if (last) break;
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void FillPolygon(Canvas& canvas, const std::vector<POINT>& points, bool winding, const Brush& brush, int rop2) {
  if (points.size() < 3 || brush.style == BS_NULL) return;
  // Cutting the box to the clip keeps the mask small, however far the polygon reaches outside.
  RECT box = RectIntersect(BoundsOf(points, 0), canvas.clip.Box());
  std::vector<uint8_t> mask = CairoMask(box, [&](cairo_t* cr) {
    // The two rules differ where outlines cross: the middle of a five-pointed star is filled by
    // winding and left empty by even-odd.
    cairo_set_fill_rule(cr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    cairo_move_to(cr, points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
    cairo_close_path(cr);
    cairo_fill(cr);
  });
  ApplyMask(canvas, box, mask, [&](int x, int y, uint32_t d) { return Rop2(rop2, canvas.BrushPixel(brush, x, y), d); });
}

void StrokeWide(Canvas& canvas, const std::vector<POINT>& points, bool closed, int width, uint32_t color) {
  if (points.empty()) return;
  // Grows the bounds by the full pen width, which leaves room for the half width that lies outside
  // the points and for the round caps.
  RECT box = RectIntersect(BoundsOf(points, width), canvas.clip.Box());
  std::vector<uint8_t> mask = CairoMask(box, [&](cairo_t* cr) {
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Pixel (x, y) has its centre at x + 0.5, y + 0.5, so the offset centres the pen on the pixels
    // of the points.
    cairo_move_to(cr, points[0].x + 0.5, points[0].y + 0.5);
    for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x + 0.5, points[i].y + 0.5);
    // Closing the path joins the last segment to the first with a round join instead of leaving
    // two separate caps.
    if (closed) cairo_close_path(cr);
    cairo_stroke(cr);
  });
  ApplyMask(canvas, box, mask, [&](int, int, uint32_t) { return color; });
}

}  // namespace qvgdi

using namespace qvgdi;

namespace {

// Target coordinates of logical points.
std::vector<POINT> ToTarget(const Canvas& c, const POINT* points, size_t n) {
  std::vector<POINT> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(c.ToTarget(points[i].x, points[i].y));
  return out;
}

// Device coordinates for the display list; drawing uses ToTarget, which counts in the pixels of
// the canvas.
std::vector<POINT> DevicePoints(const Dc& dc, const POINT* points, size_t n) {
  std::vector<POINT> out;
  for (size_t i = 0; i < n; ++i) out.push_back(ToDevice(dc, points[i].x, points[i].y));
  return out;
}

// Strokes a polyline (or a closed polygon) with the context's pen.
void StrokePoints(Canvas& c, Dc& d, const std::vector<POINT>& t, bool closed) {
  if (!PenVisible(*d.state.pen) || t.empty()) return;
  if (d.state.pen->width > 1) {
    StrokeWide(c, t, closed, d.state.pen->width, PenColor(d));
    return;
  }
  // A closed shape has one more segment, from the last point back to the first: 4 points give 4
  // segments closed and 3 open. Segments omit their last pixel because the next one starts there,
  // so the end of an open line stays unpainted.
  const size_t n = closed ? t.size() : t.size() - 1;
  for (size_t i = 0; i < n; ++i) c.Line(t[i], t[(i + 1) % t.size()], *d.state.pen, PenColor(d), d.state.rop2, true);
}

// Fills a curved shape's path with the brush and strokes it, inset by half
// the pen, with the pen.
void FillAndStroke(Canvas& c, Dc& d, const RECT& bounds, bool fill, const std::function<void(cairo_t*, double)>& path) {
  RECT box = RectIntersect(bounds, c.clip.Box());
  if (fill && Brushes(d)) {
    auto mask = CairoMask(box, [&](cairo_t* cr) {
      path(cr, 0);
      cairo_fill(cr);
    });
    ApplyMask(c, box, mask, [&](int x, int y, uint32_t dst) { return Rop2(d.state.rop2, c.BrushPixel(*d.state.brush, x, y), dst); });
  }
  if (PenVisible(*d.state.pen)) {
    const int w = d.state.pen->width;
    auto mask = CairoMask(box, [&](cairo_t* cr) {
      path(cr, w / 2.0);
      cairo_set_line_width(cr, w);
      cairo_stroke(cr);
    });
    uint32_t color = PenColor(d);
    ApplyMask(c, box, mask, [&](int, int, uint32_t dst) { return Rop2(d.state.rop2, color, dst); });
  }
}

// Adds a shape to the display list with its rectangle in device coordinates. Colours are taken in
// the same order of choice as PenColor and BrushPixel, but stay COLORREFs instead of becoming
// pixels.
void RecordShape(Dc& dc, const char* call, const RECT& logical, std::vector<POINT> points = {}) {
  QvDrawRecord r = NewRecord(dc, call);
  r.rect = ToDevice(dc, logical);
  r.points = std::move(points);
  r.color = dc.state.pen ? (dc.state.pen->dcPen ? dc.state.dcPenColor : dc.state.pen->color) : 0;
  const Brush* b = dc.state.brush.get();
  r.backColor = b ? (b->sysColor >= 0 ? SystemColor(b->sysColor) : b->dcBrush ? dc.state.dcBrushColor : b->color) : 0;
  r.opaque = b && b->style != BS_NULL;
  Record(dc, std::move(r));
}

// The pixels a blit reads: a bitmap (with its offset) or a DIB.
struct Source {
  const Bitmap* bitmap = nullptr;
  POINT offset{};
  const DibView* dib = nullptr;
  int width = 0, height = 0;  // in source coordinates (bitmap: target coordinates)
  // Makes no range check; Blit compares the coordinates with width and height before it reads.
  uint32_t At(int x, int y) const {
    if (dib) return dib->At(x, y);
    return bitmap->pixels[static_cast<size_t>(y) * bitmap->width + x];
  }
};

// Copies (stretching by pixel centres) a source rectangle onto the
// destination rectangle (both may be mirrored by negative extents).
void Blit(Canvas& dest, RECT destLogical, const Source& src, int sx, int sy, int sw, int sh, DWORD rop,
          bool keyed, uint32_t key, bool monoSource, uint32_t monoText, uint32_t monoBack, bool toMono,
          uint32_t srcBack) {
  // The operation's truth table sits in bits 16 to 23: SRCCOPY, 0x00CC0020, gives 0xCC.
  const uint8_t code = static_cast<uint8_t>((rop >> 16) & 0xFF);
  int dw = destLogical.right - destLogical.left, dh = destLogical.bottom - destLogical.top;
  if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return;
  // Mirrors when exactly one of the two extents is negative; two negative ones cancel out.
  const bool mirrorX = (dw < 0) != (sw < 0), mirrorY = (dh < 0) != (sh < 0);
  const int adw = std::abs(dw), adh = std::abs(dh), asw = std::abs(sw), ash = std::abs(sh);
  // A negative extent runs back from the start point, so the lowest source column is sx + sw.
  const int sx0 = sw < 0 ? sx + sw : sx, sy0 = sh < 0 ? sy + sh : sy;
  POINT d0 = dest.ToTarget(std::min(destLogical.left, destLogical.right), std::min(destLogical.top, destLogical.bottom));
  RECT box{d0.x, d0.y, d0.x + adw, d0.y + adh};
  const Brush* brush = dest.dc->state.brush.get();
  // The upper four bits of the code hold the results with the pattern set, the lower four with it
  // clear. Equal halves, as in 0xCC, mean the pattern has no effect and the brush need not be
  // asked.
  const bool usesPattern = ((code >> 4) & 0x0F) != (code & 0x0F);
  // A blit within one bitmap reads a copy.
  std::vector<uint32_t> copy;
  Source from = src;
  // Without the copy, scrolling a bitmap onto itself would read pixels this blit has already
  // overwritten.
  if (src.bitmap == dest.bitmap) {
    copy = src.bitmap->pixels;
    from.bitmap = nullptr;
  }
  auto read = [&](int x, int y) -> uint32_t {
    if (!copy.empty()) return copy[static_cast<size_t>(y) * src.bitmap->width + x];
    return from.At(x, y);
  };
  std::vector<int> columns(static_cast<size_t>(adw)), rows(static_cast<size_t>(adh));
  for (int i = 0; i < adw; ++i) {
    // Takes the source pixel under the centre of destination pixel i. Shrinking 4 to 2 picks
    // columns 1 and 3; enlarging 2 to 4 picks 0, 0, 1, 1; equal sizes give k = i.
    int k = static_cast<int>((static_cast<long long>(2 * i + 1) * asw) / (2LL * adw));
    columns[static_cast<size_t>(i)] = sx0 + (mirrorX ? asw - 1 - k : k);
  }
  for (int j = 0; j < adh; ++j) {
    int k = static_cast<int>((static_cast<long long>(2 * j + 1) * ash) / (2LL * adh));
    rows[static_cast<size_t>(j)] = sy0 + (mirrorY ? ash - 1 - k : k);
  }
  for (const RECT& cr : dest.clip.rects) {
    RECT r = RectIntersect(cr, box);
    if (RectEmpty(r)) continue;
    bool any = false;
    for (int y = r.top; y < r.bottom; ++y) {
      int syy = rows[static_cast<size_t>(y - box.top)] + src.offset.y;
      // Destination pixels whose source lies outside the bitmap keep their value; columns are
      // treated in the same way below.
      if (syy < 0 || syy >= src.height) continue;
      uint32_t* row = dest.bitmap->pixels.data() + static_cast<size_t>(y) * dest.bitmap->width;
      for (int x = r.left; x < r.right; ++x) {
        int sxx = columns[static_cast<size_t>(x - box.left)] + src.offset.x;
        if (sxx < 0 || sxx >= src.width) continue;
        uint32_t s = read(sxx, syy);
        // The key is compared with the source's own pixel, before the monochrome conversions
        // change it.
        if (keyed && s == key) continue;
        // From monochrome to colour, white becomes monoBack and black monoText. The other way,
        // pixels equal to srcBack become white and the rest black. Between two monochrome bitmaps
        // nothing is converted.
        if (monoSource && !toMono) s = s == 0xFFFFFF ? monoBack : monoText;
        if (toMono && !monoSource) s = s == srcBack ? 0xFFFFFF : 0;
        uint32_t p = usesPattern && brush ? dest.BrushPixel(*brush, x, y) : 0;
        uint32_t v = code == 0xCC ? s : Rop3(code, p, s, row[x]);
        row[x] = dest.bitmap->bitsPixel == 1 ? BinarizeForMono(v) : v;
        any = true;
      }
    }
    // Reports the rectangle if at least one pixel was written; a blit that was fully keyed out or
    // had no source there leaves it unreported.
    if (any) dest.Touch(r);
  }
}

bool RopUsesSource(DWORD rop) {
  uint8_t code = static_cast<uint8_t>((rop >> 16) & 0xFF);
  // Compares the table entries with the source set (bits 2, 3, 6, 7) with those where it is clear
  // (bits 0, 1, 4, 5). 0xF0 gives 0x30 on both sides, so the source is not used; 0xCC gives 0x33
  // against 0.
  return ((code >> 2) & 0x33) != (code & 0x33);
}

void RecordBlit(Dc& dest, const char* call, RECT logical, DWORD rop, const Bitmap* src, COLORREF key) {
  QvDrawRecord r = NewRecord(dest, call);
  RECT d = ToDevice(dest, logical);
  // Negative extents are turned round, so the recorded rectangle has its corners in order even for
  // a mirrored blit.
  r.rect = RECT{std::min(d.left, d.right), std::min(d.top, d.bottom), std::max(d.left, d.right), std::max(d.top, d.bottom)};
  r.rop = rop;
  r.key = key;
  // Fills and DIB blits pass null and leave the record's bitmap and sources unset.
  if (src) {
    r.bitmap = src->origin;
    r.sources = src->sources;
  }
  Record(dest, std::move(r));
}

// Shared path of BitBlt, StretchBlt and TransparentBlt: draws, then records the call under its own
// name. Returns FALSE with nothing painted if a context is not found or its canvas is not valid.
BOOL DoStretch(const char* call, HDC dest, int xDest, int yDest, int destWidth, int destHeight, HDC src, int xSrc,
               int ySrc, int srcWidth, int srcHeight, DWORD rop, bool keyed, UINT key) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dest);
  if (!d) return FALSE;
  RECT logical{xDest, yDest, xDest + destWidth, yDest + destHeight};
  // An operation without a source, such as BLACKNESS or PATCOPY, does not look at src, so the
  // caller may pass null for it.
  if (!keyed && !RopUsesSource(rop)) {
    Canvas c = Begin(*d);
    if (!c.Valid()) return FALSE;
    POINT a = c.ToTarget(std::min(logical.left, logical.right), std::min(logical.top, logical.bottom));
    c.FillRop3(RECT{a.x, a.y, a.x + std::abs(destWidth), a.y + std::abs(destHeight)}, d->state.brush.get(),
               static_cast<uint8_t>((rop >> 16) & 0xFF));
    Finish(c);
    RecordBlit(*d, call, logical, rop, nullptr, kQvNoKey);
    return TRUE;
  }
  std::shared_ptr<Dc> s = FindDc(src);
  if (!s) return FALSE;
  Canvas sc = Begin(*s);
  if (!sc.Valid()) return FALSE;
  // Blit reads the source's pixel array directly and makes no such call itself, so this comes
  // before it, for the full height.
  sc.bitmap->Pull(0, sc.bitmap->height);
  Canvas c = Begin(*d);
  if (!c.Valid()) return FALSE;
  Source from;
  from.bitmap = sc.bitmap;
  from.offset = sc.offset;
  from.width = sc.bitmap->width;
  from.height = sc.bitmap->height;
  const bool monoSource = sc.bitmap->bitsPixel == 1, toMono = c.bitmap->bitsPixel == 1;
  // Monochrome sources are coloured with the destination's text and background colours, while the
  // colour that turns white in a monochrome destination is the source context's background.
  Blit(c, logical, from, xSrc, ySrc, srcWidth, srcHeight, rop, keyed, ToPixel(key), monoSource,
       ToPixel(d->state.textColor), ToPixel(d->state.bkColor), toMono, ToPixel(s->state.bkColor));
  Finish(c);
  // When the destination is a memory context's bitmap, it takes note of where its new pixels came
  // from, for a later blit out of it to record.
  if (d->dcKind == DcKind::kMemory && d->state.bitmap) NoteSources(*d->state.bitmap, *sc.bitmap);
  RecordBlit(*d, call, logical, rop, sc.bitmap, keyed ? key : kQvNoKey);
  return TRUE;
}

// Polyline and Polygon: the outline, and for a polygon the brush inside.
BOOL PolyShape(const char* call, HDC dc, const POINT* points, int count, bool closed) {
  // Two points are the least that make a segment. The test needs no context, so it runs before the
  // lock is taken.
  if (points == nullptr || count < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return FALSE;
  Canvas c = Begin(*d);
  if (!c.Valid()) return FALSE;
  std::vector<POINT> t = ToTarget(c, points, static_cast<size_t>(count));
  const bool fill = closed && Brushes(*d);
  // The brush goes first, so the outline drawn next covers the polygon's edge.
  if (fill) FillPolygon(c, t, d->state.polyFillMode == WINDING, *d->state.brush, d->state.rop2);
  StrokePoints(c, *d, t, closed);
  Finish(c);
  std::vector<POINT> dev = DevicePoints(*d, points, static_cast<size_t>(count));
  QvDrawRecord r = NewRecord(*d, call);
  r.rect = BoundsOf(dev, 0);
  r.points = dev;
  r.color = ToColor(PenColor(*d));
  // The record has room for one colour, so a hatch or pattern is represented by its pixel at 0, 0.
  r.backColor = fill ? ToColor(c.BrushPixel(*d->state.brush, 0, 0)) : 0;
  r.opaque = fill;
  Record(*d, std::move(r));
  return TRUE;
}

// Fills a region with a brush, or (with `frame`) only its border of that
// width and height: the region less itself shrunk by the frame.
BOOL PaintRegion(const char* call, HDC dc, HRGN region, HBRUSH brush, const SIZE* frame) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  auto r = Find<RegionObject>(region, Kind::kRegion);
  auto b = Find<Brush>(brush, Kind::kBrush);
  if (!d || !r || !b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Canvas c = Begin(*d);
  if (!c.Valid()) return FALSE;
  Region paint = r->region;
  // A point stays in shrunk if the points cx to its left and right and cy above and below are in
  // the region too. For a region covering 0 to 9 across with cx 2, the shifted copies leave 2 to
  // 7, so columns 0, 1, 8 and 9 are painted.
  if (frame) {
    Region shrunk = r->region;
    const POINT moves[4] = {{frame->cx, 0}, {-frame->cx, 0}, {0, frame->cy}, {0, -frame->cy}};
    for (const POINT& m : moves) {
      // Shifts a fresh copy of the region each time; moving the already shrunk one would add the
      // shifts up.
      Region t = r->region;
      t.Offset(m.x, m.y);
      shrunk.Intersect(t);
    }
    paint.Subtract(shrunk);
  }
  for (const RECT& rr : paint.rects) {
    POINT a = c.ToTarget(rr.left, rr.top);
    // 0xF0 copies the brush over the destination, whatever the context's drawing mode is.
    c.FillRop3(RECT{a.x, a.y, a.x + rr.right - rr.left, a.y + rr.bottom - rr.top}, b.get(), 0xF0);
  }
  Finish(c);
  QvDrawRecord rec = NewRecord(*d, call);
  // Records the bounds of the whole region, for a frame as well.
  rec.rect = ToDevice(*d, r->region.Box());
  rec.color = ToColor(c.BrushPixel(*b, 0, 0));
  Record(*d, std::move(rec));
  return TRUE;
}

}  // namespace

extern "C" {

// The position is kept in logical coordinates and converted when LineTo draws, so later changes of
// the origins apply to it.
BOOL WINAPI MoveToEx(HDC dc, int x, int y, LPPOINT previous) {
  return SetDcPoint(dc, &DcState::position, x, y, previous);
}

BOOL WINAPI GetCurrentPositionEx(HDC dc, LPPOINT position) { return GetDcPoint(dc, &DcState::position, position); }

BOOL WINAPI LineTo(HDC dc, int x, int y) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return FALSE;
  Canvas c = Begin(*d);
  if (!c.Valid()) return FALSE;
  POINT from = d->state.position;
  // The end pixel is left out; a following LineTo starts there and paints it.
  c.Line(c.ToTarget(from.x, from.y), c.ToTarget(x, y), *d->state.pen, PenColor(*d), d->state.rop2, true);
  Finish(c);
  // Moves on after the line is drawn; the early returns above leave the position as it was.
  d->state.position = POINT{x, y};
  POINT pts[2] = {from, POINT{x, y}};
  RecordShape(*d, "LineTo", RECT{std::min(from.x, x), std::min(from.y, y), std::max(from.x, x) + 1, std::max(from.y, y) + 1},
              DevicePoints(*d, pts, 2));
  return TRUE;
}

BOOL WINAPI Polyline(HDC dc, const POINT* points, int count) { return PolyShape("Polyline", dc, points, count, false); }

BOOL WINAPI PolylineTo(HDC dc, const POINT* points, DWORD count) {
  if (points == nullptr || count == 0) return FALSE;
  std::vector<POINT> all;
  {
    // Holds the lock just to read the position; Polyline and MoveToEx take it again for
    // themselves.
    Guard g(Mutex());
    std::shared_ptr<Dc> d = FindDc(dc);
    if (!d) return FALSE;
    all.push_back(d->state.position);
  }
  // With the current position in front, even a single point makes the two that PolyShape requires.
  all.insert(all.end(), points, points + count);
  if (!Polyline(dc, all.data(), static_cast<int>(all.size()))) return FALSE;
  // Runs after the line succeeded, so a failed call does not move the position.
  return MoveToEx(dc, points[count - 1].x, points[count - 1].y, nullptr);
}

BOOL WINAPI Polygon(HDC dc, const POINT* points, int count) { return PolyShape("Polygon", dc, points, count, true); }

BOOL WINAPI Rectangle(HDC dc, int left, int top, int right, int bottom) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return FALSE;
  // Corners may come in any order; from here on right and bottom are the exclusive edges.
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  Canvas c = Begin(*d);
  if (!c.Valid()) return FALSE;
  POINT a = c.ToTarget(left, top), b = c.ToTarget(right, bottom);
  const Pen& pen = *d->state.pen;
  const bool outline = PenVisible(pen);
  const int w = outline ? pen.width : 0;
  if (Brushes(*d)) {
    // The fill stays inside the outline. Without a visible pen it ends one pixel short on the
    // right and at the bottom: a rectangle from 0 to 10 fills 0 to 8, while a pen of 1 draws at 0
    // and 9 and the brush fills 1 to 8.
    RECT inner = outline ? RECT{a.x + w, a.y + w, b.x - w, b.y - w} : RECT{a.x, a.y, b.x - 1, b.y - 1};
    if (!RectEmpty(inner)) {
      if (d->state.rop2 == R2_COPYPEN && d->state.brush->style == BS_SOLID) {
        c.Fill(inner, c.BrushPixel(*d->state.brush, 0, 0));
      } else {
        // A mask of ones sends the plain rectangle through ApplyMask, which brings in the clip,
        // the drawing mode and the patterns.
        std::vector<uint8_t> mask(static_cast<size_t>(inner.right - inner.left) * (inner.bottom - inner.top), 1);
        ApplyMask(c, inner, mask, [&](int x, int y, uint32_t dst) { return Rop2(d->state.rop2, c.BrushPixel(*d->state.brush, x, y), dst); });
      }
    }
  }
  if (outline && b.x > a.x && b.y > a.y) {
    uint32_t color = PenColor(*d);
    if ((pen.style & PS_STYLE_MASK) == PS_SOLID || (pen.style & PS_STYLE_MASK) == PS_INSIDEFRAME || w > 1) {
      if (d->state.rop2 == R2_COPYPEN) {
        // The four sides are filled as bars, and min and max hold them inside the rectangle: a pen
        // of 5 on a rectangle 3 high fills those 3 rows and no more. The corners overlap, which
        // does no harm when copying.
        c.Fill(RECT{a.x, a.y, b.x, std::min(a.y + w, b.y)}, color);
        c.Fill(RECT{a.x, std::max(b.y - w, a.y), b.x, b.y}, color);
        c.Fill(RECT{a.x, a.y, std::min(a.x + w, b.x), b.y}, color);
        c.Fill(RECT{std::max(b.x - w, a.x), a.y, b.x, b.y}, color);
      } else {
        POINT p[4] = {{a.x, a.y}, {b.x - 1, a.y}, {b.x - 1, b.y - 1}, {a.x, b.y - 1}};
        // Walks round the corners, leaving out the last pixel of each side. With a one-pixel pen
        // every corner is thus combined once, where overlapping bars would combine it twice.
        for (int i = 0; i < 4; ++i) c.Line(p[i], p[(i + 1) % 4], pen, color, d->state.rop2, true);
      }
    } else {
      // Dashed pens need the line stepping in Line for their gaps, so they cannot use the bars.
      POINT p[4] = {{a.x, a.y}, {b.x - 1, a.y}, {b.x - 1, b.y - 1}, {a.x, b.y - 1}};
      for (int i = 0; i < 4; ++i) c.Line(p[i], p[(i + 1) % 4], pen, color, d->state.rop2, true);
    }
  }
  Finish(c);
  RecordShape(*d, "Rectangle", RECT{left, top, right, bottom});
  return TRUE;
}

BOOL WINAPI RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return FALSE;
  Canvas c = Begin(*d);
  if (!c.Valid()) return FALSE;
  POINT a = c.ToTarget(std::min(left, right), std::min(top, bottom)), b = c.ToTarget(std::max(left, right), std::max(top, bottom));
  // Width and height are the full axes of the corner ellipse, so they are halved, and they may not
  // exceed half the rectangle: width 30 on a rectangle 20 wide gives a radius of 10.
  double rx = std::min(std::abs(width) / 2.0, (b.x - a.x) / 2.0), ry = std::min(std::abs(height) / 2.0, (b.y - a.y) / 2.0);
  auto path = [&](cairo_t* cr, double inset) {
    double l = a.x + inset, t = a.y + inset, r = b.x - inset, bt = b.y - inset;
    // The radii shrink with the inset so the curves stay parallel to the edge. They stop at 0.01
    // because cairo rejects a scale of zero and would draw nothing more.
    double x = std::max(rx - inset, 0.01), y = std::max(ry - inset, 0.01);
    cairo_new_path(cr);
    cairo_save(cr);
    // Each corner is a quarter of a unit circle, scaled to the ellipse, beginning at the top right
    // and going clockwise. Cairo links one arc to the next with a straight line, which makes the
    // sides. The scale is undone after each arc, so it does not distort the pen.
    cairo_translate(cr, r - x, t + y);
    cairo_scale(cr, x, y);
    cairo_arc(cr, 0, 0, 1, -M_PI / 2, 0);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, r - x, bt - y);
    cairo_scale(cr, x, y);
    cairo_arc(cr, 0, 0, 1, 0, M_PI / 2);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, l + x, bt - y);
    cairo_scale(cr, x, y);
    cairo_arc(cr, 0, 0, 1, M_PI / 2, M_PI);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, l + x, t + y);
    cairo_scale(cr, x, y);
    cairo_arc(cr, 0, 0, 1, M_PI, 3 * M_PI / 2);
    cairo_restore(cr);
    cairo_close_path(cr);
  };
  FillAndStroke(c, *d, RECT{a.x, a.y, b.x, b.y}, true, path);
  Finish(c);
  RecordShape(*d, "RoundRect", RECT{left, top, right, bottom});
  return TRUE;
}

// Common body of Ellipse, Arc and Pie. Angles are in radians and matter for arcs and pies alone;
// arcOnly turns the brush off.
static BOOL EllipseShape(const char* call, HDC dc, int left, int top, int right, int bottom, bool arcOnly, bool pie,
                         double start, double end) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return FALSE;
  Canvas c = Begin(*d);
  if (!c.Valid()) return FALSE;
  POINT a = c.ToTarget(std::min(left, right), std::min(top, bottom)), b = c.ToTarget(std::max(left, right), std::max(top, bottom));
  const double cx = (a.x + b.x) / 2.0, cy = (a.y + b.y) / 2.0;
  const double rx = (b.x - a.x) / 2.0, ry = (b.y - a.y) / 2.0;
  // A rectangle without width or height draws nothing and reports failure.
  if (rx <= 0 || ry <= 0) return FALSE;
  auto path = [&](cairo_t* cr, double inset) {
    cairo_new_path(cr);
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, std::max(rx - inset, 0.01), std::max(ry - inset, 0.01));
    if (arcOnly || pie) {
      // GDI's angles run counter-clockwise with y up.
      if (pie) cairo_move_to(cr, 0, 0);
      // Cairo's y axis points down, so the angles change sign and the arc runs the negative way.
      // From 0 to a quarter turn it goes from the right-hand point up to the top.
      cairo_arc_negative(cr, 0, 0, 1, -start, -end);
      if (pie) cairo_close_path(cr);
    } else {
      cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    }
    // The path keeps its shape, but the scale must be gone before FillAndStroke strokes it, or the
    // pen would be stretched along with the ellipse.
    cairo_restore(cr);
  };
  FillAndStroke(c, *d, RECT{a.x, a.y, b.x, b.y}, !arcOnly, path);
  Finish(c);
  RecordShape(*d, call, RECT{left, top, right, bottom});
  return TRUE;
}

BOOL WINAPI Ellipse(HDC dc, int left, int top, int right, int bottom) {
  return EllipseShape("Ellipse", dc, left, top, right, bottom, false, false, 0, 0);
}

static double AngleOf(int left, int top, int right, int bottom, int x, int y) {
  double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
  double rx = std::max(std::abs(right - left) / 2.0, 1.0), ry = std::max(std::abs(bottom - top) / 2.0, 1.0);
  // Dividing by the radii gives the angle on the unit circle that EllipseShape scales, so the arc
  // ends on the line from the centre through the point. In a box of 100 by 50, the point (50, 0)
  // gives a quarter turn. The radii are at least 1, which avoids a division by zero.
  return std::atan2(-(y - cy) / ry, (x - cx) / rx);
}

BOOL WINAPI Arc(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
  return EllipseShape("Arc", dc, left, top, right, bottom, true, false, AngleOf(left, top, right, bottom, xStart, yStart),
                      AngleOf(left, top, right, bottom, xEnd, yEnd));
}

BOOL WINAPI Pie(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
  return EllipseShape("Pie", dc, left, top, right, bottom, false, true, AngleOf(left, top, right, bottom, xStart, yStart),
                      AngleOf(left, top, right, bottom, xEnd, yEnd));
}

COLORREF WINAPI SetPixel(HDC dc, int x, int y, COLORREF color) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return CLR_INVALID;
  Canvas c = Begin(*d);
  if (!c.Valid()) return CLR_INVALID;
  POINT t = c.ToTarget(x, y);
  // A point outside the clip is neither painted nor recorded, and SetPixelV turns this result into
  // FALSE.
  if (!c.clip.Contains(t.x, t.y)) return CLR_INVALID;
  c.Plot(t.x, t.y, ToPixel(color), R2_COPYPEN);
  Finish(c);
  QvDrawRecord r = NewRecord(*d, "SetPixel");
  POINT dev = ToDevice(*d, x, y);
  r.rect = RECT{dev.x, dev.y, dev.x + 1, dev.y + 1};
  r.points = {dev};
  r.color = color & 0xFFFFFF;
  Record(*d, std::move(r));
  // Reads the pixel back, so the result is the colour really stored: on a monochrome bitmap black
  // or white, not the one asked for.
  return ToColor(c.bitmap->pixels[static_cast<size_t>(t.y) * c.bitmap->width + t.x]);
}

BOOL WINAPI SetPixelV(HDC dc, int x, int y, COLORREF color) { return SetPixel(dc, x, y, color) != CLR_INVALID; }

COLORREF WINAPI GetPixel(HDC dc, int x, int y) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return CLR_INVALID;
  Canvas c = Begin(*d);
  if (!c.Valid()) return CLR_INVALID;
  POINT t = c.ToTarget(x, y);
  // The clip limits reading as well as painting, so the pixel index below stays inside the bitmap.
  if (!c.clip.Contains(t.x, t.y)) return CLR_INVALID;
  return ToColor(c.bitmap->pixels[static_cast<size_t>(t.y) * c.bitmap->width + t.x]);
}

BOOL WINAPI PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return FALSE;
  // There is no source context here, so operations that need one are refused before anything is
  // painted.
  if (RopUsesSource(rop)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Canvas c = Begin(*d);
  if (!c.Valid()) return FALSE;
  RECT n = Normalized(x, y, width, height);
  POINT a = c.ToTarget(n.left, n.top);
  c.FillRop3(RECT{a.x, a.y, a.x + (n.right - n.left), a.y + (n.bottom - n.top)}, d->state.brush.get(),
             static_cast<uint8_t>((rop >> 16) & 0xFF));
  Finish(c);
  QvDrawRecord r = NewRecord(*d, "PatBlt");
  r.rect = ToDevice(*d, n);
  r.rop = rop;
  r.color = d->state.brush ? ToColor(c.BrushPixel(*d->state.brush, 0, 0)) : 0;
  Record(*d, std::move(r));
  return TRUE;
}

BOOL WINAPI BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop) {
  // Equal extents on both sides make Blit copy pixel for pixel. A negative width is negative on
  // both sides, so it does not mirror.
  return DoStretch("BitBlt", dest, x, y, width, height, src, xSrc, ySrc, width, height, rop, false, 0);
}

BOOL WINAPI StretchBlt(HDC dest, int xDest, int yDest, int destWidth, int destHeight, HDC src, int xSrc, int ySrc,
                       int srcWidth, int srcHeight, DWORD rop) {
  return DoStretch("StretchBlt", dest, xDest, yDest, destWidth, destHeight, src, xSrc, ySrc, srcWidth, srcHeight, rop,
                   false, 0);
}

BOOL WINAPI TransparentBlt(HDC dest, int xDest, int yDest, int destWidth, int destHeight, HDC src, int xSrc, int ySrc,
                           int srcWidth, int srcHeight, UINT keyColor) {
  // Blit could mirror, but this call accepts no negative extents.
  if (destWidth < 0 || destHeight < 0 || srcWidth < 0 || srcHeight < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Keyed blits go through the source path of DoStretch and copy the pixels that differ from the
  // key.
  return DoStretch("TransparentBlt", dest, xDest, yDest, destWidth, destHeight, src, xSrc, ySrc, srcWidth, srcHeight,
                   SRCCOPY, true, keyColor & 0xFFFFFF);
}

int WINAPI StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                         int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return 0;
  DibView v;
  // The call carries no buffer lengths, so none can be checked here; info and bits must be as
  // large as the header says.
  if (!MakeDibView(info, SIZE_MAX, bits, SIZE_MAX, usage, &v)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Canvas c = Begin(*d);
  if (!c.Valid()) return 0;
  Source from;
  from.dib = &v;
  from.width = v.width;
  from.height = v.height;
  // The source rectangle counts from the bottom line of a bottom-up DIB.
  int top = v.topDown ? ySrc : v.height - ySrc - srcHeight;
  // For a bottom-up DIB of 100 lines, ySrc 0 with srcHeight 20 gives top 80, the lowest 20 lines
  // of the picture.
  Blit(c, RECT{xDest, yDest, xDest + destWidth, yDest + destHeight}, from, xSrc, top, srcWidth, srcHeight, rop, false, 0,
       false, 0, 0, c.bitmap->bitsPixel == 1, ToPixel(d->state.bkColor));
  Finish(c);
  RecordBlit(*d, "StretchDIBits", RECT{xDest, yDest, xDest + destWidth, yDest + destHeight}, rop, nullptr, kQvNoKey);
  // Counts source lines, at most those the DIB has, no matter how many the clip let through.
  int lines = std::min(std::abs(srcHeight), v.height);
  return lines;
}

int WINAPI SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                             UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  if (info == nullptr) return 0;
  (void)startScan;
  // Source and destination have the same size, so nothing is scaled.
  int n = StretchDIBits(dc, xDest, yDest, static_cast<int>(width), static_cast<int>(height), xSrc, ySrc,
                        static_cast<int>(width), static_cast<int>(height), bits, info, usage, SRCCOPY);
  // Does not report more lines than the caller passed: 10 lines with a height of 30 return 10. A
  // failed blit stays 0.
  return n ? static_cast<int>(std::min<UINT>(lines, static_cast<UINT>(n))) : 0;
}

BOOL WINAPI FillRgn(HDC dc, HRGN region, HBRUSH brush) { return PaintRegion("FillRgn", dc, region, brush, nullptr); }

BOOL WINAPI FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height) {
  SIZE frame{width, height};
  // A frame of width by height asks PaintRegion for the border alone; FillRgn passes null to get
  // the whole region.
  return PaintRegion("FrameRgn", dc, region, brush, &frame);
}

}  // extern "C"
