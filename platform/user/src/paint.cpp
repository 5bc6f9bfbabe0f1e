// Painting: update regions, their order (parents before children), the
// contexts of BeginPaint, GetDC and GetWindowDC over the top-level window's
// surface, clipped to what of the window can be seen.
#include <algorithm>

#include "gdi/display.h"
#include "win32/sync.h"
#include "wm.h"

namespace qvuser {
namespace {

RECT Offset(RECT r, int dx, int dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// The client rectangle is stored relative to the window's own corner; here it is moved to start at
// 0,0, the coordinates of the update region.
RECT ClientArea(const Window* w) { return RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top}; }

bool Painting(const Window* w) { return VisibleChain(w) && !w->noRedraw; }

// The first window of w's tree (parents first) whose update region waits,
// without running any code; stops at a window whose frame must be painted
// first (*frame), before its own and its descendants' clients.
Window* ScanPaint(Window* w, Window** frame) {
  // A hidden window or one with redraw off also holds back its whole subtree.
  if (!(w->style & WS_VISIBLE) || w->noRedraw) return nullptr;
  if (w->frameDirty) {
    *frame = w;
    return nullptr;
  }
  if (!w->update.Empty()) return w;
  for (Window* c : w->children) {
    if (Window* p = ScanPaint(c, frame)) return p;
    // A child's subtree met a dirty frame, so later siblings must wait until that frame is
    // painted.
    if (*frame) return nullptr;
  }
  return nullptr;
}

// The same, painting the frames met on the way (WM_NCPAINT runs the
// window's code, which may change the tree: the scan starts again).
Window* FindPaint(Window* w) {
  // The handle outlives the pointer: the window may be destroyed by its own WM_NCPAINT, and Get
  // then returns null.
  const HWND h = w->handle;
  for (;;) {
    Window* frame = nullptr;
    Window* p = ScanPaint(w, &frame);
    if (!frame) return p;
    PaintFrameNow(frame);
    if (!(w = Get(h))) return nullptr;
  }
}

// Makes a context whose origin is the window's or client area's corner in the top-level surface.
// The clip is what can be seen, cut down further by limit if there is one.
HDC SurfaceDc(Window* w, bool client, const QvRegion* limit) {
  Window* top = TopOf(w);
  if (!top) return nullptr;
  EnsureSurface(top);
  RECT area = client ? ClientInSurface(w) : WindowInSurface(w);
  std::vector<RECT> clip = VisibleRects(w, client);
  if (limit) {
    QvRegion r;
    for (const RECT& c : clip) r.Union(c);
    // The limit is in client coordinates while the clip is in surface coordinates, so a shifted
    // copy is intersected and the caller's region stays as it was.
    QvRegion l = *limit;
    l.Offset(area.left, area.top);
    r.Intersect(l);
    clip = r.rects;
  }
  return QvCreateSurfaceDC(top->surface, w->handle, POINT{area.left, area.top}, clip);
}

// The presenter compares this counter with the version it last copied to the screen, so drawing
// that does not raise it would not be shown.
void Touched(Window* w) {
  if (Window* top = TopOf(w)) ++top->surfaceVersion;
}

void ValidateTree(Window* w, const RECT* r, bool children) {
  if (r)
    w->update.Subtract(*r);
  else
    w->update.Clear();
  // An erase request has no meaning once nothing is left to paint.
  if (w->update.Empty()) w->erase = false;
  if (!children) return;
  for (Window* c : w->children) {
    if (!r) {
      ValidateTree(c, nullptr, true);
      continue;
    }
    // From the parent's client coordinates to the child's: with the child at 10 and its client
    // area 2 further in, x = 50 becomes 38.
    RECT cr = Offset(*r, -(c->rect.left + c->client.left), -(c->rect.top + c->client.top));
    ValidateTree(c, &cr, true);
  }
}

// Paints at once, without the message queue. Each message may destroy the window, so it is looked
// up again by handle after every one.
void PaintNow(Window* w, bool children) {
  HWND h = w->handle;
  if (w->frameDirty) PaintFrameNow(w);
  if ((w = Get(h)) && !w->update.Empty() && Painting(w)) {
    MSG m{h, WM_PAINT, 0, 0, GetTickCount(), {}};
    DispatchMessageW(&m);
  }
  if (!children || !(w = Get(h))) return;
  // Handles are collected first because painting a child may change the list being walked.
  std::vector<HWND> kids;
  for (Window* c : w->children) kids.push_back(c->handle);
  for (HWND k : kids)
    if (Window* c = Get(k)) PaintNow(c, true);
}

}  // namespace

// The result is in surface coordinates, as a list of rectangles, and is empty for a window that is
// hidden or has no top-level window.
std::vector<RECT> VisibleRects(Window* w, bool client) {
  if (!VisibleChain(w) || !TopOf(w)) return {};
  QvRegion r;
  r.SetRect(client ? ClientInSurface(w) : WindowInSurface(w));
  // Each ancestor shows only what falls within its client area.
  for (Window* a = w->parent; a && a != Desktop(); a = a->parent) r.Intersect(ClientInSurface(a));
  // Siblings above clip a window (and its ancestors' siblings above them)
  // where the window asks for it.
  for (Window* x = w; x && x->parent && !IsTop(x); x = x->parent) {
    if (!(x->style & WS_CLIPSIBLINGS)) continue;
    // Children are kept top first, so the siblings met before x are the ones above it.
    for (Window* s : x->parent->children) {
      if (s == x) break;
      if (s->style & WS_VISIBLE) r.Subtract(WindowInSurface(s));
    }
  }
  if (w->style & WS_CLIPCHILDREN)
    for (Window* c : w->children)
      if (c->style & WS_VISIBLE) r.Subtract(WindowInSurface(c));
  return r.rects;
}

void Invalidate(Window* w, const RECT* clientRect, bool erase, bool children) {
  // A window that is not being painted gathers no update region, so it must be invalidated once it
  // shows again.
  if (!Painting(w)) return;
  RECT area = ClientArea(w);
  RECT r = area;
  if (clientRect && !IntersectRect(&r, clientRect, &area)) return;
  if (IsRectEmpty(&r)) return;
  w->update.Union(r);
  if (erase) w->erase = true;
  if (!children) return;
  for (Window* c : w->children) {
    if (!(c->style & WS_VISIBLE)) continue;
    RECT overlap;
    // The child's rectangle is in its parent's client coordinates, the same as r.
    if (!IntersectRect(&overlap, &r, &c->rect)) continue;
    // The child's frame lies in the area too.
    if (!EqualRect(&overlap, &c->rect) || c->client.left > 0 || c->client.top > 0 ||
        c->client.right < c->rect.right - c->rect.left || c->client.bottom < c->rect.bottom - c->rect.top)
      c->frameDirty = true;
    // Down one level into the child's client coordinates; the call cuts off whatever falls on the
    // frame.
    RECT cr = Offset(overlap, -(c->rect.left + c->client.left), -(c->rect.top + c->client.top));
    Invalidate(c, &cr, erase, true);
  }
}

void InvalidateFrame(Window* w) {
  if (Painting(w)) w->frameDirty = true;
}

void InvalidateParentArea(Window* w) {
  // A top-level window has no parent surface underneath to repaint.
  if (IsTop(w) || !w->parent) return;
  Invalidate(w->parent, &w->rect, true, true);
}

Window* NextToPaint() {
  for (Window* t : TopLevels()) {
    HWND h = t->handle;
    Window* p = FindPaint(t);
    if (p) return p;
    // Painting a frame destroyed this top-level window, so the list may be out of date and the
    // search starts over.
    if (!Get(h)) return NextToPaint();
  }
  return nullptr;
}

void PaintFrameNow(Window* w) {
  // Cleared before the message, so a frame invalidated by the handler stays marked, and FindPaint
  // does not meet the same request again.
  w->frameDirty = false;
  Send(w, WM_NCPAINT, 1, 0);
}

// The pixel pointer and the size go with the surface; Blit tests the pointer before it reads.
void DestroySurface(Window* w) {
  if (w->surface) DeleteObject(w->surface);
  w->surface = nullptr;
  w->pixels = nullptr;
  w->surfaceWidth = w->surfaceHeight = 0;
}

}  // namespace qvuser

using namespace qvuser;

extern "C" {

HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
  Window* w = GetOrFail(hWnd);
  if (!w || !lpPaint) return nullptr;
  *lpPaint = PAINTSTRUCT{};
  if (w->frameDirty) PaintFrameNow(w);
  if (!(w = Get(hWnd))) return nullptr;
  // The region is copied and cleared before WM_ERASEBKGND runs, so whatever the handler
  // invalidates waits for the next paint instead of being lost.
  QvRegion update = w->update;
  const bool erase = w->erase;
  RECT area = ClientArea(w);
  // A paint of the whole client area starts its display list afresh.
  if (update.Covers(area)) QvClearDisplayList(hWnd);
  w->update.Clear();
  w->erase = false;
  // Drawing is clipped to the old update region; the rest of the window keeps its pixels.
  HDC dc = SurfaceDc(w, true, &update);
  lpPaint->hdc = dc;
  lpPaint->rcPaint = update.Box();
  lpPaint->fErase = FALSE;
  // A handler that returns 0 did not erase, and fErase then tells the program to do it.
  if (erase && dc) lpPaint->fErase = Send(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  // The erase handler may have destroyed the window.
  if ((w = Get(hWnd))) ++w->paintDepth;
  return dc;
}

BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
  if (lpPaint && lpPaint->hdc) DeleteDC(lpPaint->hdc);
  if (Window* w = Get(hWnd)) {
    if (w->paintDepth > 0) --w->paintDepth;
    // Raised when the painting is finished, so the presenter copies the finished picture.
    Touched(w);
  }
  return TRUE;
}

HDC WINAPI GetDC(HWND hWnd) {
  if (!hWnd || hWnd == GetDesktopWindow()) return CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  Window* w = GetOrFail(hWnd);
  if (!w) return nullptr;
  return SurfaceDc(w, true, nullptr);
}

HDC WINAPI GetWindowDC(HWND hWnd) {
  if (!hWnd || hWnd == GetDesktopWindow()) return CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  Window* w = GetOrFail(hWnd);
  if (!w) return nullptr;
  return SurfaceDc(w, false, nullptr);
}

HDC WINAPI GetDCEx(HWND hWnd, HRGN, DWORD flags) {
  return (flags & 0x1 /* DCX_WINDOW */) ? GetWindowDC(hWnd) : GetDC(hWnd);
}

int WINAPI ReleaseDC(HWND hWnd, HDC hDC) {
  if (!hDC) return 0;
  // GetDC and GetWindowDC create a new context on each call, so releasing one means deleting it.
  DeleteDC(hDC);
  if (Window* w = Get(hWnd)) Touched(w);
  return 1;
}

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
  if (!hWnd) {
    for (Window* t : TopLevels()) {
      InvalidateFrame(t);
      Invalidate(t, nullptr, bErase, true);
    }
    return TRUE;
  }
  Window* w = GetOrFail(hWnd);
  if (!w) return FALSE;
  // With WS_CLIPCHILDREN the parent cannot draw over its children, so they need no repaint.
  Invalidate(w, lpRect, bErase, !(w->style & WS_CLIPCHILDREN));
  return TRUE;
}

BOOL WINAPI InvalidateRgn(HWND hWnd, HRGN hRgn, BOOL bErase) {
  if (!hRgn) return InvalidateRect(hWnd, nullptr, bErase);
  RECT box;
  // The bounding box stands in for the region, so more may be repainted than asked for, but not
  // less.
  if (GetRgnBox(hRgn, &box) == ERROR) return FALSE;
  return InvalidateRect(hWnd, &box, bErase);
}

BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect) {
  Window* w = GetOrFail(hWnd);
  if (!w) return FALSE;
  ValidateTree(w, lpRect, false);
  return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase) {
  Window* w = GetOrFail(hWnd);
  if (!w) return FALSE;
  // Taken before the erase message, whose handler may change the region or destroy the window.
  RECT box = w->update.Box();
  if (lpRect) *lpRect = box;
  if (bErase && w->erase && !w->update.Empty()) {
    HDC dc = SurfaceDc(w, true, &w->update);
    // Cleared before the message, so the background is not erased a second time by BeginPaint.
    w->erase = false;
    Send(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    DeleteDC(dc);
  }
  return !IsRectEmpty(&box);
}

int WINAPI GetUpdateRgn(HWND hWnd, HRGN hRgn, BOOL bErase) {
  Window* w = GetOrFail(hWnd);
  if (!w || !hRgn) return ERROR;
  RECT box;
  GetUpdateRect(hWnd, &box, bErase);
  // Emptied first because the rectangles are added to it one by one.
  SetRectRgn(hRgn, 0, 0, 0, 0);
  if ((w = Get(hWnd)))
    for (const RECT& r : w->update.rects) {
      HRGN piece = CreateRectRgnIndirect(&r);
      CombineRgn(hRgn, hRgn, piece, RGN_OR);
      DeleteObject(piece);
    }
  return w && !w->update.Empty() ? (w->update.rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION) : NULLREGION;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
  Window* w = GetOrFail(hWnd);
  if (!w) return FALSE;
  // Ancestors that wait to paint go first: their paint would cover the
  // window (their invalid area holds its own).
  std::vector<HWND> ancestors;
  for (Window* a = w->parent; a && a != Desktop(); a = a->parent) ancestors.push_back(a->handle);
  // The list runs from the parent outwards, so walking it backwards paints the outermost ancestor
  // first.
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it)
    if (Window* a = Get(*it); a && (!a->update.Empty() || a->frameDirty)) PaintNow(a, false);
  if ((w = Get(hWnd))) PaintNow(w, false);
  return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags) {
  Window* w = hWnd ? GetOrFail(hWnd) : nullptr;
  if (hWnd && !w) return FALSE;
  std::vector<Window*> targets;
  if (w)
    targets.push_back(w);
  else
    targets = TopLevels();
  RECT box{};
  const RECT* area = lprcUpdate;
  if (!area && hrgnUpdate && GetRgnBox(hrgnUpdate, &box) != ERROR) area = &box;
  for (Window* t : targets) {
    HWND h = t->handle;
    // RDW_ALLCHILDREN wins over RDW_NOCHILDREN; with neither, the children are included unless the
    // window clips them.
    const bool children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(t->style & WS_CLIPCHILDREN));
    if (flags & RDW_INVALIDATE) {
      Invalidate(t, area, (flags & RDW_ERASE) != 0, children);
      if (flags & RDW_FRAME) InvalidateFrame(t);
    }
    if (flags & RDW_VALIDATE) ValidateTree(t, area, children);
    // Looked up again, since painting an earlier target may have destroyed this one.
    if ((flags & (RDW_UPDATENOW | RDW_ERASENOW)) && (t = Get(h))) PaintNow(t, (flags & RDW_ALLCHILDREN) != 0 || children);
  }
  return TRUE;
}

BOOL WINAPI ScrollWindow(HWND hWnd, int, int, const RECT* lpRect, const RECT*) {
  return InvalidateRect(hWnd, lpRect, TRUE);
}

BOOL WINAPI LockWindowUpdate(HWND) { return TRUE; }

}  // extern "C"
