// Scroll bars: the ScrollBar control and the bars of WS_HSCROLL and
// WS_VSCROLL windows. A user's click gives WM_HSCROLL / WM_VSCROLL with its
// SB_ code (repeated while an arrow or the track is held) and SB_ENDSCROLL on
// release; the thumb follows a drag, but the position changes only when the
// program sets it. What a program sets notifies no one.
#include <algorithm>

#include "win32/sync.h"
#include "wm.h"

namespace qvuser {
namespace {

// Measures, draws and tracks scroll bars, whether they are controls or part of a window's frame. A
// press enters at TrackScrollBar, which hit-tests it against Measure's geometry and records it in
// the single g_tracker. ScrollTrackInput then follows the pointer, HandleScrollTimer repeats the
// held part, and StopTracking ends the press with the closing notifications. Range, page and
// position are written by SetScrollInfo, which the other setters of these values call.
// Notifications and redraws can run program code that destroys the window, so the handle is looked
// up again after them before the window is used.
constexpr UINT_PTR kRepeatTimer = 0xFFF0;
// In milliseconds: a held arrow or track repeats after 200, then every 50.
constexpr UINT kFirstDelay = 200, kRepeatDelay = 50;

// The parts stand in their order along the bar, and "up" also means left on a horizontal one.
// kNone is the -1 that DrawScrollBar takes for nothing pressed.
enum Part { kNone = -1, kArrowUp, kPageUp, kThumb, kPageDown, kArrowDown };

struct ScrollControl : ControlState {
  ScrollBarState bar;
};

// All lengths are pixels along the bar; `thumbPos` counts from the end of the first arrow, not
// from the start of the bar.
struct Geometry {
  int length = 0, arrow = 0, track = 0, thumb = 0, thumbPos = 0;
  bool vertical = true;
};

// The number of steps the position can take: 0 to 99 with a page of 10 gives 99 - 9 = 90. A page
// of 0 or 1 takes nothing off, and a result of 0 or less means that there is nothing to scroll.
int PosRange(const ScrollBarState& s) { return s.max - s.min - std::max<int>(static_cast<int>(s.page) - 1, 0); }

// For a vertical bar 16 wide and 200 long, range 0 to 99, page 10 and position 45, the arrows take
// 16 each and the track 168. The thumb is 168 * 10 / 100 = 16 and stands at (168 - 16) * 45 / 90 =
// 76.
Geometry Measure(const RECT& r, bool vertical, const ScrollBarState& s, int pos) {
  Geometry g;
  g.vertical = vertical;
  g.length = vertical ? r.bottom - r.top : r.right - r.left;
  const int breadth = vertical ? r.right - r.left : r.bottom - r.top;
  // On a bar too short for square arrows the two share its length: 20 long and 16 wide gives
  // arrows of 10 and no track.
  g.arrow = std::min(breadth, g.length / 2);
  g.track = std::max(g.length - 2 * g.arrow, 0);
  if (s.page) {
    // The thumb shows the page's share of the range but is kept at 8 pixels or more; the wide
    // product avoids overflow on large ranges.
    g.thumb = std::max(8, static_cast<int>(static_cast<long long>(g.track) * s.page / std::max(s.max - s.min + 1, 1)));
  } else {
    g.thumb = std::min(GetSystemMetrics(vertical ? SM_CYVTHUMB : SM_CXHTHUMB), g.track);
  }
  // A thumb length of 0 means none: DrawScrollBar then leaves it out and PartAt splits the track
  // in halves.
  if (g.thumb > g.track || PosRange(s) <= 0) g.thumb = g.track >= 8 && PosRange(s) > 0 ? g.track : 0;
  const int range = PosRange(s);
  // The position is clamped first, so a value outside the range cannot put the thumb outside the
  // track.
  g.thumbPos = range > 0 ? static_cast<int>(static_cast<long long>(g.track - g.thumb) * (std::clamp(pos, s.min, s.min + range) - s.min) / range) : 0;
  return g;
}

// `at` counts from the start of the bar. A value before or past the bar still yields an arrow, so
// a caller that cares must test the rectangle itself.
Part PartAt(const Geometry& g, int at) {
  if (at < g.arrow) return kArrowUp;
  if (at >= g.length - g.arrow) return kArrowDown;
  int t = at - g.arrow;
  if (g.thumb == 0) return t < g.track / 2 ? kPageUp : kPageDown;
  // With the thumb at 76, 16 long, after an arrow of 16, points 92 to 107 hit the thumb; 91 pages
  // up and 108 pages down.
  if (t < g.thumbPos) return kPageUp;
  if (t < g.thumbPos + g.thumb) return kThumb;
  return kPageDown;
}

HBRUSH TrackBrush() {
  static HBRUSH brush = [] {
    // The classic dither of highlight and face.
    HBITMAP b = CreateBitmap(2, 2, 1, 32, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, b);
    SetPixelV(dc, 0, 0, GetSysColor(COLOR_3DHILIGHT));
    SetPixelV(dc, 1, 1, GetSysColor(COLOR_3DHILIGHT));
    SetPixelV(dc, 1, 0, GetSysColor(COLOR_3DFACE));
    SetPixelV(dc, 0, 1, GetSysColor(COLOR_3DFACE));
    // The bitmap must be out of the device context before it is used for a brush.
    SelectObject(dc, old);
    DeleteDC(dc);
    HBRUSH h = CreatePatternBrush(b);
    // The brush keeps its own copy of the pattern, so the bitmap can go.
    DeleteObject(b);
    return h;
  }();
  return brush;
}

// The tracking of a press on a scroll bar.
struct Tracker {
  HWND owner = nullptr;  // the window whose bar it is
  int bar = SB_CTL;
  Part part = kNone;
  // False while the pointer is off the pressed part, which pauses the repeat without ending the
  // press.
  bool inside = true;
  int grab = 0;       // pointer offset into the thumb
  int trackPos = 0;   // the thumb's position while dragged
};
// One press at a time for all windows; a null owner means that nothing is tracked.
Tracker g_tracker;

// Creates the state on first use. The cast is unchecked, so the window must have either no control
// state yet or a ScrollControl.
ScrollControl* Control(Window* w) {
  if (!w->control) w->control = std::make_unique<ScrollControl>();
  return static_cast<ScrollControl*>(w->control.get());
}

bool Vertical(Window* w, int bar) { return bar == SB_CTL ? (w->style & SBS_VERT) != 0 : bar == SB_VERT; }

// The bar's rectangle in the coordinates mouse messages use (client).
RECT BarInClient(Window* w, int bar) {
  if (bar == SB_CTL) {
    RECT r;
    GetClientRect(w->handle, &r);
    return r;
  }
  RECT r = WindowScrollBarRect(w, bar);
  // The frame bar's rectangle shares the coordinates of `w->client`, so taking off the client
  // origin makes it relative to the client area.
  OffsetRect(&r, -w->client.left, -w->client.top);
  return r;
}

void Notify(Window* w, int bar, WORD code, int pos) {
  // A control reports to its parent and names itself in lParam; a window's own bar reports to the
  // window with lParam 0. A control without a parent notifies no one.
  HWND target = bar == SB_CTL ? (w->parent ? w->parent->handle : nullptr) : w->handle;
  if (!target) return;
  UINT msg = Vertical(w, bar) ? WM_VSCROLL : WM_HSCROLL;
  // The message has only 16 bits for the position, so 70000 arrives as 4464; a program reads the
  // full value through GetScrollInfo. The send is synchronous, and `w` may be gone when it
  // returns.
  SendMessageW(target, msg, MAKEWPARAM(code, static_cast<WORD>(pos)), bar == SB_CTL ? reinterpret_cast<LPARAM>(w->handle) : 0);
}

void RedrawBar(Window* w, int bar) {
  if (!VisibleChain(w)) return;
  if (bar == SB_CTL) {
    InvalidateRect(w->handle, nullptr, FALSE);
    // Paints at once instead of waiting for the queue, so a press shows before its notification is
    // handled.
    UpdateWindow(w->handle);
  } else {
    DrawNonClient(w);
  }
}

WORD CodeOf(Part p) {
  switch (p) {
    case kArrowUp: return SB_LINEUP;
    case kArrowDown: return SB_LINEDOWN;
    case kPageUp: return SB_PAGEUP;
    case kPageDown: return SB_PAGEDOWN;
    // The thumb has no code here; callers send SB_THUMBTRACK and SB_THUMBPOSITION for it
    // themselves.
    default: return SB_ENDSCROLL;
  }
}

bool Enabled(Window* w, int bar) {
  ScrollBarState* s = ScrollState(w, bar);
  return !(w->style & WS_DISABLED) && s && PosRange(*s) > 0 && s->disabledArrows != ESB_DISABLE_BOTH;
}

// The tracker is copied and cleared before anything else. Releasing the capture or notifying can
// lead back into CancelScrollTracking, which then finds no owner and does not end the press twice.
void StopTracking() {
  Tracker t = g_tracker;
  g_tracker = Tracker{};
  Window* w = Get(t.owner);
  if (!w) return;
  KillTimer(t.owner, kRepeatTimer);
  if (GetCapture() == t.owner) ReleaseCapture();
  if (!(w = Get(t.owner))) return;
  // The final thumb position goes out before SB_ENDSCROLL, so the program can store it before it
  // is told that scrolling is over.
  if (t.part == kThumb) Notify(w, t.bar, SB_THUMBPOSITION, t.trackPos);
  if ((w = Get(t.owner))) Notify(w, t.bar, SB_ENDSCROLL, 0);
  // Drawn last, when the tracker is empty, so the bar appears released and the thumb returns to
  // the position the program has set.
  if ((w = Get(t.owner))) RedrawBar(w, t.bar);
}

}  // namespace

// The pointer leads into the window's own state and must not be kept past the window's life.
// SB_BOTH yields null, so callers have to handle it themselves.
ScrollBarState* ScrollState(Window* w, int bar) {
  if (!w) return nullptr;
  switch (bar) {
    case SB_HORZ: return &w->hscroll;
    case SB_VERT: return &w->vscroll;
    case SB_CTL: return &Control(w)->bar;
    default: return nullptr;
  }
}

RECT WindowScrollBarRect(Window* w, int bar) {
  const RECT& c = w->client;
  // The bar lies just outside the client area, which has already been reduced to make room for it.
  if (bar == SB_VERT) return RECT{c.right, c.top, c.right + GetSystemMetrics(SM_CXVSCROLL), c.bottom};
  return RECT{c.left, c.bottom, c.right, c.bottom + GetSystemMetrics(SM_CYHSCROLL)};
}

void DrawScrollBar(HDC dc, const RECT& r, bool vertical, const ScrollBarState& s, bool enabled, int pressed) {
  const bool active = enabled && PosRange(s) > 0;
  // A dragged thumb is drawn where the pointer holds it, while `s.pos` stays as the program left
  // it.
  const int pos = g_tracker.part == kThumb && pressed == kThumb ? g_tracker.trackPos : s.pos;
  Geometry g = Measure(r, vertical, s, pos);
  // Turns a stretch along the bar into a rectangle, so the drawing below serves both directions.
  auto span = [&](int from, int to) {
    return vertical ? RECT{r.left, r.top + from, r.right, r.top + to} : RECT{r.left + from, r.top, r.left + to, r.bottom};
  };
  RECT a1 = span(0, g.arrow), a2 = span(g.length - g.arrow, g.length);
  // Each arrow is greyed on its own, when its side is disabled or when the whole bar has nothing
  // to scroll.
  UINT inactive = active && !(s.disabledArrows & ESB_DISABLE_LTUP) ? 0 : DFCS_INACTIVE;
  UINT inactive2 = active && !(s.disabledArrows & ESB_DISABLE_RTDN) ? 0 : DFCS_INACTIVE;
  DrawFrameControl(dc, &a1, DFC_SCROLL, (vertical ? DFCS_SCROLLUP : DFCS_SCROLLLEFT) | inactive | (pressed == kArrowUp ? DFCS_PUSHED : 0));
  DrawFrameControl(dc, &a2, DFC_SCROLL, (vertical ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT) | inactive2 | (pressed == kArrowDown ? DFCS_PUSHED : 0));
  RECT track = span(g.arrow, g.arrow + g.track);
  FillRect(dc, &track, TrackBrush());
  if (!active || g.thumb == 0) return;
  // While the track is held, the stretch between the pressed side's arrow and the thumb is drawn
  // dark.
  if (pressed == kPageUp) {
    RECT p = span(g.arrow, g.arrow + g.thumbPos);
    FillRect(dc, &p, GetSysColorBrush(COLOR_3DDKSHADOW));
  } else if (pressed == kPageDown) {
    RECT p = span(g.arrow + g.thumbPos + g.thumb, g.arrow + g.track);
    FillRect(dc, &p, GetSysColorBrush(COLOR_3DDKSHADOW));
  }
  RECT thumb = span(g.arrow + g.thumbPos, g.arrow + g.thumbPos + g.thumb);
  DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT | BF_MIDDLE);
}

void TrackScrollBar(Window* w, int bar, POINT clientPt) {
  // An earlier press is closed first, so its owner still gets SB_ENDSCROLL before the tracker is
  // overwritten.
  if (g_tracker.owner) StopTracking();
  if (!Enabled(w, bar)) return;
  ScrollBarState* s = ScrollState(w, bar);
  RECT r = BarInClient(w, bar);
  const bool vertical = Vertical(w, bar);
  Geometry g = Measure(r, vertical, *s, s->pos);
  int at = vertical ? clientPt.y - r.top : clientPt.x - r.left;
  Part part = PartAt(g, at);
  if ((part == kArrowUp && (s->disabledArrows & ESB_DISABLE_LTUP)) ||
      (part == kArrowDown && (s->disabledArrows & ESB_DISABLE_RTDN)))
    return;
  // The grab offset keeps the thumb from jumping to the pointer: a press at 100 on a thumb that
  // starts at 16 + 76 = 92 gives 8. The tracker is filled before the redraw, which reads the
  // pressed part from it.
  g_tracker = Tracker{w->handle, bar, part, true, at - g.arrow - g.thumbPos, s->pos};
  SetCapture(w->handle);
  RedrawBar(w, bar);
  if (!(w = Get(g_tracker.owner))) return;
  if (part == kThumb) {
    Notify(w, bar, SB_THUMBTRACK, s->pos);
    return;
  }
  Notify(w, bar, CodeOf(part), 0);
  // The handler may have ended the press, and then no repeat timer must be started.
  if (g_tracker.owner) SetTimer(g_tracker.owner, kRepeatTimer, kFirstDelay, nullptr);
}

// The pointer while a bar is tracked; true when it was taken.
bool ScrollTrackInput(const InputEvent& e) {
  Window* w = Get(g_tracker.owner);
  if (!w) {
    // The owner is gone, so there is no one to notify; clearing the tracker lets new input
    // through.
    g_tracker = Tracker{};
    return false;
  }
  if (e.kind == InputKind::kButtonUp && e.button == 0) {
    StopTracking();
    return true;
  }
  // Further button presses are swallowed while a bar is held; other kinds of input go on to their
  // usual handling.
  if (e.kind != InputKind::kMouseMove) return e.kind == InputKind::kButtonDown;
  POINT p = e.pt;
  ScreenToClient(w->handle, &p);
  RECT r = BarInClient(w, g_tracker.bar);
  const bool vertical = Vertical(w, g_tracker.bar);
  ScrollBarState* s = ScrollState(w, g_tracker.bar);
  Geometry g = Measure(r, vertical, *s, s->pos);
  int at = vertical ? p.y - r.top : p.x - r.left;
  if (g_tracker.part == kThumb) {
    // Continuing the example of Measure, a pointer at 124 with a grab of 8 puts the thumb at 124 -
    // 16 - 8 = 100, which the next step turns into position 100 * 90 / 152 = 59.
    int start = std::clamp(at - g.arrow - g_tracker.grab, 0, std::max(g.track - g.thumb, 0));
    int range = PosRange(*s);
    // A thumb that fills the track leaves no way to move, so the position is the minimum and the
    // division by zero is avoided.
    int pos = g.track > g.thumb ? s->min + static_cast<int>(static_cast<long long>(start) * range / (g.track - g.thumb)) : s->min;
    // Several pixels can map to one position, so only a change is reported.
    if (pos != g_tracker.trackPos) {
      g_tracker.trackPos = pos;
      // Kept in the bar's state as well, where GetScrollInfo reads it for SIF_TRACKPOS.
      s->trackPos = pos;
      Notify(w, g_tracker.bar, SB_THUMBTRACK, pos);
      if ((w = Get(g_tracker.owner))) RedrawBar(w, g_tracker.bar);
    }
    return true;
  }
  // The pointer may stray by 2 pixels before the repeat pauses.
  InflateRect(&r, 2, 2);
  g_tracker.inside = PtInRect(&r, p) && PartAt(g, at) == g_tracker.part;
  return true;
}

bool ScrollTracking() { return g_tracker.owner != nullptr; }

bool HandleScrollTimer(const MSG& msg) {
  if (msg.message != WM_TIMER || msg.wParam != kRepeatTimer || msg.hwnd != g_tracker.owner) return false;
  Window* w = Get(msg.hwnd);
  // The release may not have been seen as input, so the button itself is asked; otherwise the bar
  // would go on scrolling.
  if (!w || !KeyDown(VK_LBUTTON)) {
    StopTracking();
    return true;
  }
  // The same id replaces the first, longer delay. This is done before notifying, so that a handler
  // which ends the press also kills this timer.
  SetTimer(msg.hwnd, kRepeatTimer, kRepeatDelay, nullptr);
  if (g_tracker.inside && g_tracker.part != kThumb) Notify(w, g_tracker.bar, CodeOf(g_tracker.part), 0);
  return true;
}

void CancelScrollTracking(HWND hwnd) {
  if (g_tracker.owner == hwnd) StopTracking();
}

LRESULT CALLBACK ScrollBarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = Get(hwnd);
  if (!w) return 0;
  ScrollControl* sc = Control(w);
  switch (msg) {
    // The arrows and the track cover the whole control, so erasing first would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) {
        RECT r;
        GetClientRect(hwnd, &r);
        ControlColors(w, WM_CTLCOLORSCROLLBAR, dc);
        DrawScrollBar(dc, r, (w->style & SBS_VERT) != 0, sc->bar, !(w->style & WS_DISABLED),
                      g_tracker.owner == hwnd ? g_tracker.part : -1);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if ((w->style & WS_TABSTOP) && GetFocus() != hwnd) SetFocus(hwnd);
      // Moving the focus can run program code, so the window is looked up again before the press
      // starts.
      if ((w = Get(hwnd))) TrackScrollBar(w, SB_CTL, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      return 0;
    case WM_CANCELMODE: CancelScrollTracking(hwnd); return 0;
    // Asks the dialog manager to leave the arrow keys to this control instead of moving the focus
    // with them.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_ENABLE: InvalidateRect(hwnd, nullptr, FALSE); return 0;
    case WM_KEYDOWN: {
      WORD code;
      const bool v = (w->style & SBS_VERT) != 0;
      switch (wp) {
        // Arrow keys across the bar's direction are consumed without effect.
        case VK_UP: if (!v) return 0; code = SB_LINEUP; break;
        case VK_DOWN: if (!v) return 0; code = SB_LINEDOWN; break;
        case VK_LEFT: if (v) return 0; code = SB_LINELEFT; break;
        case VK_RIGHT: if (v) return 0; code = SB_LINERIGHT; break;
        case VK_PRIOR: code = SB_PAGEUP; break;
        case VK_NEXT: code = SB_PAGEDOWN; break;
        case VK_HOME: code = SB_TOP; break;
        case VK_END: code = SB_BOTTOM; break;
        default: return DefWindowProcW(hwnd, msg, wp, lp);
      }
      if (Enabled(w, SB_CTL)) Notify(w, SB_CTL, code, 0);
      return 0;
    }
    case WM_KEYUP:
      switch (wp) {
        case VK_UP:
        case VK_DOWN:
        case VK_LEFT:
        case VK_RIGHT:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_HOME:
        case VK_END:
          // Closes a keyboard scroll in the same way as a mouse release does.
          if (Enabled(w, SB_CTL)) Notify(w, SB_CTL, SB_ENDSCROLL, 0);
          return 0;
        default: return DefWindowProcW(hwnd, msg, wp, lp);
      }
    case SBM_SETPOS: return SetScrollPos(hwnd, SB_CTL, static_cast<int>(wp), static_cast<BOOL>(lp));
    case SBM_GETPOS: return GetScrollPos(hwnd, SB_CTL);
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      // Read before the change, because a new range can move the position.
      int old = sc->bar.pos;
      SetScrollRange(hwnd, SB_CTL, static_cast<int>(wp), static_cast<int>(lp), msg == SBM_SETRANGEREDRAW);
      return old;
    }
    case SBM_GETRANGE:
      if (wp) *reinterpret_cast<LPINT>(wp) = sc->bar.min;
      if (lp) *reinterpret_cast<LPINT>(lp) = sc->bar.max;
      return 0;
    case SBM_ENABLE_ARROWS: return EnableScrollBar(hwnd, SB_CTL, static_cast<UINT>(wp));
    case SBM_SETSCROLLINFO: return SetScrollInfo(hwnd, SB_CTL, reinterpret_cast<LPCSCROLLINFO>(lp), static_cast<BOOL>(wp));
    case SBM_GETSCROLLINFO: return GetScrollInfo(hwnd, SB_CTL, reinterpret_cast<LPSCROLLINFO>(lp));
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace qvuser

using namespace qvuser;

namespace {

bool IsScrollControl(Window* w) { return w->cls && w->cls->name == u"ScrollBar"; }

// Shows or hides a window's own bar and lays out its client area again.
void ShowBar(Window* w, int bar, bool show) {
  ScrollBarState* s = ScrollState(w, bar);
  // The early return avoids a new layout when nothing changes, which matters because SetScrollInfo
  // calls this on each update of a frame bar.
  if (!s || s->visible == show) return;
  s->visible = show;
  // Nothing moves; SWP_FRAMECHANGED alone makes the window work out its client area again.
  // Handlers may run here, so callers look the window up again before using it further.
  SetWindowPos(w->handle, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

}  // namespace

extern "C" {

int WINAPI SetScrollInfo(HWND hwnd, int nBar, LPCSCROLLINFO si, BOOL redraw) {
  Window* w = GetOrFail(hwnd);
  if (!w || !si) return 0;
  int bar = IsScrollControl(w) && nBar == SB_CTL ? SB_CTL : nBar;
  ScrollBarState* s = ScrollState(w, bar);
  if (!s) return 0;
  if (si->fMask & SIF_RANGE) {
    s->min = si->nMin;
    // A maximum below the minimum is raised to it, so `min <= max` holds for the clamps that
    // follow.
    s->max = std::max(si->nMax, si->nMin);
  }
  // Range comes before page, since the page is limited by the range just set: with 0 to 99, a page
  // of 500 becomes 100 and leaves nothing to scroll.
  if (si->fMask & SIF_PAGE) s->page = std::min<UINT>(si->nPage, static_cast<UINT>(s->max - s->min + 1));
  if (si->fMask & SIF_POS) s->pos = si->nPos;
  // Done whatever the mask says, as a new range or page can strand the old position: with 0 to 99
  // and a page of 10, position 95 becomes 90.
  s->pos = std::clamp(s->pos, s->min, std::max(s->min, s->min + PosRange(*s)));
  if (bar != SB_CTL) {
    // A window's bar is hidden when there is nothing to scroll, unless the caller asks to have it
    // kept and shown disabled.
    const bool need = PosRange(*s) > 0 || (si->fMask & SIF_DISABLENOSCROLL);
    ShowBar(w, bar, need);
    if (!(w = Get(hwnd))) return 0;
  }
  if (redraw) RedrawBar(w, bar);
  return s->pos;
}

BOOL WINAPI GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO si) {
  Window* w = GetOrFail(hwnd);
  if (!w || !si) return FALSE;
  int bar = IsScrollControl(w) && nBar == SB_CTL ? SB_CTL : nBar;
  ScrollBarState* s = ScrollState(w, bar);
  if (!s) return FALSE;
  if (si->fMask & SIF_RANGE) {
    si->nMin = s->min;
    si->nMax = s->max;
  }
  if (si->fMask & SIF_PAGE) si->nPage = s->page;
  if (si->fMask & SIF_POS) si->nPos = s->pos;
  // With no press tracked, the drag position has no meaning and the set position is given instead.
  if (si->fMask & SIF_TRACKPOS) si->nTrackPos = ScrollTracking() ? s->trackPos : s->pos;
  return TRUE;
}

int WINAPI SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw) {
  Window* w = GetOrFail(hWnd);
  if (!w) return 0;
  ScrollBarState* s = ScrollState(w, IsScrollControl(w) && nBar == SB_CTL ? SB_CTL : nBar);
  if (!s) return 0;
  // Saved first, because this call returns the previous position while SetScrollInfo returns the
  // new one.
  int old = s->pos;
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, nPos, 0};
  SetScrollInfo(hWnd, nBar, &si, bRedraw);
  return old;
}

int WINAPI GetScrollPos(HWND hWnd, int nBar) {
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
  // A failure also reads as 0, so a caller cannot tell it from position 0.
  return GetScrollInfo(hWnd, nBar, &si) ? si.nPos : 0;
}

BOOL WINAPI SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw) {
  SCROLLINFO si{sizeof si, SIF_RANGE, nMinPos, nMaxPos, 0, 0, 0};
  return SetScrollInfo(hWnd, nBar, &si, bRedraw) >= 0 && IsWindow(hWnd);
}

BOOL WINAPI GetScrollRange(HWND hWnd, int nBar, LPINT lpMinPos, LPINT lpMaxPos) {
  SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
  if (!GetScrollInfo(hWnd, nBar, &si)) return FALSE;
  if (lpMinPos) *lpMinPos = si.nMin;
  if (lpMaxPos) *lpMaxPos = si.nMax;
  return TRUE;
}

BOOL WINAPI ShowScrollBar(HWND hWnd, int wBar, BOOL bShow) {
  Window* w = GetOrFail(hWnd);
  if (!w) return FALSE;
  // ShowWindow returns whether the window was visible before, not success, so its result is
  // overridden.
  if (IsScrollControl(w) && wBar == SB_CTL) return ShowWindow(hWnd, bShow ? SW_SHOWNA : SW_HIDE) || TRUE;
  if (wBar == SB_HORZ || wBar == SB_BOTH) ShowBar(w, SB_HORZ, bShow != 0);
  // Changing the first bar lays the window out again and may destroy it, hence the second lookup.
  if ((w = Get(hWnd)) && (wBar == SB_VERT || wBar == SB_BOTH)) ShowBar(w, SB_VERT, bShow != 0);
  return TRUE;
}

BOOL WINAPI EnableScrollBar(HWND hWnd, UINT wSBflags, UINT wArrows) {
  Window* w = GetOrFail(hWnd);
  if (!w) return FALSE;
  int bar = IsScrollControl(w) ? SB_CTL : static_cast<int>(wSBflags);
  if (bar == SB_BOTH) {
    w->hscroll.disabledArrows = w->vscroll.disabledArrows = wArrows;
  } else if (ScrollBarState* s = ScrollState(w, bar)) {
    s->disabledArrows = wArrows;
  }
  // One call is enough for both bars, since a frame bar is redrawn by drawing the whole non-client
  // area.
  RedrawBar(w, bar == SB_BOTH ? SB_VERT : bar);
  return TRUE;
}

}  // extern "C"
