// USER's drawing calls over GDI: rectangles, the classic 3-D edges and frame
// controls, focus frames, formatted text, and the system colours.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gdi_internal.h"
#include "win32/strings.h"
#include "win32/sync.h"

namespace qvgdi {
namespace {

// Carries out drawing calls on a device context and does plain arithmetic on RECTs. A drawing call
// takes the lock, looks up the context, opens a canvas with Begin, maps logical points through
// ToTarget, paints, closes with Finish and logs a record of the call. The colour table is the
// shared state: edges, controls and system brushes read it through SystemColor, and SetSysColors
// rewrites it. Public calls nest, as when DrawFrameControl calls DrawEdge, so Mutex() has to let
// the thread that holds it take it again.
constexpr int kColorCount = 31;
// A system brush handle is this base plus the colour index, so index 5 gives 0x0C000105. It is a
// made-up key for the object table, not a pointer.
constexpr uintptr_t kSysBrushBase = 0x0C000100u;

// The classic scheme.
COLORREF g_colors[kColorCount] = {
    RGB(212, 208, 200),  // COLOR_SCROLLBAR
    RGB(58, 110, 165),   // COLOR_BACKGROUND
    RGB(10, 36, 106),    // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(212, 208, 200),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(212, 208, 200),  // COLOR_ACTIVEBORDER
    RGB(212, 208, 200),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(10, 36, 106),    // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(212, 208, 200),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(212, 208, 200),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(64, 64, 64),     // COLOR_3DDKSHADOW
    RGB(212, 208, 200),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(181, 181, 181),  // 25
    RGB(0, 0, 128),      // COLOR_HOTLIGHT
    RGB(166, 202, 240),  // COLOR_GRADIENTACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_GRADIENTINACTIVECAPTION
    RGB(10, 36, 106),    // COLOR_MENUHILIGHT
    RGB(212, 208, 200),  // COLOR_MENUBAR
};

// A brush argument: a handle, or a system colour index + 1.
std::shared_ptr<Brush> BrushOf(HBRUSH brush) {
  // Values 1 to 31 are colour indices shifted by one, which keeps 0 free for a null handle: 6
  // means index 5, COLOR_WINDOW. Going through GetSysColorBrush creates the brush on first use, so
  // the lookup finds it.
  uintptr_t v = reinterpret_cast<uintptr_t>(brush);
  if (v >= 1 && v <= kColorCount) return Find<Brush>(GetSysColorBrush(static_cast<int>(v - 1)), Kind::kBrush);
  return Find<Brush>(brush, Kind::kBrush);
}

bool DcAndBrush(HDC dc, HBRUSH brush, std::shared_ptr<Dc>* d, std::shared_ptr<Brush>* b) {
  *d = FindDc(dc);
  *b = BrushOf(brush);
  // The error is set here only when the context was found but the brush was not. Both outputs are
  // written even on failure, so callers must test the result before using either.
  if (*d && !*b) SetLastError(ERROR_INVALID_HANDLE);
  return *d && *b;
}

// Maps the two corners from logical to target coordinates and fills between them. It opens and
// closes its own canvas and writes no record; that is left to the caller, which may need several
// fills for one call.
void FillBrush(Dc& d, const RECT& logical, const Brush& brush) {
  Canvas c = Begin(d);
  if (!c.Valid()) return;
  POINT a = c.ToTarget(logical.left, logical.top), b = c.ToTarget(logical.right, logical.bottom);
  c.FillRop3(RECT{a.x, a.y, b.x, b.y}, &brush, 0xF0);
  Finish(c);
}

void FillColor(Dc& d, const RECT& logical, COLORREF color) {
  // A temporary brush with just its colour set; the other fields keep their defaults, so those
  // defaults must describe a plain solid brush.
  Brush b;
  b.color = color;
  FillBrush(d, logical, b);
}

// Finds the colour to put in a record. The order matters: a system brush holds an index rather
// than a colour, and a DC brush takes its colour from the context, so `color` is read last.
COLORREF BrushColor(Dc& d, const Brush& b) {
  if (b.sysColor >= 0) return SystemColor(b.sysColor);
  if (b.dcBrush) return d.state.dcBrushColor;
  return b.color;
}

// One line of an edge: top and left in `tl`, bottom and right in `br`.
void EdgeLine(Dc& d, const RECT& r, COLORREF tl, COLORREF br, UINT flags) {
  // An empty or inverted rectangle draws nothing, which can happen once DrawEdge has shrunk a very
  // small one.
  if (r.right <= r.left || r.bottom <= r.top) return;
  if (flags & BF_LEFT) FillColor(d, RECT{r.left, r.top, r.left + 1, r.bottom}, tl);
  if (flags & BF_TOP) FillColor(d, RECT{r.left, r.top, r.right, r.top + 1}, tl);
  // Right and bottom come after left and top so that they win the shared corners. In a 10 x 10 box
  // at the origin, (9,0) and (0,9) end up in `br`.
  if (flags & BF_RIGHT) FillColor(d, RECT{r.right - 1, r.top, r.right, r.bottom}, br);
  if (flags & BF_BOTTOM) FillColor(d, RECT{r.left, r.bottom - 1, r.right, r.bottom}, br);
}

// Builds a record and hands it to the other Record overload. The rectangle is stored in device
// coordinates, and `rop` takes whatever code the caller packs, such as DrawEdge's edge and flags.
void Record(Dc& d, const char* call, const RECT& logical, COLORREF color, COLORREF second, DWORD code) {
  QvDrawRecord r = NewRecord(d, call);
  r.rect = ToDevice(d, logical);
  r.color = color;
  r.backColor = second;
  r.rop = code;
  Record(d, std::move(r));
}

// Draws on a context's canvas and records the call with its rectangle.
template <class F>
BOOL DrawOn(HDC dc, const char* call, const RECT& rect, F&& draw) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return FALSE;
  Canvas c = Begin(*d);
  // A context without a usable canvas fails here before anything is recorded. The callback
  // receives a canvas that is already open, so it must not call Begin or Finish itself.
  if (!c.Valid()) return FALSE;
  draw(*d, c);
  Finish(c);
  Record(*d, call, rect, 0, 0, 0);
  return TRUE;
}

// Pixel art of the classic check mark (7 x 7), one row per byte, bit 6 left.
const uint8_t kCheck[7] = {0x01, 0x03, 0x47, 0x6E, 0x7C, 0x38, 0x10};

// Plots one point per set bit, with x = 0 testing bit 6 and x = 6 testing bit 0. Clear bits are
// skipped, so the background must be painted beforehand.
void DrawCheckMark(Dc& d, int left, int top, COLORREF color) {
  Canvas c = Begin(d);
  if (!c.Valid()) return;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x)
      if ((kCheck[y] >> (6 - x)) & 1) {
        POINT t = c.ToTarget(left + x, top + y);
        c.Plot(t.x, t.y, ToPixel(color), R2_COPYPEN);
      }
  Finish(c);
}

void DrawArrow(Dc& d, const RECT& r, int direction, COLORREF color) {
  // A filled triangle: direction 0 up, 1 down, 2 left, 3 right.
  int w = r.right - r.left, h = r.bottom - r.top;
  // The triangle is a third of the shorter side deep, but at least 2. A 16 x 16 box gives 5 rows
  // of 1, 3, 5, 7 and 9 points.
  int size = std::max(2, std::min(w, h) / 3);
  int cx = r.left + w / 2, cy = r.top + h / 2;
  Canvas c = Begin(d);
  if (!c.Valid()) return;
  // k counts from the tip towards the base and j spans the row, 2k + 1 points wide. Each direction
  // only changes which axis k runs along and from which end, with size / 2 centring the depth.
  for (int k = 0; k < size; ++k) {
    for (int j = -k; j <= k; ++j) {
      int x, y;
      switch (direction) {
        case 0: x = cx + j; y = cy - size / 2 + k; break;
        case 1: x = cx + j; y = cy + size / 2 - k; break;
        case 2: x = cx - size / 2 + k; y = cy + j; break;
        default: x = cx + size / 2 - k; y = cy + j; break;
      }
      POINT t = c.ToTarget(x, y);
      c.Plot(t.x, t.y, ToPixel(color), R2_COPYPEN);
    }
  }
  Finish(c);
}

// One output line of DrawTextW. The offsets count UTF-16 units from the start of this line's text,
// not of the paragraph, and may lie past its end once an ellipsis has shortened it.
struct Line {
  std::u16string text;
  std::vector<size_t> underline;  // positions of prefixed characters
};

LONG Width(HDC dc, const std::u16string& s) {
  // Starts at zero so that a measurement that fails without writing gives a width of 0 rather than
  // garbage.
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, s.data(), static_cast<int>(s.size()), &size);
  return size.cx;
}

// Removes prefixes; returns the text and the positions to underline.
std::u16string StripPrefix(const std::u16string& in, bool noPrefix, std::vector<size_t>* marks) {
  if (noPrefix) return in;
  std::u16string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == u'&') {
      // The doubled form is tested first, so "A&&B" becomes "A&B" with no mark. A single prefix is
      // dropped and the next character's index in the output is stored: "Save &As" gives "Save As"
      // and mark 5. A lone prefix at the very end vanishes without a mark.
      if (i + 1 < in.size() && in[i + 1] == u'&') {
        out.push_back(u'&');
        ++i;
        continue;
      }
      if (i + 1 < in.size()) marks->push_back(out.size());
      continue;
    }
    out.push_back(in[i]);
  }
  return out;
}

std::u16string ExpandTabs(HDC dc, const std::u16string& s) {
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // Tab stops lie 8 average character widths apart. The minimum of 1 prevents a division by zero
  // below if the metrics come back empty.
  LONG tab = std::max<LONG>(1, tm.tmAveCharWidth * 8);
  std::u16string out;
  for (char16_t ch : s) {
    if (ch != u'\t') {
      out.push_back(ch);
      continue;
    }
    LONG w = Width(dc, out);
    // Picks the next stop strictly beyond the current width. With stops every 48, a width of 50
    // leads to 96, and so does exactly 48, so a tab is worth at least one blank. Whole blanks are
    // added, so the text may run slightly past the stop.
    LONG target = (w / tab + 1) * tab;
    do out.push_back(u' ');
    while (Width(dc, out) < target);
  }
  return out;
}

// Shortens text until it fits together with "...". In path mode the part from the last separator
// on is kept and characters are taken from the end of what precedes it; otherwise the end of the
// text is cut. The result can still be wider than asked, since the dots, and in path mode the
// tail, are not cut.
std::u16string Ellipsize(HDC dc, const std::u16string& s, LONG width, bool path) {
  if (Width(dc, s) <= width) return s;
  if (path) {
    size_t slash = s.find_last_of(u"\\/");
    // A separator at position 0 leaves no head to shorten, so such text is cut at the end like
    // ordinary text.
    if (slash != std::u16string::npos && slash > 0) {
      std::u16string tail = s.substr(slash);
      std::u16string head = s.substr(0, slash);
      while (!head.empty() && Width(dc, head + u"..." + tail) > width) head.pop_back();
      if (!head.empty()) return head + u"..." + tail;
      return u"..." + tail;
    }
  }
  std::u16string cut = s;
  while (!cut.empty() && Width(dc, cut + u"...") > width) cut.pop_back();
  return cut + u"...";
}

}  // namespace

// An index outside the table yields 0, which is black, so the result alone cannot tell a bad index
// from a black entry.
COLORREF SystemColor(int index) {
  if (index < 0 || index >= kColorCount) return 0;
  return g_colors[index];
}

}  // namespace qvgdi

using namespace qvgdi;

extern "C" {

BOOL WINAPI SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  if (!rect) return FALSE;
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}

BOOL WINAPI SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }

BOOL WINAPI CopyRect(LPRECT dest, const RECT* src) {
  if (!dest || !src) return FALSE;
  *dest = *src;
  return TRUE;
}

// Negative amounts shrink the rectangle, with no clamping: a width of 10 inflated by -6 leaves
// left at 6 and right at 4, which IsRectEmpty reports as empty.
BOOL WINAPI InflateRect(LPRECT rect, int dx, int dy) {
  if (!rect) return FALSE;
  rect->left -= dx;
  rect->right += dx;
  rect->top -= dy;
  rect->bottom += dy;
  return TRUE;
}

BOOL WINAPI OffsetRect(LPRECT rect, int dx, int dy) {
  if (!rect) return FALSE;
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
  return TRUE;
}

// Null counts as empty, and so do inverted rectangles, not just those of zero size.
BOOL WINAPI IsRectEmpty(const RECT* rect) { return !rect || rect->right <= rect->left || rect->bottom <= rect->top; }

BOOL WINAPI IntersectRect(LPRECT dest, const RECT* a, const RECT* b) {
  if (!dest || !a || !b) return FALSE;
  // Computed in a local so that `dest` may be the same rectangle as `a` or `b`. {0,0,10,10} and
  // {5,5,20,20} give {5,5,10,10}; rectangles that merely touch have zero extent, so `dest` is
  // zeroed and the result is FALSE.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *dest = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *dest = r;
  return TRUE;
}

BOOL WINAPI UnionRect(LPRECT dest, const RECT* a, const RECT* b) {
  if (!dest || !a || !b) return FALSE;
  // An empty operand is ignored instead of widening the result; otherwise a zeroed rectangle would
  // drag the union to the origin.
  if (IsRectEmpty(a)) {
    *dest = IsRectEmpty(b) ? RECT{0, 0, 0, 0} : *b;
  } else if (IsRectEmpty(b)) {
    *dest = *a;
  } else {
    *dest = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                 std::max(a->bottom, b->bottom)};
  }
  return !IsRectEmpty(dest);
}

BOOL WINAPI SubtractRect(LPRECT dest, const RECT* a, const RECT* b) {
  if (!dest || !a || !b) return FALSE;
  RECT r = *a;
  RECT i;
  if (IntersectRect(&i, a, b)) {
    // The remainder must still be one rectangle, so a cut is made only where the overlap spans the
    // full height or width and touches a side. {0,0,10,10} less {0,0,4,10} leaves {4,0,10,10},
    // while a corner or a middle band leaves `a` whole. Full cover moves left to right, giving an
    // empty result and FALSE.
    if (i.top == r.top && i.bottom == r.bottom) {
      if (i.left == r.left) r.left = i.right;
      else if (i.right == r.right) r.right = i.left;
    } else if (i.left == r.left && i.right == r.right) {
      if (i.top == r.top) r.top = i.bottom;
      else if (i.bottom == r.bottom) r.bottom = i.top;
    }
  }
  *dest = r;
  return !IsRectEmpty(dest);
}

BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
  // Two null pointers are not equal; either one being null gives FALSE.
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// The left and top sides belong to the rectangle, the right and bottom do not: {0,0,10,10} holds
// (9,9) but not (10,9).
BOOL WINAPI PtInRect(const RECT* rect, POINT p) {
  return rect && p.x >= rect->left && p.x < rect->right && p.y >= rect->top && p.y < rect->bottom;
}

DWORD WINAPI GetSysColor(int index) { return SystemColor(index); }

HBRUSH WINAPI GetSysColorBrush(int index) {
  if (index < 0 || index >= kColorCount) return nullptr;
  Guard g(Mutex());
  HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(kSysBrushBase + static_cast<uintptr_t>(index));
  // The brush is made on the first request and found again afterwards, so an index keeps the same
  // handle. It stores the index rather than the colour, which lets BrushColor pick up later
  // SetSysColors changes.
  if (!FindObject(handle)) {
    auto b = std::make_shared<Brush>();
    b->sysColor = index;
    AddStockObject(handle, b);
  }
  return static_cast<HBRUSH>(handle);
}

BOOL WINAPI SetSysColors(int count, const INT* indices, const COLORREF* colors) {
  if (count < 0 || (count > 0 && (!indices || !colors))) return FALSE;
  Guard g(Mutex());
  // Out-of-range indices are skipped and the call still succeeds. The mask clears the top byte, so
  // entries stay plain RGB values.
  for (int i = 0; i < count; ++i)
    if (indices[i] >= 0 && indices[i] < kColorCount) g_colors[indices[i]] = colors[i] & 0xFFFFFF;
  return TRUE;
}

int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d;
  std::shared_ptr<Brush> b;
  if (!rect || !DcAndBrush(dc, brush, &d, &b)) return FALSE;
  // A null-style brush succeeds without drawing and without a record.
  if (b->style == BS_NULL) return TRUE;
  FillBrush(*d, *rect, *b);
  Record(*d, "FillRect", *rect, BrushColor(*d, *b), 0, 0);
  return TRUE;
}

int WINAPI FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  Guard g(Mutex());
  std::shared_ptr<Dc> d;
  std::shared_ptr<Brush> b;
  if (!rect || !DcAndBrush(dc, brush, &d, &b)) return FALSE;
  const RECT& r = *rect;
  // An empty rectangle counts as success but leaves no record. Otherwise four strips, each one
  // logical unit thick, are filled inside the bounds: {0,0,10,5} covers rows 0 and 4 and columns 0
  // and 9.
  if (r.right <= r.left || r.bottom <= r.top) return TRUE;
  FillBrush(*d, RECT{r.left, r.top, r.right, r.top + 1}, *b);
  FillBrush(*d, RECT{r.left, r.bottom - 1, r.right, r.bottom}, *b);
  FillBrush(*d, RECT{r.left, r.top, r.left + 1, r.bottom}, *b);
  FillBrush(*d, RECT{r.right - 1, r.top, r.right, r.bottom}, *b);
  Record(*d, "FrameRect", r, BrushColor(*d, *b), 0, 0);
  return TRUE;
}

BOOL WINAPI InvertRect(HDC dc, const RECT* rect) {
  // A null rectangle stops at the && and returns FALSE, so the callback can dereference `rect`
  // freely.
  return rect && DrawOn(dc, "InvertRect", *rect, [&](Dc&, Canvas& c) {
           POINT a = c.ToTarget(rect->left, rect->top), b = c.ToTarget(rect->right, rect->bottom);
           c.FillRop3(RECT{a.x, a.y, b.x, b.y}, nullptr, 0x55);
         });
}

// Draws up to two nested one-unit frames, outer then inner, by choosing a top-left and a
// bottom-right colour for each. `r` shrinks after each frame drawn, so it ends as the interior,
// which BF_MIDDLE fills and BF_ADJUST hands back to the caller.
BOOL WINAPI DrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags) {
  if (!rect) return FALSE;
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return FALSE;
  RECT r = *rect;
  const COLORREF light = SystemColor(COLOR_3DLIGHT), hi = SystemColor(COLOR_3DHILIGHT),
                 shadow = SystemColor(COLOR_3DSHADOW), dark = SystemColor(COLOR_3DDKSHADOW);
  const UINT sides = flags & BF_RECT;
  // Only the requested sides move in, so an edge with just BF_BOTTOM takes one row from the
  // interior and nothing else.
  auto shrink = [&](RECT& x) {
    if (sides & BF_LEFT) ++x.left;
    if (sides & BF_TOP) ++x.top;
    if (sides & BF_RIGHT) --x.right;
    if (sides & BF_BOTTOM) --x.bottom;
  };
  COLORREF outerTl = 0, outerBr = 0, innerTl = 0, innerBr = 0;
  bool outer = true, inner = true;
  // Mono wins over flat when both are set. In these two modes either bit of a pair turns its frame
  // on, since raised and sunken look the same.
  if (flags & BF_MONO) {
    outerTl = outerBr = innerTl = innerBr = SystemColor(COLOR_WINDOWFRAME);
    inner = (edge & BDR_INNER) != 0;
    outer = (edge & BDR_OUTER) != 0;
  } else if (flags & BF_FLAT) {
    outerTl = outerBr = shadow;
    innerTl = innerBr = SystemColor(COLOR_3DFACE);
    outer = (edge & BDR_OUTER) != 0;
    inner = (edge & BDR_INNER) != 0;
  } else {
    // Raised and sunken bits set together match no case, so that frame is dropped. BF_SOFT swaps
    // the top-left shades between the outer and inner frames and leaves the bottom-right ones
    // alone.
    switch (edge & BDR_OUTER) {
      case BDR_RAISEDOUTER: outerTl = (flags & BF_SOFT) ? hi : light; outerBr = dark; break;
      case BDR_SUNKENOUTER: outerTl = (flags & BF_SOFT) ? dark : shadow; outerBr = hi; break;
      default: outer = false; break;
    }
    switch (edge & BDR_INNER) {
      case BDR_RAISEDINNER: innerTl = (flags & BF_SOFT) ? light : hi; innerBr = shadow; break;
      case BDR_SUNKENINNER: innerTl = (flags & BF_SOFT) ? shadow : dark; innerBr = light; break;
      default: inner = false; break;
    }
  }
  if (outer) {
    EdgeLine(*d, r, outerTl, outerBr, sides);
    shrink(r);
  }
  if (inner) {
    EdgeLine(*d, r, innerTl, innerBr, sides);
    shrink(r);
  }
  if (flags & BF_MIDDLE) FillColor(*d, r, SystemColor((flags & BF_MONO) ? COLOR_WINDOW : COLOR_3DFACE));
  // Must come before BF_ADJUST overwrites `*rect`, so that the record shows the rectangle as
  // passed in. The code holds the edge in the high half and the flags in the low half: EDGE_RAISED
  // with BF_RECT gives 0x0005000F.
  Record(*d, "DrawEdge", *rect, outer ? outerTl : innerTl, outer ? outerBr : innerBr, edge << 16 | flags);
  if (flags & BF_ADJUST) *rect = r;
  return TRUE;
}

BOOL WINAPI DrawFocusRect(HDC dc, const RECT* rect) {
  return rect && DrawOn(dc, "DrawFocusRect", *rect, [&](Dc& d, Canvas& c) {
           const RECT& r = *rect;
           auto dot = [&](int x, int y) {
             POINT dev = ToDevice(d, x, y);
             // Parity is taken in device coordinates, so the dots sit on a fixed grid however the
             // rectangle is placed. Because R2_NOT inverts, drawing the same rectangle again hits
             // the same dots and erases them.
             if (((dev.x + dev.y) & 1) != 0) return;
             POINT t = c.ToTarget(x, y);
             c.Plot(t.x, t.y, 0, R2_NOT);
           };
           for (int x = r.left; x < r.right; ++x) {
             dot(x, r.top);
             // A rectangle one unit high has the same top and bottom row; inverting it twice would
             // cancel the dots.
             if (r.bottom - 1 > r.top) dot(x, r.bottom - 1);
           }
           // The corner rows are left out because the loop above has already inverted them.
           for (int y = r.top + 1; y < r.bottom - 1; ++y) {
             dot(r.left, y);
             if (r.right - 1 > r.left) dot(r.right - 1, y);
           }
         });
}

// Draws from a copy, so the caller's rectangle stays as it was. Kinds with a 3-D border call
// DrawEdge, which adds a record of its own ahead of the DrawFrameControl one.
BOOL WINAPI DrawFrameControl(HDC dc, LPRECT rect, UINT type, UINT state) {
  if (!rect) return FALSE;
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return FALSE;
  RECT r = *rect;
  const bool inactive = (state & DFCS_INACTIVE) != 0, pushed = (state & DFCS_PUSHED) != 0;
  switch (type) {
    case DFC_BUTTON: {
      if (state & DFCS_BUTTONPUSH) {
        RECT e = r;
        DrawEdge(dc, &e, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
        break;
      }
      if (state & DFCS_BUTTONRADIO) {
        // A 12 x 12 circle: shadow over highlight outside, dark over light inside.
        int size = std::min(r.right - r.left, r.bottom - r.top);
        Canvas c = Begin(*d);
        if (!c.Valid()) return FALSE;
        // The half offset puts the centre between pixels when the size is even. For size 12 the
        // centre is 5.5 and the radius 6: distances from 5 up to 6 form the outer ring, from 4 up
        // to 5 the inner ring, and below 2 the dot when checked.
        double centre = (size - 1) / 2.0;
        for (int y = 0; y < size; ++y)
          for (int x = 0; x < size; ++x) {
            double dx = x - centre, dy = y - centre, dist = std::sqrt(dx * dx + dy * dy);
            double outerR = size / 2.0;
            COLORREF color;
            // Splits the circle along the diagonal from bottom left to top right, which gives the
            // rings their lit and shaded halves.
            bool upperLeft = dx + dy < 0;
            if (dist >= outerR) continue;
            if (dist >= outerR - 1) color = upperLeft ? SystemColor(COLOR_3DSHADOW) : SystemColor(COLOR_3DHILIGHT);
            else if (dist >= outerR - 2) color = upperLeft ? SystemColor(COLOR_3DDKSHADOW) : SystemColor(COLOR_3DLIGHT);
            else if ((state & DFCS_CHECKED) && dist < outerR / 3) color = SystemColor(inactive ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT);
            else color = SystemColor(inactive || pushed ? COLOR_3DFACE : COLOR_WINDOW);
            POINT t = c.ToTarget(r.left + x, r.top + y);
            c.Plot(t.x, t.y, ToPixel(color), R2_COPYPEN);
          }
        Finish(c);
        break;
      }
      // Check box (and three-state): a sunken box with the mark.
      int size = std::min(r.right - r.left, r.bottom - r.top);
      // The box is a square at the top left of the rectangle; the rest of a wider or taller one is
      // not painted.
      RECT box{r.left, r.top, r.left + size, r.top + size};
      RECT e = box;
      DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
      bool grey = (state & DFCS_BUTTON3STATE) && (state & DFCS_CHECKED);
      FillColor(*d, e, SystemColor(inactive || pushed || grey ? COLOR_3DFACE : COLOR_WINDOW));
      if (state & DFCS_CHECKED) {
        // Centres the 7 x 7 mark in the interior. A 13-unit box loses 2 on each side to the edge,
        // leaving 9, so the mark starts 1 unit in.
        int ox = e.left + (e.right - e.left - 7) / 2, oy = e.top + (e.bottom - e.top - 7) / 2;
        DrawCheckMark(*d, ox, oy, SystemColor(inactive || grey ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
      }
      break;
    }
    case DFC_SCROLL: {
      RECT e = r;
      DrawEdge(dc, &e, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
      // The shift comes after the edge is drawn, so the arrow moves with the press while the
      // border stays put.
      if (pushed) OffsetRect(&e, 1, 1);
      int dir = 1;
      // The low byte holds the arrow kind; the pushed and inactive bits lie above it and must be
      // masked off. Unlisted kinds keep the down arrow.
      switch (state & 0xFF) {
        case DFCS_SCROLLUP: dir = 0; break;
        case DFCS_SCROLLDOWN:
        case DFCS_SCROLLCOMBOBOX: dir = 1; break;
        case DFCS_SCROLLLEFT: dir = 2; break;
        case DFCS_SCROLLRIGHT: dir = 3; break;
        default: break;
      }
      DrawArrow(*d, e, dir, SystemColor(inactive ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
      break;
    }
    case DFC_CAPTION: {
      RECT e = r;
      DrawEdge(dc, &e, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
      if (pushed) OffsetRect(&e, 1, 1);
      // The close box's cross.
      int w = e.right - e.left, h = e.bottom - e.top;
      // Leaves a margin of about 3 around the cross but never goes below 2. An interior of 12 x 10
      // gives a 4 x 4 cross, offset by 4 and 3.
      int n = std::max(2, std::min(w, h) - 6);
      int ox = e.left + (w - n) / 2, oy = e.top + (h - n) / 2;
      Canvas c = Begin(*d);
      if (!c.Valid()) return FALSE;
      uint32_t color = ToPixel(SystemColor(inactive ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
      for (int k = 0; k < n; ++k)
        for (int t = 0; t < 2; ++t) {
          POINT p1 = c.ToTarget(ox + k + t, oy + k), p2 = c.ToTarget(ox + n - 1 - k + t, oy + k);
          // Each stroke is two points wide; these tests drop the second point where it would stick
          // out past the right side of the n-wide square.
          if (k + t < n) c.Plot(p1.x, p1.y, color, R2_COPYPEN);
          if (n - 1 - k + t < n) c.Plot(p2.x, p2.y, color, R2_COPYPEN);
        }
      Finish(c);
      break;
    }
    case DFC_MENU:
      // Menu glyphs use the context's text colour instead of a system colour and have no border.
      // Kinds other than the check mark draw a right arrow.
      if ((state & 0xFF) == DFCS_MENUCHECK)
        DrawCheckMark(*d, r.left + (r.right - r.left - 7) / 2, r.top + (r.bottom - r.top - 7) / 2, GetTextColor(dc));
      else
        DrawArrow(*d, r, 3, GetTextColor(dc));
      break;
    default:
      return FALSE;
  }
  Record(*d, "DrawFrameControl", r, 0, 0, type << 16 | (state & 0xFFFF));
  return TRUE;
}

// Works in stages: split into paragraphs, strip prefixes and wrap into lines, apply ellipses and
// measure, then either report the size or draw. Stripping comes before measuring so that prefixes
// take up no width. Failure returns 0.
int WINAPI DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) {
  if (!rect || (!text && count != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return 0;
  std::u16string all = count < 0 ? std::u16string(text) : std::u16string(text, static_cast<size_t>(count));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  const LONG lineHeight = tm.tmHeight + ((format & DT_EXTERNALLEADING) ? tm.tmExternalLeading : 0);
  const LONG boxWidth = rect->right - rect->left;
  const bool noPrefix = (format & DT_NOPREFIX) != 0;

  // Paragraphs, then wrapped lines, each with its prefix marks.
  std::vector<std::u16string> paragraphs;
  // Single-line text is not split, so CR and LF remain in the string.
  if (format & DT_SINGLELINE) {
    paragraphs.push_back(all);
  } else {
    std::u16string cur;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == u'\r' || all[i] == u'\n') {
        paragraphs.push_back(cur);
        cur.clear();
        // CR LF is one break, while a lone CR or LF also counts as one: "a", CR LF, CR LF, "b"
        // makes three paragraphs, the middle one empty.
        if (all[i] == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n') ++i;
      } else {
        cur.push_back(all[i]);
      }
    }
    // Pushed even when empty, so empty text still yields one line and a height of one line.
    paragraphs.push_back(cur);
  }
  std::vector<Line> lines;
  LONG widest = 0;
  for (const std::u16string& p : paragraphs) {
    std::vector<size_t> marks;
    std::u16string plain = StripPrefix(p, noPrefix, &marks);
    if (format & DT_EXPANDTABS) plain = ExpandTabs(dc, plain);
    if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE)) {
      lines.push_back(Line{plain, marks});
      continue;
    }
    // Break at blanks; a word wider than the box stays whole (edit controls
    // break it).
    size_t start = 0;
    while (start <= plain.size()) {
      size_t end = start, lastBreak = std::u16string::npos;
      while (end < plain.size()) {
        if (plain[end] == u' ') lastBreak = end;
        // The `end > start` test keeps at least one character on a line, so the loop advances even
        // in a box narrower than a character. With 10-unit characters and a box of 80, "one two
        // three" stops at index 8 with the last blank at 7, giving "one two" and then "three".
        if (Width(dc, plain.substr(start, end - start + 1)) > boxWidth && end > start) break;
        ++end;
      }
      size_t cut = end, next = end;
      if (end < plain.size()) {
        if (lastBreak != std::u16string::npos && lastBreak >= start) {
          cut = lastBreak;
          next = lastBreak + 1;
        } else if (!(format & DT_EDITCONTROL)) {
          // Take the whole word.
          while (cut < plain.size() && plain[cut] != u' ') ++cut;
          next = cut < plain.size() ? cut + 1 : cut;
        }
      }
      Line line;
      line.text = plain.substr(start, cut - start);
      while (!line.text.empty() && line.text.back() == u' ') line.text.pop_back();
      // Marks are paragraph offsets; those inside this line are made relative to its start, so
      // mark 8 on a line starting at 8 becomes 0.
      for (size_t m : marks)
        if (m >= start && m < cut) line.underline.push_back(m - start);
      lines.push_back(line);
      if (next >= plain.size()) break;
      while (next < plain.size() && plain[next] == u' ') ++next;
      start = next;
      if (start >= plain.size()) break;
    }
  }
  for (Line& l : lines) {
    if (format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS))
      l.text = Ellipsize(dc, l.text, boxWidth, (format & DT_PATH_ELLIPSIS) != 0);
    widest = std::max(widest, Width(dc, l.text));
  }
  const LONG height = lineHeight * static_cast<LONG>(lines.size());
  if (format & DT_CALCRECT) {
    // Wrapped text keeps the caller's right side unless a line is wider than the box; unwrapped
    // text sets it to the widest line. Nothing is drawn or recorded in this mode.
    if (!(format & DT_WORDBREAK) || widest > boxWidth) rect->right = rect->left + widest;
    rect->bottom = rect->top + height;
    return height;
  }
  LONG y = rect->top;
  if (format & DT_SINGLELINE) {
    // Vertical placement applies to single-line text alone: a box 20 high with a line of 14 starts
    // 3 down.
    if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    else if (format & DT_BOTTOM) y = rect->bottom - lineHeight;
  }
  {
    QvDrawRecord r = NewRecord(*d, "DrawTextW");
    r.rect = ToDevice(*d, *rect);
    // The record keeps the text as passed in, with prefixes and line breaks, and `rop` carries the
    // format flags.
    r.text = all;
    r.rop = format;
    std::shared_ptr<FontObject> font = CurrentFont(*d);
    r.face = font->request.lfFaceName;
    r.realFace = FamilyName(*font);
    r.fontHeight = font->request.lfHeight;
    r.weight = font->request.lfWeight;
    Record(*d, std::move(r));
  }
  // The positions below are left and top coordinates, so the context's alignment is replaced here
  // and put back at the end.
  const UINT align = SetTextAlign(dc, TA_LEFT | TA_TOP);
  LONG under = 0, strike = 0, thick = 1;
  LineMetrics(*CurrentFont(*d), &under, &strike, &thick);
  for (const Line& l : lines) {
    LONG w = Width(dc, l.text);
    LONG x = rect->left;
    if (format & DT_CENTER) x = rect->left + (boxWidth - w) / 2;
    else if (format & DT_RIGHT) x = rect->right - w;
    if (!(format & DT_PREFIXONLY))
      ExtTextOutW(dc, x, y, (format & DT_NOCLIP) ? 0 : ETO_CLIPPED, rect, l.text.data(), static_cast<UINT>(l.text.size()), nullptr);
    if (!(format & DT_HIDEPREFIX)) {
      for (size_t m : l.underline) {
        // An ellipsis may have cut off the marked character, leaving nothing to underline.
        if (m >= l.text.size()) continue;
        // Measuring the text up to and then through the character gives both ends of its
        // underline.
        LONG x0 = x + Width(dc, l.text.substr(0, m));
        LONG x1 = x + Width(dc, l.text.substr(0, m + 1));
        Canvas c = Begin(*d);
        if (!c.Valid()) continue;
        Pen pen;
        LONG uy = y + tm.tmAscent + under;
        c.Line(c.ToTarget(x0, uy), c.ToTarget(x1, uy), pen, ToPixel(d->state.textColor), R2_COPYPEN, true);
        Finish(c);
      }
    }
    y += lineHeight;
  }
  SetTextAlign(dc, align);
  // `y` has already moved past the line, so this is the distance from the top of the box to the
  // bottom of the text: 17 for the 20-high box with a 14-high line, not 14.
  return (format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)) ? y - rect->top : height;
}

}  // extern "C"
